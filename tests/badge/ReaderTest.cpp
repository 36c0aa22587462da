// Reader lifecycle over a fake port: opening, refused names, states, a lost port, and the swipes
// the owner takes at its polls, each with the time it was made. The fake line is read by the
// reader's own thread, so the tests poll until what they wait for has come (bounded by real time).
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

#include "FakePort.h"
#include "LogLines.h"
#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

const std::string SEP(1, TrackSeparator);
const std::string ETX(1, '\x03');

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeLine(r, line);
    SetClockForTests(nullptr, [this] { return tick.load(); });
    std::vector<std::string> drop;
    TakeLogLines(drop);
    r.OnReadedBadge = [this](TBRU53BadgeReader* s, const std::string& c) {
      EXPECT_EQ(s, &r);
      cards.push_back(c);
      ticks.push_back(s->SwipeTick());
    };
    r.OnFailReadBadge = [this](TBRU53BadgeReader*) { cards.push_back("FAIL"); };
  }
  void TearDown() override {
    r.SetActive(false);  // its thread ends before the test clock goes
    SetClockForTests(nullptr, nullptr);
  }
  std::vector<std::string> Logs() { return TakeLogMessages(); }
  void Open(int track = 1) {
    r.SetTrack(track);
    r.SetCom("ttyUSB0");
    r.SetActive(true);
  }
  // Polls (about every millisecond, for at most 5 s) until `done`; errors of the polls pass on.
  template <class F>
  bool PollUntil(F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      r.TimerProc();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Polls until one throws; its message, prefixed with "badge: " for EBadgeReaderError and
  // "other: " for anything else; empty when none threw within 5 s.
  std::string PollUntilThrow() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
      try {
        r.TimerProc();
      } catch (const EBadgeReaderError& e) {
        return std::string("badge: ") + e.what();
      } catch (const std::exception& e) {
        return std::string("other: ") + e.what();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
  }

  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  TBRU53BadgeReader r;
  std::atomic<uint64_t> tick{1000000};
  std::vector<std::string> cards;
  std::vector<uint64_t> ticks;
};

TEST_F(ReaderTest, CreatedClosed) {
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_FALSE(r.Active());
  EXPECT_EQ(r.Track(), 0);
  EXPECT_EQ(r.DevDir(), "/dev");
  EXPECT_EQ(r.SwipeTick(), 0u);
  EXPECT_FALSE(r.TimerProc());
  EXPECT_TRUE(line->connects.empty());
}

TEST_F(ReaderTest, StartOpensDevicePathAndStopCloses) {
  r.SetCom("ttyUSB0");
  EXPECT_TRUE(line->connects.empty());  // inactive: the name is only stored
  r.SetActive(true);
  EXPECT_EQ(line->connects, std::vector<std::string>{"/dev/ttyUSB0"});
  EXPECT_TRUE(r.Active());
  EXPECT_EQ(r.Status(), sdAttivo);
  r.SetCom("serial/by-id/usb-reader");  // active: reopened on the new device
  EXPECT_EQ(line->connects.back(), "/dev/serial/by-id/usb-reader");
  EXPECT_EQ(line->openPorts, 1);
  EXPECT_EQ(r.Status(), sdAttivo);
  r.SetActive(false);
  EXPECT_EQ(line->openPorts, 0);
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_FALSE(r.Active());
}

TEST_F(ReaderTest, OpenFailuresGiveTheirTexts) {
  struct Case {
    int connectError, configError;
    std::string message;
  } cases[] = {
      {SerialErrOwned, SerialOk, "Lettore banda magnetica: Port owned by other process"},
      {ENOENT, SerialOk, "Lettore banda magnetica: " + SerialErrorDesc(ENOENT)},
      {SerialOk, SerialErrWrongParam, "Wrong parameter at call"},
  };
  for (const Case& c : cases) {
    line->connectError = c.connectError;
    line->configError = c.configError;
    r.SetCom("ttyACM0");
    try {
      r.SetActive(true);
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const EBadgeReaderError& e) {
      EXPECT_EQ(e.what(), c.message);
    }
    EXPECT_FALSE(r.Active());
    EXPECT_EQ(r.Status(), sdTimeout);
    EXPECT_EQ(line->openPorts, 0);
    EXPECT_FALSE(r.TimerProc());
  }
}

TEST_F(ReaderTest, NamesLeavingDeviceFolderAreRefused) {
  for (const char* name : {"", "/etc/passwd", "../etc/passwd", "pts/../../etc/shadow", "..", "serial/.."}) {
    r.SetCom(name);
    try {
      r.SetActive(true);
      ADD_FAILURE() << "accepted " << name;
    } catch (const EBadgeReaderError& e) {
      EXPECT_STREQ(e.what(), "Lettore banda magnetica: Wrong parameter at call") << name;
    }
    EXPECT_EQ(r.Status(), sdTimeout);
  }
  EXPECT_TRUE(line->connects.empty());
  r.SetCom("tty..odd");  // dots inside a name are fine
  r.SetActive(true);
  EXPECT_EQ(line->connects, std::vector<std::string>{"/dev/tty..odd"});
}

TEST_F(ReaderTest, EmptyPollsAreQuiet) {
  Open();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  EXPECT_TRUE(Logs().empty());
}

// Each piece the reader's thread takes off the line carries the time it came, and the swipe it
// closes hands that time on.
TEST_F(ReaderTest, SwipesFromTheLineCarryTheTimeTheyCame) {
  Open();
  tick = 2000000;
  line->Push("%FIRST?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 1; }));
  tick = 2000777;
  line->Push("%SECOND?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 2; }));
  EXPECT_EQ(cards, (std::vector<std::string>{"FIRST", "SECOND"}));
  EXPECT_EQ(ticks, (std::vector<uint64_t>{2000000, 2000777}));
  EXPECT_EQ(r.SwipeTick(), 0u);  // outside the events
}

// The swipes made while the owner did not poll (it was typing a card) wait, each whole, and come
// out one by one at the next poll, each with its own time.
TEST_F(ReaderTest, SwipesMadeWhileTheOwnerWasBusyComeOutInOrder) {
  Open(4);
  const uint64_t t = tick;
  r.Receive("%A1?\r\n", 6, t + 10);         // track 1 alone
  r.Receive(";22?\r\n", 6, t + 700);        // another card's track 2 alone
  r.Receive("+33?\r\n", 6, t + 1400);       // a card with track 3 alone: no card
  r.Receive("%B1?;B2?\r\n", 10, t + 2100);  // a whole card
  tick = t + 4000;
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, (std::vector<std::string>{"A1" + SEP, SEP + "22", "FAIL", "B1" + SEP + "B2"}));
  EXPECT_EQ(ticks, (std::vector<uint64_t>{t + 10, t + 700, t + 2100}));
  EXPECT_FALSE(r.TimerProc());
}

TEST_F(ReaderTest, RefusedCardIsAFailedRead) {
  Open();
  r.SetAcceptCard([](const std::string& card) { return card != "BAD"; });
  r.Receive("%BAD?\r", 6, tick);
  EXPECT_FALSE(r.TimerProc());
  r.Receive("%GOOD?\r", 7, tick + 500);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, (std::vector<std::string>{"FAIL", "GOOD"}));
  EXPECT_EQ(r.LastTessera(), "GOOD");
}

TEST_F(ReaderTest, LostPortIsReportedOnceAndReopenedEveryFiveSeconds) {
  Open();
  // The bytes the line brought before it went are read first.
  line->Push("%LAST?" + ETX);
  line->HangUp(EIO);
  EXPECT_EQ(PollUntilThrow(), "badge: " + SerialErrorDesc(EIO));
  EXPECT_EQ(cards, std::vector<std::string>{"LAST"});
  EXPECT_EQ(r.Status(), sdTimeout);  // not usable while gone
  EXPECT_TRUE(r.Active());           // but still wanted
  EXPECT_EQ(line->openPorts, 0);
  EXPECT_EQ(r.PortError(), "Lettore banda magnetica: " + SerialErrorDesc(EIO));

  // Still unplugged: quiet, and no retry before five seconds.
  line->connectError = ENOENT;
  size_t tries = line->connects.size();
  tick += 4999;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries);
  tick += 1;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries + 1);
  tick += 200;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries + 1);
  EXPECT_TRUE(Logs().empty());
  EXPECT_EQ(r.PortError(), "Lettore banda magnetica: " + SerialErrorDesc(ENOENT));  // the latest reason

  // Plugged back: reopened at the next try and logged once. What the line held before that is
  // stale and discarded; what comes after is read.
  line->connectError = SerialOk;
  line->Push("%STALE?" + ETX);
  tick += 5000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  EXPECT_EQ(r.PortError(), "");
  line->Push("%BACK?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 2; }));
  EXPECT_EQ(cards, (std::vector<std::string>{"LAST", "BACK"}));
  EXPECT_EQ(Logs(), std::vector<std::string>{"Lettore banda magnetica di nuovo collegato: ttyUSB0"});
  EXPECT_FALSE(r.TimerProc());
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ReaderTest, PortMissingAtStartIsTakenWhenItAppears) {
  r.SetTrack(1);
  line->connectError = ENOENT;
  r.SetCom("ttyUSB0");
  EXPECT_THROW(r.SetActive(true), EBadgeReaderError);  // reported once, by the start
  EXPECT_FALSE(r.Active());
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_EQ(r.PortError(), "Lettore banda magnetica: " + SerialErrorDesc(ENOENT));

  // Tried again every five seconds, quietly.
  size_t tries = line->connects.size();
  tick += 4999;
  EXPECT_NO_THROW(EXPECT_FALSE(r.TimerProc()));
  EXPECT_EQ(line->connects.size(), tries);
  tick += 1;
  EXPECT_NO_THROW(EXPECT_FALSE(r.TimerProc()));
  EXPECT_EQ(line->connects.size(), tries + 1);

  // A new name while waiting is tried at the next poll.
  r.SetCom("ttyUSB1");
  EXPECT_EQ(line->connects.size(), tries + 1);  // only stored
  EXPECT_NO_THROW(EXPECT_FALSE(r.TimerProc()));
  EXPECT_EQ(line->connects.back(), "/dev/ttyUSB1");

  line->connectError = SerialOk;
  tick += 5000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_TRUE(r.Active());
  EXPECT_EQ(r.Status(), sdAttivo);
  EXPECT_EQ(r.PortError(), "");
  EXPECT_EQ(Logs(), std::vector<std::string>{"Lettore banda magnetica di nuovo collegato: ttyUSB1"});
  line->Push("%HELLO?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(cards, std::vector<std::string>{"HELLO"});

  // Stopped: no more tries, and no error to show.
  line->connectError = ENOENT;
  r.SetActive(false);
  EXPECT_THROW(r.SetActive(true), EBadgeReaderError);
  r.SetActive(false);
  EXPECT_EQ(r.PortError(), "");
  tries = line->connects.size();
  tick += 60000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries);
}

TEST_F(ReaderTest, StartDiscardsWhatTheLineHeld) {
  line->Push("%SWIPED BEFORE?" + ETX);  // e.g. while reading was suspended
  Open();
  EXPECT_EQ(line->discards, 1);
  line->Push("%NOW?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(cards, std::vector<std::string>{"NOW"});
}

TEST_F(ReaderTest, HangUpClosesAndStopEndsRetries) {
  Open();
  line->HangUp();
  EXPECT_EQ(PollUntilThrow(), "badge: Reading of data failed");
  r.SetActive(false);
  size_t tries = line->connects.size();
  tick += 60000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries);
  EXPECT_EQ(r.Status(), sdTimeout);
}

// A handler's error ends the poll; the loss found with it, and the swipes read before the line
// went, come at the next polls: the loss once, each swipe once.
TEST_F(ReaderTest, SwipesAndALossBehindAThrowingHandlerAreHandedOnLater) {
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) {
    cards.push_back(c);
    if (c == "A") throw std::runtime_error("road");
  };
  Open();
  line->Push("%A?" + ETX + "%B?" + ETX);
  line->HangUp(EIO);
  EXPECT_EQ(PollUntilThrow(), "other: road");
  int losses = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while ((cards.size() < 2 || losses == 0) && std::chrono::steady_clock::now() < end) {
    try {
      r.TimerProc();
    } catch (const EBadgeReaderError& e) {
      EXPECT_EQ(e.what(), SerialErrorDesc(EIO));
      ++losses;
    }
  }
  EXPECT_EQ(cards, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(losses, 1);
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_FALSE(r.TimerProc());
}

TEST_F(ReaderTest, OpenFrameIsDroppedByTheLoss) {
  Open();
  line->Push("%HALF");
  line->HangUp();
  EXPECT_EQ(PollUntilThrow(), "badge: Reading of data failed");
  tick += 5000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  line->Push("?" + ETX + "%NEW?" + ETX);
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(cards, std::vector<std::string>{"NEW"});
}

// A flood bigger than the reader keeps for the owner: the thread leaves the rest in the port until
// the owner has taken some, and not a byte is lost or taken twice.
TEST_F(ReaderTest, EveryByteOfAFloodArrivesOnceInOrder) {
  Open();
  constexpr int kSwipes = 150000;  // about 1.5 MiB
  std::thread writer([&] {
    std::string bytes;
    for (int i = 0; i < kSwipes; ++i) {
      char swipe[16];
      std::snprintf(swipe, sizeof swipe, "%%%06d?\x03", i);
      bytes += swipe;
    }
    line->Push(bytes);
  });
  size_t next = 0;
  bool inOrder = true;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) {
    char want[16];
    std::snprintf(want, sizeof want, "%06zu", next++);
    inOrder = inOrder && c == want;
  };
  EXPECT_TRUE(PollUntil([&] { return next == kSwipes; }));
  writer.join();
  EXPECT_TRUE(inOrder);
  EXPECT_EQ(next, static_cast<size_t>(kSwipes));
}

TEST_F(ReaderTest, HandlerErrorKeepsTheLaterSwipesForTheNextPoll) {
  r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& card) {
    cards.push_back(card);
    if (card == "A" || card == "C") throw std::runtime_error("bad card");
  };
  Open();
  const std::string bytes = "%A?\r\n%B?\r\n%C?\r\n%D";
  r.Receive(bytes.data(), bytes.size(), tick);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_EQ(cards, (std::vector<std::string>{"A"}));
  // Not nested: the guard was cleared by the error. B and C come out of what was left; C fails.
  r.Receive("?\r\n", 3, tick + 5);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_EQ(cards, (std::vector<std::string>{"A", "B", "C"}));
  r.Receive("%E?\x03", 4, tick + 900);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(ReaderTest, StartDropsWhatWasLeftBehind) {
  r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& card) {
    cards.push_back(card);
    if (card == "A") throw std::runtime_error("bad card");
  };
  Open();
  const std::string bytes = "%A?" + ETX + "%OLD?" + ETX;
  r.Receive(bytes.data(), bytes.size(), tick);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  r.SetActive(false);
  r.SetActive(true);
  r.Receive("%NEW?\x03", 6, tick + 500);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, (std::vector<std::string>{"A", "NEW"}));
}

TEST_F(ReaderTest, NestedPollReturnsFalse) {
  bool inner = true;
  r.OnReadedBadge = [&](TBRU53BadgeReader* s, const std::string&) { inner = s->TimerProc(); };
  Open();
  r.Receive("%A?\x03", 4, tick);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_FALSE(inner);
}

TEST_F(ReaderTest, LastTesseraKeepsTheLastSwipeHandedOn) {
  Open();
  r.Receive("%ABC?\x03", 6, tick);
  EXPECT_TRUE(r.TimerProc());
  r.Receive("+X?\x03", 4, tick + 1500);  // track 1 empty: a failed read also sets it
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), "");
  r.Receive("%Z?\x03", 4, tick + 3000);
  r.TimerProc();
  r.SetActive(false);
  EXPECT_EQ(r.LastTessera(), "Z");  // Stop keeps it
  r.SetActive(true);
  EXPECT_EQ(r.LastTessera(), "");  // Start clears it
}

TEST(SerialErrorDesc, FixedTextsAndSystemMessages) {
  EXPECT_EQ(SerialErrorDesc(0), "OK");
  EXPECT_EQ(SerialErrorDesc(9991), "Port owned by other process");
  EXPECT_EQ(SerialErrorDesc(9992), "Instance already in use");
  EXPECT_EQ(SerialErrorDesc(9993), "Wrong parameter at call");
  EXPECT_EQ(SerialErrorDesc(9994), "Instance not yet connected");
  EXPECT_EQ(SerialErrorDesc(9995), "No device answer detected");
  EXPECT_EQ(SerialErrorDesc(9996), "Maximal buffer length exceeded");
  EXPECT_EQ(SerialErrorDesc(9997), "Timeout during operation");
  EXPECT_EQ(SerialErrorDesc(9998), "Reading of data failed");
  EXPECT_EQ(SerialErrorDesc(9999), "Receive framing error");
  EXPECT_EQ(SerialErrorDesc(10000), "Receive Overrun Error");
  EXPECT_EQ(SerialErrorDesc(10001), "Receive Queue overflow");
  EXPECT_EQ(SerialErrorDesc(10002), "Receive Parity Error");
  EXPECT_EQ(SerialErrorDesc(10003), "Tranceive Queue is full");
  EXPECT_EQ(SerialErrorDesc(ENOENT), "file o cartella inesistente");  // Italian whatever the locale
}

}  // namespace
