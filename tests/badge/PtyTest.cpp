// The reader on a real pseudo-terminal: the test writes to the master side what a badge reader
// sends, the reader owns the slave side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>

#include "TempDir.h"
#include "TempHome.h"
#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"
#include "log/UTSLog.h"

namespace fs = std::filesystem;

namespace {

const std::string SEP(1, TrackSeparator);
const std::string TWENTY = "80380001200012345678";
const std::string FISCAL = "RSSMRA80A01H501U";

struct Pty {
  int master = -1;
  std::string slave;  // "/dev/pts/N"
  Pty() {
    int s = -1;
    char name[128];
    if (openpty(&master, &s, name, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    ::close(s);
    slave = name;
  }
  ~Pty() { CloseMaster(); }
  void CloseMaster() {
    if (master >= 0) ::close(master);
    master = -1;
  }
  std::string Com() const { return slave.substr(5); }  // below /dev
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    // Let the whole swipe reach the line before the next poll, as the reader's 200 ms tick does.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
};

bool PollFor(TBRU53BadgeReader& r, int ms = 2000) {
  for (int waited = 0; waited < ms; waited += 10) {
    if (r.TimerProc()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Polls while the line stays quiet long enough to end the burst.
void WaitQuiet(TBRU53BadgeReader& r) {
  for (int waited = 0; waited < 3 * static_cast<int>(TBRU53BadgeReader::QuietMs); waited += 10) {
    EXPECT_FALSE(r.TimerProc());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

std::string OpenError(TBRU53BadgeReader& r) {
  try {
    r.SetActive(true);
  } catch (const EBadgeReaderError& e) {
    return e.what();
  }
  return "";
}

class PtyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    r.SetTrack(4);
    r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& c) { cards.push_back(c); };
    r.OnFailReadBadge = [this](TBRU53BadgeReader*) { cards.push_back("FAIL"); };
  }
  TBRU53BadgeReader r;
  std::vector<std::string> cards;
};

TEST_F(PtyTest, SwipesArriveAsCardStrings) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  EXPECT_EQ(r.Status(), sdAttivo);
  EXPECT_FALSE(r.TimerProc());  // nothing waiting yet: returns at once

  pty.Send("\x02%" + FISCAL + "?;" + TWENTY + "?\x03");
  EXPECT_TRUE(PollFor(r));
  pty.Send("%" + FISCAL + "?;" + TWENTY + "?\r\n");
  EXPECT_TRUE(PollFor(r));
  // A track-3-only card swiped after a pause lacks the tracks the reader wants: it waits for
  // more, and the quiet that follows makes it a failed read. (Right after a swipe it would be
  // that swipe's third track.)
  WaitQuiet(r);
  pty.Send("+0000?\r\n");
  for (int waited = 0; waited < 5000 && cards.size() < 3; waited += 10) {
    EXPECT_FALSE(r.TimerProc());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cards, (std::vector<std::string>{FISCAL + SEP + TWENTY, FISCAL + SEP + TWENTY, "FAIL"}));
  EXPECT_EQ(r.LastTessera(), SEP);
}

TEST_F(PtyTest, SwipesQueuedInOneWriteComeOutOneByOne) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  const std::string codes[] = {FISCAL, "VRDGPP80A41F205B", "BNCLCU90A01F205V"};
  auto crlf = [&](int i) { return "%" + codes[i] + "?;" + TWENTY + "?\r\n"; };
  auto stxEtx = [&](int i) { return "\x02%" + codes[i] + "?;" + TWENTY + "?\x03"; };
  auto crBetweenTracks = [&](int i) { return "%" + codes[i] + "?\r;" + TWENTY + "?\r\n"; };
  for (auto swipe : {std::function<std::string(int)>(crlf), std::function<std::string(int)>(stxEtx),
                     std::function<std::string(int)>(crBetweenTracks)}) {
    for (int n : {2, 3}) {
      cards.clear();
      std::string bytes;
      for (int i = 0; i < n; ++i) bytes += swipe(i);
      pty.Send(bytes);
      EXPECT_TRUE(r.TimerProc());  // one poll takes them all
      ASSERT_EQ(cards.size(), static_cast<size_t>(n)) << bytes;
      for (int i = 0; i < n; ++i) EXPECT_EQ(cards[i], codes[i] + SEP + TWENTY);
    }
  }
}

TEST_F(PtyTest, SwipeWhileNotReadingIsDiscarded) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  r.SetActive(false);  // suspended
  pty.Send("%" + FISCAL + "?;" + TWENTY + "?\r\n");
  r.SetActive(true);  // resumed
  EXPECT_FALSE(PollFor(r, 400));
  pty.Send("\x02%VRDGPP80A41F205B?;" + TWENTY + "?\x03");
  EXPECT_TRUE(PollFor(r));
  EXPECT_EQ(cards, std::vector<std::string>{"VRDGPP80A41F205B" + SEP + TWENTY});
}

TEST_F(PtyTest, LineIsRaw9600_8N1WithoutFlowControl) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  termios tio{};
  ASSERT_EQ(tcgetattr(pty.master, &tio), 0);
  EXPECT_EQ(cfgetispeed(&tio), B9600);
  EXPECT_EQ(cfgetospeed(&tio), B9600);
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR), 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG), 0u);
  // A CR arrives as a CR, not turned into LF.
  pty.Send("%AB?;12?\r");
  EXPECT_TRUE(PollFor(r));
  EXPECT_EQ(cards.back(), "AB" + SEP + "12");
}

TEST_F(PtyTest, SecondOpenIsRefusedUntilTheFirstCloses) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  TBRU53BadgeReader other;
  other.SetCom(pty.Com());
  EXPECT_EQ(OpenError(other), "Lettore banda magnetica: Port owned by other process");
  EXPECT_EQ(other.Status(), sdTimeout);
  EXPECT_FALSE(other.Active());
  r.SetActive(false);
  EXPECT_EQ(OpenError(other), "");
  EXPECT_EQ(other.Status(), sdAttivo);
}

TEST_F(PtyTest, OnlyCharacterDevicesBelowTheDeviceFolder) {
  TempDir tmp;
  WriteFileBytes(tmp.path() / "file", "%AB?\r\n");
  fs::create_symlink("/etc/passwd", tmp.path() / "link");
  r.SetDevDir(tmp.path().string());
  for (const char* name : {"file", "link"}) {
    r.SetCom(name);
    EXPECT_EQ(OpenError(r), "Lettore banda magnetica: Wrong parameter at call") << name;
  }
  r.SetCom("missing");
  EXPECT_EQ(OpenError(r), "Lettore banda magnetica: file o cartella inesistente");
  r.SetDevDir("/dev");
  r.SetCom("null");  // a character device, but no terminal: never opened
  EXPECT_EQ(OpenError(r), "Lettore banda magnetica: Wrong parameter at call");
  r.SetCom("../etc/passwd");
  EXPECT_EQ(OpenError(r), "Lettore banda magnetica: Wrong parameter at call");
  EXPECT_EQ(r.Status(), sdTimeout);
}

TEST_F(PtyTest, LostReaderIsReportedOnceAndRecoveredUnderTheSameName) {
  uint64_t tick = 5000000;
  SetClockForTests(nullptr, [&tick] { return tick; });
  struct RealClockAgain {
    ~RealClockAgain() { SetClockForTests(nullptr, nullptr); }
  } realClockAgain;
  std::vector<std::string> logs;
  TakeLogLines(logs);
  logs.clear();

  TempDir dev;
  auto first = std::make_unique<Pty>();
  fs::create_symlink(first->slave, dev.path() / "reader");
  r.SetDevDir(dev.path().string());
  r.SetCom("reader");
  r.SetActive(true);
  first->Send("%ONE?;1?\r\n");
  EXPECT_TRUE(PollFor(r));

  // Unplugged: the device goes away and the line hangs up, as pulling a USB reader does. (With
  // the link left behind, the retry could open the pseudo-terminal another test was given under
  // the same number.) The first poll reports it, and the reader is no longer usable.
  fs::remove(dev.path() / "reader");
  first->CloseMaster();
  std::string error;
  for (int i = 0; i < 100 && error.empty(); ++i) {
    try {
      r.TimerProc();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } catch (const EBadgeReaderError& e) {
      error = e.what();
    }
  }
  EXPECT_EQ(error, "Reading of data failed");
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_TRUE(r.Active());
  for (int i = 0; i < 10; ++i) EXPECT_NO_THROW(EXPECT_FALSE(r.TimerProc()));

  // A new device appears under the same name; the next try after five seconds takes it.
  Pty second;
  fs::create_symlink(second.slave, dev.path() / "reader.new");
  fs::rename(dev.path() / "reader.new", dev.path() / "reader");
  tick += 4000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdTimeout);
  tick += 1000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  second.Send("%TWO?;2?\r\n");
  EXPECT_TRUE(PollFor(r));
  EXPECT_EQ(cards, (std::vector<std::string>{"ONE" + SEP + "1", "TWO" + SEP + "2"}));

  TakeLogLines(logs);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].substr(20), "Lettore banda magnetica di nuovo collegato: reader");
}

}  // namespace
