// The manager's smart-card poll over a scripted PC/SC: what a poll reports for each state of the
// reader and the card, the reader state events, the log lines, the minimum time between reads,
// and the card record that a tick dispatches.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <tuple>

#include "ChipCard.h"
#include "FakePCSC.h"
#include "LogLines.h"
#include "TempHome.h"
#include "core/Clock.h"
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
using ::testing::Not;

// The scripted PC/SC with a card only in the readers not named in `empty`. A call named in
// `missing` fails as the library binding fails when the entry point is not there.
class TTwoReaderFake : public TFakePCSC {
 public:
  // Readers whose status change reports no card, whatever card the fake holds.
  std::set<std::string> empty;
  // Names of PC/SC calls that throw instead of running.
  std::set<std::string> missing;
  TSCardResult EstablishContext(std::uint32_t scope, TSCardContext& ctx) override {
    // Checked before the base fake runs, so a listed call fails the way the binding does.
    Need("SCardEstablishContext");
    return TFakePCSC::EstablishContext(scope, ctx);
  }
  TSCardResult GetStatusChange(TSCardContext ctx, std::uint32_t timeoutMs, TSCardReaderState& state) override {
    Need("SCardGetStatusChange");
    const TSCardResult rc = TFakePCSC::GetStatusChange(ctx, timeoutMs, state);
    // Only a successful status change is turned into an empty reader, so a failure set through
    // statusResult still shows as a failure.
    if (rc == kSCardSuccess && empty.count(state.reader)) {
      state.eventState = 0;
      state.atrLength = 0;
    }
    return rc;
  }

 private:
  void Need(const std::string& name) const {
    // The name goes into the message, which the poll logs as a fault, as the lasting-fault cases
    // expect.
    if (missing.count(name)) throw ESmartCardException("Funzione PC/SC non disponibile: " + name);
  }
};

using TState = std::tuple<int, bool, std::string>;

// Each test polls one manager over the scripted PC/SC, with the date fixed and the tick read from
// `tick`, and collects reader state events and dispatched records.
class SmartCardPollTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains log lines left by earlier tests, so a test's first Log() sees only its own.
    Log();
    LoadTestTables();
    // The tick is read from the field at each call, so a test moves time by assigning tick.
    SetClockForTests([] { return TestToday(); }, [this] { return tick; });
    // Two names, each ended by a NUL; the length 20 is given because building from the literal
    // alone would stop at the first NUL.
    fake.readers = std::string("Lettore A\0Lettore B\0", 20);
    fake.card = ChipCardModel(holder);
    // The earlier binding is kept and put back in TearDown.
    previous = SetPCSCBinding(&fake);
    mgr = std::make_unique<TTSManager>();
    mgr->BeepProc = [] {};
    mgr->Cfg.usesmartcard = true;
    mgr->Cfg.selectedreader = "Lettore A";
    mgr->OnDispoState = [this](TTSManager*, int32_t dispo, bool isok, const std::string& text) {
      states.emplace_back(dispo, isok, text);
    };
    mgr->OnCardReaded = [this](TTSManager*, const TCardRecord& r) { cards.push_back(r.Lines()); };
  }
  void TearDown() override {
    // The manager goes first, while the fake is still bound and alive; only then is the earlier
    // binding restored.
    mgr.reset();
    SetPCSCBinding(previous);
    SetClockForTests(nullptr, nullptr);
    FreeComuni();
    FreeStati();
  }

  // Calls are cleared first so Touched and fake.calls show this poll alone. In these tests 1 means
  // a card was read, 0 nothing new, and -1 a new ATR whose serial is the one remembered.
  int Poll(int index) {
    fake.calls.clear();
    return static_cast<int>(mgr->PollSmartCard(index));
  }
  // Matches recorded calls by prefix, so "Connect" covers any connect arguments.
  bool Touched(const std::string& prefix) const {
    for (const auto& c : fake.calls)
      if (c.rfind(prefix, 0) == 0) return true;
    return false;
  }
  // Toggles the last ATR bit: the next poll sees a changed ATR with the same serial and files, and
  // a second call brings the first ATR back.
  void NewAtr() { fake.card.atr.back() ^= 0x01; }
  std::string Atr() const { return HexOf(fake.card.atr); }
  static Lines Log() { return TakeLogMessages(); }

  TempHome home;
  TChipHolder holder;
  TTwoReaderFake fake;
  TPCSCBinding* previous = nullptr;
  std::unique_ptr<TTSManager> mgr;
  std::vector<TState> states;
  std::vector<Lines> cards;
  // Also the LastTimeRead that a read at the start of a test records.
  uint64_t tick = 100000;
};

TEST_F(SmartCardPollTest, CardLeftInTheReaderIsReadOnce) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  TCNSReader* r = mgr->CNSReaderAt(0);
  // The reader's parsed files equal the lists ChipCard expects, so the card model and the parsers
  // agree.
  EXPECT_EQ(r->DatiPersonali(), PersonalFields(holder));
  EXPECT_EQ(r->DatiEKNkaf(), ExtendedFields(holder));
  EXPECT_EQ(fake.calls.back(), "ReleaseContext 1234");  // released at the end of every poll
  EXPECT_FALSE(r->HasContext());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Poll(0), 0);
    EXPECT_TRUE(Touched("GetStatusChange"));
    EXPECT_FALSE(Touched("Connect"));  // the card is not touched while its ATR stays
    EXPECT_FALSE(r->HasContext());
  }
  EXPECT_THAT(Log(), IsEmpty());
  EXPECT_THAT(states, IsEmpty());  // usable since Start: no change to report
}

TEST_F(SmartCardPollTest, NoCard) {
  fake.eventState = 0;
  mgr->Start();
  EXPECT_EQ(Poll(0), 0);
  // Without a card the poll lists readers, asks the status of Lettore A and releases the context;
  // no connect is made.
  EXPECT_THAT(fake.calls, ElementsAre("EstablishContext 0", "ListReaders 1234 65536",
                                      "GetStatusChange 1234 0 [Lettore A] 0", "ReleaseContext 1234"));
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(SmartCardPollTest, NewAtrWithTheSameSerialIsTheSameCard) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  NewAtr();
  // The new ATR makes the serial be read again; as it matches, the card counts as the same and the
  // data files are skipped.
  EXPECT_EQ(Poll(0), -1);
  EXPECT_FALSE(Touched("Transmit 5678 2 00A40800041100"));  // data files not read again
  EXPECT_EQ(Poll(0), 0);
  EXPECT_EQ(Poll(0), 0);
}

TEST_F(SmartCardPollTest, CardTakenOutAndPutBackIsReadAgain) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  fake.eventState = 0;
  EXPECT_EQ(Poll(0), 0);
  fake.eventState = kSCardStatePresent;
  EXPECT_EQ(Poll(0), 1);
}

TEST_F(SmartCardPollTest, RestartReadsTheCardLeftInTheReader) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  EXPECT_EQ(Poll(0), 0);
  mgr->Start();  // new reader objects, empty ATR
  EXPECT_EQ(Poll(0), 1);
}

TEST_F(SmartCardPollTest, SuccessfulReadWithTheChipLog) {
  mgr->Cfg.advchiplog = true;
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 ATR: " + Atr() + " SERIAL: 0000987654321000"));
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(SmartCardPollTest, SerialErrorStatus1FIsNoSerial) {
  mgr->Cfg.advchiplog = true;
  mgr->Start();
  // Nothing remembered and no serial: both empty, so "the same card".
  fake.queuedReplies.push_back({0x1F, {}, std::nullopt});
  EXPECT_EQ(Poll(0), -1);
  EXPECT_THAT(Log(), IsEmpty());

  NewAtr();
  ASSERT_EQ(Poll(0), 1);
  Log();
  // A serial remembered: it is forgotten, and the card is not read.
  NewAtr();
  fake.queuedReplies.push_back({0x1F, {}, std::nullopt});
  // With a serial remembered, a missing one makes the card forgotten rather than the same, so
  // nothing is dispatched now and the next new ATR is read in full.
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 ATR: " + Atr() + " NO SERIAL"));
  NewAtr();
  EXPECT_EQ(Poll(0), 1);
}

TEST_F(SmartCardPollTest, OtherSerialErrorsAreLoggedAndForgetTheCard) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  NewAtr();
  fake.queuedReplies.push_back({kSCardRemovedCard, {}, std::nullopt});
  // A failing serial read returns 0, is logged with its code and still releases the context.
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 ERROR: Error: 80100069 (la carta \xE8 stata tolta)"));
  EXPECT_EQ(fake.calls.back(), "ReleaseContext 1234");
  NewAtr();
  EXPECT_EQ(Poll(0), 1);  // the serial was forgotten: read again, not "the same card"

  mgr->Cfg.advchiplog = true;
  NewAtr();
  fake.queuedReplies.push_back({kSCardSuccess, {0x6A, 0x82}, std::nullopt});
  EXPECT_EQ(Poll(0), 0);
  // With the chip log on, the ATR line comes before the error line for the status word.
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 ATR: " + Atr(), "SMARTCARD#1 ERROR: SW 6A82: Comando fallito."));
}

TEST_F(SmartCardPollTest, AtrErrorIsLogged) {
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  // Makes the status change fail, so no ATR is got at all.
  fake.statusResult = 0x80100017;
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 ERROR: Error: 80100017 (lettore non disponibile)"));
  EXPECT_FALSE(mgr->CNSReaderAt(0)->HasContext());
  fake.statusResult = kSCardSuccess;
  NewAtr();
  EXPECT_EQ(Poll(0), 1);  // forgotten after the error
}

TEST_F(SmartCardPollTest, DataFilesUnreadableGiveNothingNew) {
  fake.card.files.erase(TCnsCardModel::kPersonalPath);
  fake.card.files.erase(TCnsCardModel::kExtendedPath);
  mgr->Start();
  // Both data files fail, so no record is built; each failure has its own log line.
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 reading personal data: SW 6A82: Comando fallito.",
                                 "SMARTCARD#1 reading extended personal data: SW 6A82: Comando fallito."));
  EXPECT_EQ(Poll(0), 0);  // same ATR: not tried again until the card is put back
  EXPECT_FALSE(Touched("Connect"));
}

TEST_F(SmartCardPollTest, ReaderMissingAndBack) {
  fake.readers = std::string("Lettore B\0", 10);
  mgr->Start();
  EXPECT_EQ(Poll(0), 0);
  // With Lettore A missing from the list its status is never asked.
  EXPECT_FALSE(Touched("GetStatusChange"));
  EXPECT_FALSE(mgr->ChipCardReaderOk());
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}));  // once, on the change
  EXPECT_THAT(Log(), IsEmpty());

  fake.readers = std::string("Lettore A\0", 10);
  // The reader's return reads the card at once and reports the reader usable again through a
  // second state event.
  EXPECT_EQ(Poll(0), 1);
  EXPECT_TRUE(mgr->ChipCardReaderOk());
  EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}, TState{1, true, ""}));
}

TEST_F(SmartCardPollTest, NoPcscServiceIsLoggedAndTheReaderMissing) {
  fake.establishResult = kSCardNoService;
  mgr->Start();
  EXPECT_EQ(Poll(0), 0);
  // The service fault is logged once under SmartCard, while the state event names reader 1.
  EXPECT_THAT(Log(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
  EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}));
}

// A fault met at every poll (five a second) is logged when it starts and when it ends, not at
// every poll; meanwhile the reader is reported unusable.
TEST_F(SmartCardPollTest, LastingFaultIsLoggedWhenItStartsAndWhenItEnds) {
  const std::string serviceBack = "SmartCard: PC/SC di nuovo disponibile";
  const std::string readerBack = "SMARTCARD#1 lettore di nuovo disponibile";
  struct Case {
    std::function<void(TTwoReaderFake&)> fail;
    std::string started, ended;
  } cases[] = {
      {[](TTwoReaderFake& f) { f.establishResult = kSCardNoService; },
       "SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)", serviceBack},
      {[](TTwoReaderFake& f) { f.listResult = 0x80100001; },
       "SmartCard: Error: 80100001 (errore interno del servizio PC/SC)", serviceBack},
      {[](TTwoReaderFake& f) { f.missing = {"SCardEstablishContext"}; },
       "SmartCard: Funzione PC/SC non disponibile: SCardEstablishContext", serviceBack},
      {[](TTwoReaderFake& f) { f.statusResult = 0x80100017; },
       "SMARTCARD#1 ERROR: Error: 80100017 (lettore non disponibile)", readerBack},
      {[](TTwoReaderFake& f) { f.missing = {"SCardGetStatusChange"}; },
       "SMARTCARD#1 ERROR: Funzione PC/SC non disponibile: SCardGetStatusChange", readerBack},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    // Kept so the healthy setup, with an empty `missing` and success results, can be put back
    // after each case's fault.
    const TTwoReaderFake healthy = fake;
    states.clear();
    // A fresh Start per case gives new reader objects, so each case's fault is logged as new and
    // the card is read afresh on recovery.
    mgr->Start();
    c.fail(fake);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(Poll(0), 0);
    EXPECT_THAT(Log(), ElementsAre(c.started));
    EXPECT_FALSE(mgr->ChipCardReaderOk());
    EXPECT_THAT(mgr->HttpServer().GetStatusReaders(), ::testing::HasSubstr("SMARTCARD#1: ERROR"));
    EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}));

    fake = healthy;
    // The first healthy poll reads the card, since the new reader objects had no ATR; later polls
    // give nothing new.
    EXPECT_EQ(Poll(0), 1);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(Poll(0), 0);
    EXPECT_THAT(Log(), ElementsAre(c.ended));
    EXPECT_TRUE(mgr->ChipCardReaderOk());
    EXPECT_THAT(mgr->HttpServer().GetStatusReaders(), ::testing::HasSubstr("SMARTCARD#1: OK"));
    EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}, TState{1, true, ""}));
  }
}

TEST_F(SmartCardPollTest, LastingFaultThatChangesIsLoggedAgain) {
  mgr->Start();
  fake.establishResult = kSCardNoService;
  Poll(0);
  Poll(0);
  fake.establishResult = kSCardSuccess;
  fake.listResult = 0x80100001;
  // A different fault logs a new line, and going back to the first logs it again: only repeats of
  // the fault in place stay quiet.
  Poll(0);
  Poll(0);
  fake.establishResult = kSCardNoService;
  Poll(0);
  EXPECT_THAT(Log(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)",
                                 "SmartCard: Error: 80100001 (errore interno del servizio PC/SC)",
                                 "SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
  // A restart makes new reader objects: a fault still going on is logged once more.
  mgr->Start();
  Poll(0);
  Poll(0);
  EXPECT_THAT(Log(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
}

TEST_F(SmartCardPollTest, NoServiceForBothReadersIsOneLineEachWay) {
  mgr->Cfg.selectedreaderNFC = "Lettore B";
  // Neither reader has a card, so every tick goes on to reader two.
  fake.empty = {"Lettore A", "Lettore B"};
  fake.establishResult = kSCardNoService;
  mgr->Start();
  for (int i = 0; i < 10; ++i) mgr->TimerCns();
  // One line for the service though both readers are polled at each tick; each reader gets its own
  // state event.
  EXPECT_THAT(Log(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
  EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"},
                                  TState{2, false, "ERRORE lettore SMARTCARD#2"}));
  EXPECT_THAT(mgr->HttpServer().GetStatusReaders(), ::testing::HasSubstr("SMARTCARD#1: ERROR\r\nSMARTCARD#2: ERROR"));

  fake.establishResult = kSCardSuccess;
  for (int i = 0; i < 5; ++i) mgr->TimerCns();
  EXPECT_THAT(Log(), ElementsAre("SmartCard: PC/SC di nuovo disponibile"));
  EXPECT_TRUE(mgr->ChipCardReaderOk());
  EXPECT_TRUE(mgr->NFCCardReaderOk());
}

// The real binding over a library that has none of the PC/SC functions.
TEST_F(SmartCardPollTest, LibraryWithoutTheFunctionsIsLoggedOnce) {
  // libc has none of the SCard entry points, so the real binding fails at the first it needs,
  // SCardEstablishContext.
  const auto library = LoadPCSCLibrary("libc.so.6");
  SetPCSCBinding(library.get());
  mgr->Start();
  for (int i = 0; i < 10; ++i) mgr->TimerCns();
  EXPECT_THAT(Log(), ElementsAre("SmartCard: Funzione PC/SC non disponibile: SCardEstablishContext"));
  EXPECT_FALSE(mgr->ChipCardReaderOk());
  // Stopped and rebound to the fake while library is still alive; TearDown then restores the
  // earlier binding as usual.
  mgr->Stop();
  SetPCSCBinding(&fake);
}

TEST_F(SmartCardPollTest, ReaderNameIgnoresAsciiLetterCase) {
  // Matches Lettore A although the case of every ASCII letter differs.
  mgr->Cfg.selectedreader = "LETTORE a";
  mgr->Start();
  EXPECT_EQ(Poll(0), 1);
  EXPECT_TRUE(mgr->ChipCardReaderOk());
  EXPECT_THAT(states, IsEmpty());
}

TEST_F(SmartCardPollTest, ReaderOneWithoutANameIsReportedMissing) {
  // An empty name for reader one still lists the readers, then reports the reader missing.
  mgr->Cfg.selectedreader = "";
  mgr->Start();
  EXPECT_EQ(Poll(0), 0);
  EXPECT_TRUE(Touched("ListReaders"));
  EXPECT_THAT(states, ElementsAre(TState{1, false, "ERRORE lettore SMARTCARD#1"}));
}

TEST_F(SmartCardPollTest, ReaderTwoWithoutANameIsNeverOpened) {
  mgr->Cfg.selectedreaderNFC = "Lettore B";
  mgr->Start();
  // Emptied after Start, so reader two exists with no name: no PC/SC call at all and no state
  // event.
  mgr->CNSReaderAt(1)->SetSelectedReader("");
  EXPECT_EQ(Poll(1), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
  EXPECT_THAT(states, IsEmpty());
}

TEST_F(SmartCardPollTest, NoReaderObject) {
  mgr->Start();
  EXPECT_EQ(Poll(1), 0);  // no second reader configured
  EXPECT_THAT(fake.calls, IsEmpty());
  // Without smart cards Start makes no reader object for reader one either.
  mgr->Cfg.usesmartcard = false;
  mgr->Start();
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(fake.calls, IsEmpty());
}

TEST_F(SmartCardPollTest, MinimumTimeSinceTheLastDispatchedCard) {
  mgr->Cfg.usetimerinterread = true;
  mgr->Cfg.timeinterread = 300;
  mgr->Start();
  ASSERT_EQ(Poll(0), 1);
  // Dispatching the card records the tick of that moment, 100000, as the last read.
  mgr->ReadSmartCardData(*mgr->CNSReaderAt(0));
  ASSERT_EQ(mgr->LastTimeRead(), 100000u);
  // No card for the later polls, so only whether a poll opens PC/SC is checked.
  fake.eventState = 0;
  // Exactly 300 ticks after the read is still too soon; 100301 is the first tick that opens.
  tick = 100300;
  EXPECT_EQ(Poll(0), 0);
  EXPECT_THAT(fake.calls, IsEmpty());  // nothing opened
  tick = 100301;
  EXPECT_EQ(Poll(0), 0);
  EXPECT_TRUE(Touched("EstablishContext"));

  // With the option off every poll runs.
  mgr->Cfg.usetimerinterread = false;
  // A tick only 1 after the read, yet polled, because the option is off.
  tick = 100001;
  Poll(0);
  EXPECT_TRUE(Touched("EstablishContext"));
}

TEST_F(SmartCardPollTest, TickDispatchesTheCardRecord) {
  mgr->Start();
  // One tick both polls and dispatches; the record also carries the reading time from the fixed
  // date.
  mgr->TimerCns();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_THAT(cards[0], ElementsAreArray(DefaultHolderReadLines()));
  mgr->TimerCns();
  mgr->TimerCns();
  EXPECT_EQ(cards.size(), 1u);
}

TEST_F(SmartCardPollTest, TickReadsReaderTwoWhenReaderOneHasNothing) {
  mgr->Cfg.selectedreaderNFC = "Lettore B";
  // Reader one reports no card, so the same tick goes on to reader two.
  fake.empty = {"Lettore A"};
  holder.surname = "BIANCHI";
  holder.name = "ANNA";
  fake.card = ChipCardModel(holder);
  mgr->Start();
  mgr->TimerCns();
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_THAT(cards[0], Contains("COGNOME=BIANCHI"));
  EXPECT_TRUE(Touched("GetStatusChange 1234 0 [Lettore B]"));
}

TEST_F(SmartCardPollTest, TickSkipsReaderTwoAfterTheSameCardInReaderOne) {
  mgr->Cfg.selectedreaderNFC = "Lettore B";
  mgr->Start();
  // Reader 1: no serial and none remembered, "the same card".
  fake.queuedReplies.push_back({0x1F, {}, std::nullopt});
  fake.calls.clear();
  mgr->TimerCns();
  EXPECT_THAT(cards, IsEmpty());
  EXPECT_TRUE(Touched("GetStatusChange 1234 0 [Lettore A]"));
  EXPECT_FALSE(Touched("GetStatusChange 1234 0 [Lettore B]"));
}

TEST_F(SmartCardPollTest, CardNumberThatIsNotDigitsLeavesTheTick) {
  // A letter in the nation makes the card number conversion throw out of TimerCns.
  holder.nation = "IT";
  fake.card = ChipCardModel(holder);
  mgr->Start();
  try {
    mgr->TimerCns();
    FAIL() << "nessuna eccezione";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'I' is not a valid integer value");
  }
  EXPECT_THAT(cards, IsEmpty());
  // Nothing was dispatched, so no last read time was recorded, and the context was released
  // despite the exception.
  EXPECT_EQ(mgr->LastTimeRead(), 0u);
  EXPECT_FALSE(mgr->CNSReaderAt(0)->HasContext());
  // The next tick runs normally: the card stays, so nothing new.
  fake.calls.clear();
  EXPECT_NO_THROW(mgr->TimerCns());
  EXPECT_TRUE(Touched("GetStatusChange"));
  // The failed conversion left no ERROR log line: the exception went to the caller instead.
  EXPECT_THAT(Log(), Not(Contains(::testing::HasSubstr("ERROR"))));
}

}  // namespace
