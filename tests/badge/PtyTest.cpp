// The reader on a real pseudo-terminal: the test writes to the master side what a badge reader
// sends, the reader owns the slave side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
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
  }
};

// Polls every 10 ms until a poll hands on a card, for at most `ms` (a bound, not a wait).
bool PollFor(TBRU53BadgeReader& r, int ms = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (r.TimerProc()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

std::string OpenError(TBRU53BadgeReader& r) {
  try {
    r.SetActive(true);
  } catch (const EBadgeReaderError& e) {
    return e.what();
  }
  return "";
}

// A test clock for the reader and its thread; the reader stops before the real clock is back, so
// that its thread never reads a clock that has gone.
struct TestClock {
  TestClock(TBRU53BadgeReader& reader, uint64_t start) : r(reader), tick(start) {
    SetClockForTests(nullptr, [this] { return tick.load(); });
  }
  ~TestClock() {
    r.SetActive(false);
    SetClockForTests(nullptr, nullptr);
  }
  TBRU53BadgeReader& r;
  std::atomic<uint64_t> tick;
};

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
  // A track-3-only card (STX begins a swipe also right after another) lacks the tracks the
  // reader wants: a failed read.
  pty.Send("\x02+0000?\x03");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (cards.size() < 3 && std::chrono::steady_clock::now() < end) {
    EXPECT_FALSE(r.TimerProc());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(cards, (std::vector<std::string>{FISCAL + SEP + TWENTY, FISCAL + SEP + TWENTY, "FAIL"}));
  EXPECT_EQ(r.LastTessera(), SEP);
}

// A reader that keeps its swipes and sends them at once: each comes out a card of its own.
TEST_F(PtyTest, SwipesSentInOneWriteComeOutOneByOne) {
  Pty pty;
  r.SetCom(pty.Com());
  r.SetActive(true);
  const std::string codes[] = {FISCAL, "VRDGPP80A41F205B", "BNCLCU90A01F205V"};
  auto crlf = [&](int i) { return "%" + codes[i] + "?;" + TWENTY + "?\r\n"; };
  auto stxEtx = [&](int i) { return "\x02%" + codes[i] + "?;" + TWENTY + "?\x03"; };
  auto crBetweenTracks = [&](int i) { return "%" + codes[i] + "?\r;" + TWENTY + "?\r\n"; };
  for (auto swipe : {std::function<std::string(int)>(crlf), std::function<std::string(int)>(stxEtx),
                     std::function<std::string(int)>(crBetweenTracks)}) {
    for (size_t n : {2u, 3u}) {
      cards.clear();
      std::string bytes;
      for (size_t i = 0; i < n; ++i) bytes += swipe(static_cast<int>(i));
      pty.Send(bytes);
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (cards.size() < n && std::chrono::steady_clock::now() < end) {
        r.TimerProc();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_EQ(cards.size(), n) << bytes;
      for (size_t i = 0; i < n; ++i) EXPECT_EQ(cards[i], codes[i] + SEP + TWENTY);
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
  TestClock clock(r, 5000000);
  std::atomic<uint64_t>& tick = clock.tick;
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
  for (int i = 0; i < 500 && error.empty(); ++i) {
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

// A swipe that ends only by the line's quiet (track 1 alone, CR LF), and the reader pulled out a
// while after it: the swipe had ended when the line went, so it comes out, also when the poll
// comes late (the program was typing a card). Pulled out within the quiet, it is the swipe the
// loss broke off: nothing. The times are a test clock's, which the reader's thread reads too.
TEST_F(PtyTest, SwipeEndedBeforeTheLineWentIsKept) {
  TestClock clock(r, 9000000);
  std::atomic<uint64_t>& tick = clock.tick;
  struct Case {
    uint64_t lostAfter, pollAfter;  // ms from the swipe's last byte
    bool kept;
  } cases[] = {{200, 200, true}, {200, 1200, true}, {150, 5000, true}, {100, 1200, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "lost after " << c.lostAfter << " ms, polled after " << c.pollAfter << " ms");
    cards.clear();
    Pty pty;
    r.SetCom(pty.Com());
    r.SetActive(true);
    tick += 10000;
    const uint64_t swiped = tick;
    pty.Send("%" + FISCAL + "ROSSI MARIO?\r\n");
    // The user's pause: the reader's thread has taken the swipe off the line long before.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    tick = swiped + c.lostAfter;
    pty.CloseMaster();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // and it has seen the line go
    tick = swiped + c.pollAfter;
    std::string error;
    uint64_t swipeTick = 0;
    r.OnReadedBadge = [&](TBRU53BadgeReader* reader, const std::string& card) {
      cards.push_back(card);
      swipeTick = reader->SwipeTick();
    };
    for (int i = 0; i < 500 && error.empty(); ++i) {
      try {
        r.TimerProc();
      } catch (const EBadgeReaderError& e) {
        error = e.what();
      }
      if (error.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(error, "Reading of data failed");
    EXPECT_EQ(cards, c.kept ? std::vector<std::string>{FISCAL + "ROSSI MARIO" + SEP} : std::vector<std::string>{});
    if (c.kept) {
      EXPECT_EQ(swipeTick, swiped);
    }
    EXPECT_EQ(r.Status(), sdTimeout);
    r.SetActive(false);
  }
}

// A reader that floods the line: one write of megabytes of noise, more than the reader's thread
// keeps for a poll, while the program polls late. The thread stops reading at its cap until the
// next poll; that pause is no quiet of the line, so the flood is one burst and one failed read.
TEST_F(PtyTest, FloodInOneWriteIsOneFailedRead) {
  for (const size_t mib : {2u, 4u}) {
    SCOPED_TRACE(testing::Message() << mib << " MiB");
    cards.clear();
    Pty pty;
    r.SetCom(pty.Com());
    r.SetActive(true);
    // Frames of track 3 alone, which the reader's Track 4 can't read: failed reads, each of them.
    std::string noise;
    while (noise.size() < (mib << 20)) noise += "\x02+9\x03";
    std::atomic<bool> written{false};
    std::thread writer([&, fd = pty.master] {
      EXPECT_EQ(::write(fd, noise.data(), noise.size()), static_cast<ssize_t>(noise.size()));
      written = true;
    });
    // Polls 300 ms apart, as a program busy now and then: at every one the thread has been full
    // long enough for a quiet.
    while (!written) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      r.TimerProc();
    }
    writer.join();
    // The line falls quiet, and then a swipe comes.
    for (int i = 0; i < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      r.TimerProc();
    }
    pty.Send("%" + FISCAL + "?;" + TWENTY + "?\r\n");
    EXPECT_TRUE(PollFor(r));
    EXPECT_EQ(cards, (std::vector<std::string>{"FAIL", FISCAL + SEP + TWENTY}));
    r.SetActive(false);
  }
}

// The port's life while the reader never stops sending: restarts (as "Salva", a restore or a
// resume do), stops (suspend, quit) and the line lost and back. Each time the reading stops and
// the port closes without hanging; what came while nobody read is dropped, nothing is taken twice,
// and every card is one whole swipe, in the order sent.
TEST_F(PtyTest, PortLifeWhileTheReaderKeepsSending) {
  TestClock clock(r, 7000000);
  std::atomic<uint64_t>& tick = clock.tick;
  std::vector<std::string> drop;
  TakeLogLines(drop);

  TempDir dev;
  auto pty = std::make_unique<Pty>();
  ::fcntl(pty->master, F_SETFL, O_NONBLOCK);
  fs::create_symlink(pty->slave, dev.path() / "reader");
  r.SetTrack(1);
  r.SetDevDir(dev.path().string());
  r.SetCom("reader");
  int last = -1;
  bool whole = true, ascending = true;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) {
    whole = whole && c.size() == 6 && c.find_first_not_of("0123456789") == std::string::npos;
    const int seq = whole ? std::stoi(c) : -1;
    ascending = ascending && seq > last;
    last = seq;
  };
  r.OnFailReadBadge = [](TBRU53BadgeReader*) {};  // a swipe cut by a restart
  r.SetActive(true);

  std::atomic<bool> stop{false};
  std::thread writer([&, fd = pty->master] {
    for (int seq = 0; !stop; ++seq) {
      char swipe[16];
      std::snprintf(swipe, sizeof swipe, "%%%06d?\x03", seq);
      for (size_t done = 0, n = std::strlen(swipe); done < n && !stop;) {
        const ssize_t w = ::write(fd, swipe + done, n - done);
        if (w > 0) done += static_cast<size_t>(w);
        else std::this_thread::sleep_for(std::chrono::milliseconds(1));  // full: nobody reads
      }
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  // Polls until a card newer than the last one seen has come.
  auto aCardComes = [&] {
    const int before = last;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (last == before && std::chrono::steady_clock::now() < end) {
      r.TimerProc();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return last != before;
  };
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(aCardComes()) << "round " << round;
    switch (round % 3) {
      case 0:  // "Salva", a restore: started again while open
        r.SetActive(true);
        break;
      case 1:  // suspend, then resume
        r.SetActive(false);
        EXPECT_EQ(r.Status(), sdTimeout);
        for (int i = 0; i < 5; ++i) EXPECT_FALSE(r.TimerProc());
        r.SetActive(true);
        break;
      default:  // the same name set again
        r.SetCom("reader");
        break;
    }
    EXPECT_EQ(r.Status(), sdAttivo);
  }
  ASSERT_TRUE(aCardComes());
  stop = true;
  writer.join();

  // Pulled out while sending: reported once, and taken again when it is back.
  fs::remove(dev.path() / "reader");
  pty->CloseMaster();
  int losses = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (r.Status() == sdAttivo && std::chrono::steady_clock::now() < end) {
    try {
      r.TimerProc();
    } catch (const EBadgeReaderError&) {
      ++losses;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(r.Status(), sdTimeout);
  Pty second;
  fs::create_symlink(second.slave, dev.path() / "reader");
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  EXPECT_FALSE(r.TimerProc());
  ASSERT_EQ(r.Status(), sdAttivo);
  second.Send("%999999?\x03");
  EXPECT_TRUE(PollFor(r));
  EXPECT_EQ(last, 999999);
  EXPECT_TRUE(whole);
  EXPECT_TRUE(ascending);
  r.SetActive(false);  // quit
  EXPECT_EQ(r.Status(), sdTimeout);
}

}  // namespace
