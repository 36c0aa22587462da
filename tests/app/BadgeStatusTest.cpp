// The badge reader's state on the window's status line: a chosen reader that is not plugged in at
// start, plugged in later, then pulled out, with the window running as the program runs it.
#include <gtest/gtest.h>

#include <pty.h>
#include <unistd.h>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "TempDir.h"
#include "WindowFixture.h"
#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"
#include "core/TSManager.h"
#include "outputs/TSHttpServer.h"

namespace fs = std::filesystem;
using namespace apptest;

namespace {

std::string Str(const QString& s) { return s.toStdString(); }

class BadgeStatus : public WindowTest {
 protected:
  void SetUp() override {
    WindowTest::SetUp();
    SetClockForTests(nullptr, [this] { return tick.load(); });
  }
  void TearDown() override {
    WindowTest::TearDown();
    SetClockForTests(nullptr, nullptr);
    if (master >= 0) ::close(master);
  }
  // Starts the program with the reader looked for in the test device folder.
  void StartWithDevices() {
    Start(BuildAppDir(), [this] { w->Manager()->BadgeReader().SetDevDir(dev.path().string()); });
  }
  void PlugIn() {
    char name[128] = {};
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    ::close(slave);
    fs::create_symlink(name, dev.path() / "ttyUSB0");
  }
  // As a USB reader pulled out: the device goes away, and the line hangs up.
  void PullOut() {
    fs::remove(dev.path() / "ttyUSB0");
    ::close(master);
    master = -1;
  }

  std::atomic<uint64_t> tick{50000000};
  TempDir dev;
  int master = -1;
};

TEST_F(BadgeStatus, StatusLineShowsTheReaderUntilItIsConnected) {
  WriteConfig([](TTSCfg& c) {
    c.usebru = true;
    c.selectedcom = "ttyUSB0";
  });
  StartWithDevices();
  // Not plugged in: said once in a box (once the start has ended), and on the status line for as
  // long as it lasts.
  ASSERT_TRUE(WaitUntil([this] { return !boxes.messages.empty(); }));
  ASSERT_EQ(boxes.messages.size(), 1u);
  const std::string error = "Lettore banda magnetica: file o cartella inesistente";  // Italian in any locale
  EXPECT_EQ(boxes.messages[0], error);
  const std::string absent = error + " (ttyUSB0)";
  EXPECT_EQ(Str(w->readerStateLabel->text()), absent);
  EXPECT_EQ(Str(w->readerStateLabel->toolTip()), absent);  // the label may cut it
  ASSERT_TRUE(WaitForTimeouts(w->logTimer, 1));            // logTimer has run: the text stays
  EXPECT_EQ(Str(w->readerStateLabel->text()), absent);
  EXPECT_EQ(w->Manager()->Cfg.selectedcom, "ttyUSB0");

  // Plugged in: taken at the next try, and the status line clears.
  PlugIn();
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  ASSERT_TRUE(WaitUntil([this] { return w->readerStateLabel->text().isEmpty(); }));
  EXPECT_TRUE(w->readerStateLabel->toolTip().isEmpty());
  EXPECT_TRUE(w->Manager()->MagneticReaderStateOk());
  EXPECT_NE(Log().find(" Lettore banda magnetica di nuovo collegato: ttyUSB0"), std::string::npos);

  // Pulled out while reading: the status line says so, and logTimer leaves it there.
  PullOut();
  ASSERT_TRUE(WaitUntil([this] { return !w->readerStateLabel->text().isEmpty(); }));
  EXPECT_EQ(Str(w->readerStateLabel->text()).rfind("Lettore banda magnetica: ", 0), 0u)
      << Str(w->readerStateLabel->text());
  ASSERT_TRUE(WaitForTimeouts(w->logTimer, 1));
  EXPECT_FALSE(w->readerStateLabel->text().isEmpty());
  EXPECT_NE(Log().find(" MAGNETIC READER ERROR: "), std::string::npos);
  EXPECT_EQ(boxes.messages.size(), 1u);  // a lost reader brings no box

  PlugIn();
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  ASSERT_TRUE(WaitUntil([this] { return w->readerStateLabel->text().isEmpty(); }));
}

// The reader missing: its box opens only once the start that found it has ended, at the first
// start and at every restart. By then the smart-card reader and the HTTP server have started, and
// after the first start the hot keys are installed and the readers polled. While the box is open
// the program goes on (a box of its own runs the event loop).
TEST_F(BadgeStatus, MissingReaderBoxOpensOnceTheStartHasEnded) {
  uint16_t port = 0;
  const int s = ListenAnywhere(port);
  ASSERT_GE(s, 0);
  ::close(s);  // a port free for the HTTP server
  WriteConfig([port](TTSCfg& c) {
    c.usebru = true;
    c.selectedcom = "ttyUSB0";
    c.usesmartcard = true;
    c.httpServer = true;
    c.httpport = port;
  });
  struct AtTheBox {
    bool commandEnded, http, chipReader, hotKeys, polling;
  };
  std::vector<AtTheBox> seen;
  std::function<bool()> commandEnded;  // whether the command that started the service has ended
  TTS_LinuxInterface::SetDesktopHooks(
      [&](const std::string& m) {
        boxes.messages.push_back(m);
        seen.push_back({commandEnded(), w->Manager()->HttpServer().Active(), w->Manager()->CNSReaderAt(0) != nullptr,
                        hk.installs == 1, w->cardTimer->isActive()});
      },
      [this] { return boxes.focused; });

  bool returned = false;  // the restart's command has returned
  struct Restart {
    const char* what;
    std::function<void()> run;
    std::function<bool()> ended;
  } restarts[] = {
      {"primo avvio", [&] { StartWithDevices(); }, [&] { return w->Started(); }},
      {"Salva", [&] { w->optionsTab()->optionsSaveButton->click(); }, [&] { return returned; }},
      {"riattivazione",
       [&] {
         w->suspendAction->trigger();  // suspended
         w->suspendAction->trigger();  // resumed: the service starts again
       },
       [&] { return returned; }},
  };
  for (const Restart& r : restarts) {
    SCOPED_TRACE(r.what);
    commandEnded = r.ended;
    returned = false;
    const size_t before = seen.size();
    r.run();
    returned = true;
    ASSERT_TRUE(WaitUntil([&] { return seen.size() > before; }));
    ASSERT_EQ(seen.size(), before + 1);
    const AtTheBox& b = seen.back();
    EXPECT_TRUE(b.commandEnded);
    EXPECT_TRUE(b.http);
    EXPECT_TRUE(b.chipReader);
    EXPECT_TRUE(b.hotKeys);
    EXPECT_TRUE(b.polling);
    EXPECT_EQ(boxes.messages.back(), "Lettore banda magnetica: " + SerialErrorDesc(ENOENT));
  }
  EXPECT_EQ(w->Manager()->HttpServer().BoundPort(), port);
  const std::string log = Log();
  size_t logged = 0;
  for (size_t at = log.find(" ERROR: Lettore banda magnetica: "); at != std::string::npos;
       at = log.find(" ERROR: Lettore banda magnetica: ", at + 1))
    ++logged;
  EXPECT_EQ(logged, 3u);
  boxes.Install();  // the recorder above holds this test's locals
}

}  // namespace
