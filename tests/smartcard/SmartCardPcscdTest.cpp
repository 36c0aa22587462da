// The whole smart-card road through the machine's pcscd: the manager polls the vpcd virtual
// readers like the window's timer does, the card sits in the card emulator, and the record
// reaches the window's card event. Also a start whose badge reader is missing: the chip reader
// and the HTTP server do not wait for its error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <thread>
#include <tuple>

#include "ChipCard.h"
#include "HttpTestClient.h"
#include "LogLines.h"
#include "TempDir.h"
#include "TempHome.h"
#include "VpcdCard.h"
#include "badge/BRU53BadgeReader.h"
#include "badge/SerialPort.h"
#include "core/TSManager.h"
#include "fiscal/UCodFisc.h"
#include "log/UTSLog.h"
#include "outputs/TSHttpServer.h"
#include "pcsc/CNSReader.h"

namespace {

using Lines = std::vector<std::string>;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const std::string kReader0 = "Virtual PCD 00 00";
const std::string kReader1 = "Virtual PCD 00 01";

class SmartCardPcscdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PCSCLibraryComplete(SystemPCSC())) << "libpcsclite.so.1 non caricata";
    TSCardContext ctx = 0;
    ASSERT_EQ(SystemPCSC().EstablishContext(kSCardScopeUser, ctx), kSCardSuccess)
        << "pcscd non risponde (avviarlo con scripts/services.sh)";
    SystemPCSC().ReleaseContext(ctx);
    SetPCSCBinding(nullptr);
    // pcscd notices a card pulled out of vpcd only at its next look: wait until both readers
    // are empty, so that a card of an earlier test is not taken for this test's.
    ASSERT_TRUE(ReaderEmpty(kReader0));
    ASSERT_TRUE(ReaderEmpty(kReader1));
    LoadTestTables();
    SetClockForTests([] { return TestToday(); });  // the tick stays the real one
    Log();
    mgr.BeepProc = [] {};
    mgr.Cfg.usesmartcard = true;
    mgr.Cfg.selectedreader = kReader0;
    mgr.OnCardReaded = [this](TTSManager*, const TCardRecord& r) { cards.push_back(r.Lines()); };
    mgr.OnDispoState = [this](TTSManager*, int32_t dispo, bool isok, const std::string& text) {
      states.emplace_back(dispo, isok, text);
    };
  }
  void TearDown() override {
    mgr.Stop();
    SetClockForTests(nullptr, nullptr);
    FreeComuni();
    FreeStati();
  }

  static bool ReaderEmpty(const std::string& name) {
    TCNSReader probe(0);
    probe.SetSelectedReader(name);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      probe.Open();
      if (!probe.ReadATR()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  // Runs the manager's 200 ms tick until `done` holds (at most 10 s).
  bool TickUntil(const std::function<bool()>& done) { return TickUntil(mgr, done); }
  static bool TickUntil(TTSManager& m, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      m.TimerCns();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
  }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      mgr.TimerCns();
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  static Lines Log() { return TakeLogMessages(); }

  TempHome home;
  TTSManager mgr;
  std::vector<Lines> cards;
  std::vector<std::tuple<int, bool, std::string>> states;
};

TEST_F(SmartCardPcscdTest, CardInTheEmulatorReachesTheWindowOncePerInsertion) {
  TChipHolder holder;
  TVpcdCard card(ChipCardModel(holder));
  ASSERT_TRUE(card.Insert(kVpcdPort));
  mgr.Start();

  ASSERT_TRUE(TickUntil([&] { return !cards.empty(); })) << ::testing::PrintToString(Log());
  EXPECT_THAT(cards[0], ElementsAreArray(DefaultHolderReadLines()));
  EXPECT_TRUE(mgr.ChipCardReaderOk());
  EXPECT_THAT(states, IsEmpty());

  // Left in the reader: read once.
  Ticks(5);
  EXPECT_EQ(cards.size(), 1u);

  // Taken out and put back: read again.
  card.Remove();
  ASSERT_TRUE(TickUntil([&] { return mgr.CNSReaderAt(0)->ATR().empty(); }));
  ASSERT_TRUE(card.Insert(kVpcdPort));
  ASSERT_TRUE(TickUntil([&] { return cards.size() == 2; }));
  EXPECT_EQ(cards[1], cards[0]);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(SmartCardPcscdTest, CardInTheSecondReader) {
  TChipHolder holder;
  holder.surname = "BIANCHI";
  holder.name = "ANNA";
  holder.sex = "F";
  holder.fiscalCode = holder.fiscalCodeExt = "BNCNNA80A41H501R";
  holder.serial = "0000123123123000";
  TVpcdCard card(ChipCardModel(holder));
  ASSERT_TRUE(card.Insert(kVpcdPort + 1));
  mgr.Cfg.selectedreaderNFC = kReader1;
  mgr.Start();

  ASSERT_TRUE(TickUntil([&] { return !cards.empty(); })) << ::testing::PrintToString(Log());
  EXPECT_THAT(cards[0], Contains("CODIFSCALE=BNCNNA80A41H501R"));
  EXPECT_THAT(cards[0], Contains("COMUNE=ROMA"));
  EXPECT_THAT(cards[0], Contains("SERIAL=0000123123123000"));
  Ticks(3);
  EXPECT_EQ(cards.size(), 1u);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(SmartCardPcscdTest, ConfiguredReaderNotPresent) {
  mgr.Cfg.selectedreader = "Virtual PCD 00 07";
  mgr.Start();
  Ticks(2);
  EXPECT_FALSE(mgr.ChipCardReaderOk());
  EXPECT_THAT(states, ElementsAre(std::make_tuple(1, false, std::string("ERRORE lettore SMARTCARD#1"))));
  EXPECT_THAT(cards, IsEmpty());
}

// The badge reader's port is missing at start (the reader unplugged at login). Its error is
// reported only once the chip reader and the HTTP server have started: the handler stands in for
// the window's box, whose event loop keeps the timers polling while it is open, so meanwhile a
// card in the chip reader is read and /STATUS answers. An HTTP port held by another program
// keeps the chip reader from nothing either.
TEST_F(SmartCardPcscdTest, BadgePortMissingAtStartHoldsNothingBehindItsError) {
  TempDir dev;  // a device folder without the chosen port
  for (bool httpTaken : {false, true}) {
    SCOPED_TRACE(httpTaken ? "porta HTTP occupata" : "porta HTTP libera");
    nettest::TcpPeer other;
    TTSManager m;
    m.BeepProc = [] {};
    m.BadgeReader().SetDevDir(dev.path().string());
    m.Cfg.usebru = true;
    m.Cfg.selectedcom = "ttyUSB0";
    m.Cfg.usesmartcard = true;
    m.Cfg.selectedreader = kReader0;
    m.Cfg.httpServer = true;
    m.HttpServer().SetBindAddress("127.0.0.1");
    m.Cfg.httpport = httpTaken ? other.port : 0;
    std::vector<Lines> read;
    m.OnCardReaded = [&](TTSManager*, const TCardRecord& r) { read.push_back(r.Lines()); };
    TVpcdCard card(ChipCardModel(TChipHolder{}));
    ASSERT_TRUE(card.Insert(kVpcdPort));

    std::vector<std::string> errors;
    bool readWhileShown = false;
    std::string statusWhileShown;
    m.OnAppException = [&](TTSManager*, const std::exception& e) {
      errors.push_back(e.what());
      readWhileShown = TickUntil(m, [&] { return !read.empty(); });
      if (m.HttpServer().Active()) statusWhileShown = nettest::HttpGet(m.HttpServer().BoundPort(), "/STATUS");
    };
    if (httpTaken) {
      try {
        m.Start();
        ADD_FAILURE() << "the HTTP port is taken: the start should fail";
      } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(other.port)), std::string::npos) << e.what();
      }
    } else {
      m.Start();
    }

    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Lettore banda magnetica: " + SerialErrorDesc(ENOENT));
    EXPECT_TRUE(readWhileShown) << ::testing::PrintToString(Log());
    if (!read.empty()) {
      EXPECT_THAT(read[0], ElementsAreArray(DefaultHolderReadLines()));
    }
    EXPECT_FALSE(m.MagneticReaderStateOk());
    EXPECT_EQ(m.HttpServer().Active(), !httpTaken);
    EXPECT_EQ(statusWhileShown, httpTaken ? "" : "MAGNETIC: ERROR\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");

    m.Stop();
    card.Remove();
    ASSERT_TRUE(ReaderEmpty(kReader0));
    Log();
  }
}

}  // namespace
