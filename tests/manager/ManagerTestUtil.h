#pragma once
// A manager wired for tests: events recorded, the key sender recording, the bell counted, the
// HTTP server on 127.0.0.1 with a port the system assigns, a pseudo-terminal as badge reader.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TempHome.h"
#include "core/TSManager.h"
#include "fiscal/UCodFisc.h"
#include "keyboard/KeySender.h"
#include "outputs/SenderThreads.h"
#include "outputs/TSHttpServer.h"

namespace mgrtest {

// Valid codes: Mario Rossi born 10/12/1985 in Rome; Giuseppina Verdi born 01/01/1980 in Milan.
inline const std::string kCode = "RSSMRA85T10H501O";
inline const std::string kCode2 = "VRDGPP80A41F205B";
inline const std::string kCardNo = "80380001200012345678";
// The swipe as the badge reader's framer delivers it with Track 4: track 1, CR, track 2.
inline std::string CardString(const std::string& track1, const std::string& track2) { return track1 + '\r' + track2; }

class RecordingKeySender : public TKeySender {
 public:
  bool SendKeyString(const std::string& keys, bool, bool) override {
    pieces.push_back(keys);
    return true;
  }
  bool IsCapsLockOn() override { return false; }
  std::vector<std::string> pieces;
};

class FakeOS : public TTS_LinuxInterface {
 public:
  void MyShowMessage(const std::string& amsg) override { messages.push_back(amsg); }
  bool AmIFocused() override { return focused; }
  bool focused = false;
  std::vector<std::string> messages;
};

// A pseudo-terminal: the manager opens the slave side as its badge reader ("pts/N" below /dev),
// the test writes swipes into the master side.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    char name[128] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) return;
    path_ = name;
  }
  ~PseudoTerminal() {
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  bool ok() const { return !path_.empty(); }
  // The device name below /dev, as Cfg.selectedcom holds it.
  std::string DeviceName() const { return path_.substr(5); }
  void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

 private:
  int master_ = -1, slave_ = -1;
  std::string path_;
};

class ManagerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { LoadTablesFromFolder(std::string(KORVANE_SOURCE_DIR) + "/data/"); }

  void SetUp() override {
    keys = std::make_shared<RecordingKeySender>();
    m = std::make_unique<TTSManager>();
    m->SetKeySender(keys);
    m->BeepProc = [this] { ++beeps; };
    m->SleepSeconds = [this](int s) { sleeps.push_back(s); };
    m->OnAppException = [this](TTSManager* Sender, const std::exception& E) {
      EXPECT_EQ(Sender, m.get());
      errors.push_back(E.what());
    };
    m->OnCardReaded = [this](TTSManager*, const TCardRecord& values) { cards.push_back(values); };
    m->HttpServer().SetBindAddress("127.0.0.1");
    m->Cfg.httpport = 0;
    m->Cfg.klowercase = true;
  }

  void TearDown() override {
    m.reset();
    WaitSenderThreadsIdle(15000);
  }

  void SetTemplate(void (TTSManager::*setter)(const std::vector<std::string>&), const std::string& text) {
    (m.get()->*setter)(std::vector<std::string>{text});
  }

  // Calls TimerCns every 10 ms until `done` holds or 5 s passed.
  template <class F>
  bool PollUntil(F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      m->TimerCns();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  TempHome home;
  std::shared_ptr<RecordingKeySender> keys;
  std::unique_ptr<TTSManager> m;
  int beeps = 0;
  std::vector<int> sleeps;
  std::vector<std::string> errors;
  std::vector<TCardRecord> cards;
};

}  // namespace mgrtest
