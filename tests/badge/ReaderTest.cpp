// Reader lifecycle over a fake port: opening, refused names, states, and a lost port.
#include <gtest/gtest.h>

#include <cerrno>

#include "FakePort.h"
#include "LogLines.h"
#include "core/Clock.h"
#include "log/UTSLog.h"

namespace {

const std::string ETX(1, '\x03');

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeLine(r, line);
    SetClockForTests(nullptr, [this] { return tick; });
    std::vector<std::string> drop;
    TakeLogLines(drop);
  }
  void TearDown() override { SetClockForTests(nullptr, nullptr); }
  std::vector<std::string> Logs() { return TakeLogMessages(); }

  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  TBRU53BadgeReader r;
  uint64_t tick = 1000000;
};

TEST_F(ReaderTest, CreatedClosed) {
  EXPECT_EQ(r.Status(), sdTimeout);
  EXPECT_FALSE(r.Active());
  EXPECT_EQ(r.Track(), 0);
  EXPECT_EQ(r.DevDir(), "/dev");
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
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ReaderTest, LostPortIsReportedOnceAndReopenedEveryFiveSeconds) {
  std::vector<std::string> cards;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) { cards.push_back(c); };
  r.SetTrack(1);
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  // The bytes of the poll that also brings the error are framed first.
  line->Push("%LAST?" + ETX, EIO);
  try {
    r.TimerProc();
    ADD_FAILURE() << "no error";
  } catch (const EBadgeReaderError& e) {
    EXPECT_EQ(e.what(), SerialErrorDesc(EIO));
  }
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
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, (std::vector<std::string>{"LAST", "BACK"}));
  EXPECT_EQ(Logs(), std::vector<std::string>{"Lettore banda magnetica di nuovo collegato: ttyUSB0"});
  EXPECT_FALSE(r.TimerProc());
  EXPECT_TRUE(Logs().empty());
}

TEST_F(ReaderTest, PortMissingAtStartIsTakenWhenItAppears) {
  std::vector<std::string> cards;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) { cards.push_back(c); };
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
  EXPECT_TRUE(r.TimerProc());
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
  std::vector<std::string> cards;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) { cards.push_back(c); };
  r.SetTrack(1);
  r.SetCom("ttyUSB0");
  line->Push("%SWIPED BEFORE?" + ETX);  // e.g. while reading was suspended
  r.SetActive(true);
  EXPECT_EQ(line->discards, 1);
  EXPECT_FALSE(r.TimerProc());
  line->Push("%NOW?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, std::vector<std::string>{"NOW"});
}

TEST_F(ReaderTest, HangUpClosesAndStopEndsRetries) {
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  line->Push("", SerialErrReadFailed);
  EXPECT_THROW(r.TimerProc(), EBadgeReaderError);
  r.SetActive(false);
  size_t tries = line->connects.size();
  tick += 60000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(line->connects.size(), tries);
  EXPECT_EQ(r.Status(), sdTimeout);
}

TEST_F(ReaderTest, LossBehindAThrowingHandlerIsReportedAtTheNextPoll) {
  r.SetTrack(1);
  r.OnReadedBadge = [](TBRU53BadgeReader*, const std::string&) { throw std::runtime_error("road"); };
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  line->Push("%A?" + ETX, EIO);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_EQ(r.Status(), sdTimeout);
  try {
    r.TimerProc();
    ADD_FAILURE() << "loss not reported";
  } catch (const EBadgeReaderError& e) {
    EXPECT_EQ(e.what(), SerialErrorDesc(EIO));
  }
  EXPECT_FALSE(r.TimerProc());
}

TEST_F(ReaderTest, SwipesReadBeforeALossAreStillHandedOn) {
  r.SetTrack(1);
  std::vector<std::string> cards;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) {
    cards.push_back(c);
    if (c == "A") throw std::runtime_error("road");
  };
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  line->Push("%A?" + ETX + "%B?" + ETX, EIO);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_THROW(r.TimerProc(), EBadgeReaderError);  // the loss, once
  EXPECT_TRUE(r.TimerProc());                      // B was read before the line went
  EXPECT_EQ(cards, (std::vector<std::string>{"A", "B"}));
  EXPECT_FALSE(r.TimerProc());
}

TEST_F(ReaderTest, OpenFrameIsDroppedByReopen) {
  r.SetTrack(1);
  std::vector<std::string> cards;
  r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& c) { cards.push_back(c); };
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  line->Push("%HALF", SerialErrReadFailed);
  EXPECT_THROW(r.TimerProc(), EBadgeReaderError);
  tick += 5000;
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.Status(), sdAttivo);
  line->Push("?" + ETX + "%NEW?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(cards, std::vector<std::string>{"NEW"});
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
