// The reader over a scripted PC/SC: call order, values passed, log lines and error messages.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>

#include "FakePCSC.h"
#include "LogLines.h"
#include "log/UTSLog.h"
#include "pcsc/CNSReader.h"

namespace {

using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each test starts with an emptied log and a card model built from a default TCnsHolder. The fake
// records every call it receives as a string in fake.calls.
class CNSReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Drains lines logged by earlier tests so that this test's Log() checks see only its own
    // lines.
    Log();
    fake.card = TCnsCardModel(holder);
  }
  static Lines Log() { return TakeLogMessages(); }
  // Returns the text of a thrown ESmartCardException, or a placeholder when nothing is thrown, so
  // a missing exception shows up as a string mismatch; other exception types propagate and fail
  // the test.
  std::string Message(auto&& action) {
    try {
      action();
    } catch (const ESmartCardException& e) {
      return e.what();
    }
    return "(nessuna eccezione)";
  }

  TCnsHolder holder;
  TFakePCSC fake;
};

TEST_F(CNSReaderTest, OpenListsTheReaders) {
  // The explicit length 21 keeps the embedded NULs: "Lettore A" (9) plus NUL is 10, an empty
  // name's NUL is 11, "Lettore B" is 20, and the final NUL is 21.
  fake.readers = std::string("Lettore A\0\0Lettore B\0", 21);  // an empty name is skipped
  TCNSReader r(1, &fake);
  r.Open();
  EXPECT_THAT(r.ReaderList(), ElementsAre("Lettore A", "Lettore B"));
  // ListReaders gets the fake's context 1234 and a 65536-byte buffer size.
  EXPECT_THAT(fake.calls, ElementsAre("EstablishContext 0", "ListReaders 1234 65536"));
  EXPECT_TRUE(r.HasContext());
  // Open again: fresh context and listing
  r.Open();
  // Reopening releases the old context before establishing a new one.
  EXPECT_THAT(fake.calls, ElementsAre("EstablishContext 0", "ListReaders 1234 65536", "ReleaseContext 1234",
                                      "EstablishContext 0", "ListReaders 1234 65536"));
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(CNSReaderTest, ReportedListLengthIsClampedToTheBuffer) {
  fake.readers = "X";
  // The fake claims a 1 MiB list, far beyond the 65536 buffer; the reader parses only up to its
  // buffer and still finds "X".
  fake.listLengthReported = 1u << 20;
  TCNSReader r(1, &fake);
  r.Open();
  EXPECT_THAT(r.ReaderList(), ElementsAre("X"));
}

TEST_F(CNSReaderTest, NoReadersIsAnEmptyListLoggedOnce) {
  fake.listResult = kSCardNoReadersAvailable;
  TCNSReader r(1, &fake);
  r.Open();
  // A second Open that still finds no readers adds no log line: the message is logged on a change
  // to "no readers".
  r.Open();
  EXPECT_THAT(r.ReaderList(), IsEmpty());
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 Nessun lettore presente"));
  // a reader comes and goes: logged again
  fake.listResult = kSCardSuccess;
  r.Open();
  // An empty listing counts as no readers, so after the reader appeared the message is logged once
  // more, and the third Open stays silent.
  fake.readers = "";
  r.Open();
  r.Open();
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 Nessun lettore presente"));
  // a new object logs it at its first listing
  TCNSReader r0(0, &fake);
  r0.Open();
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#0 Nessun lettore presente"));
}

TEST_F(CNSReaderTest, PcscErrorsRaiseWithTheirCode) {
  fake.establishResult = kSCardNoService;
  TCNSReader r(1, &fake);
  EXPECT_EQ(Message([&] { r.Open(); }), "Error: 8010001D (servizio pcscd non in esecuzione)");
  EXPECT_FALSE(r.HasContext());
  // ReadATR without a context tries to open first and so raises the same error.
  EXPECT_EQ(Message([&] { r.ReadATR(); }), "Error: 8010001D (servizio pcscd non in esecuzione)");

  fake.establishResult = kSCardSuccess;
  fake.listResult = 0x80100001;
  EXPECT_EQ(Message([&] { r.Open(); }), "Error: 80100001 (errore interno del servizio PC/SC)");

  fake.listResult = kSCardSuccess;
  fake.statusResult = 0x8010000A;
  EXPECT_EQ(Message([&] { r.ReadATR(); }), "Error: 8010000A (tempo scaduto)");
  // A failed status query leaves the ATR empty.
  EXPECT_EQ(r.ATR(), "");
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(CNSReaderTest, ReadATR) {
  TCNSReader r(2, &fake);
  r.SetSelectedReader("Lettore B");
  EXPECT_TRUE(r.ReadATR());  // opens first
  EXPECT_EQ(r.ATR(), HexOf(fake.card.atr));
  // ReadATR opened the context on its own, then queried the selected reader's status with timeout
  // 0.
  EXPECT_THAT(fake.calls,
              ElementsAre("EstablishContext 0", "ListReaders 1234 65536", "GetStatusChange 1234 0 [Lettore B] 0"));

  struct Case {
    std::uint64_t state;
    bool present;
  } cases[] = {{0x22, true}, {0x10, false}, {0xA2, false}, {0x80, false}, {0x120, true}};
  for (const auto& c : cases) {
    fake.eventState = c.state;
    EXPECT_EQ(r.ReadATR(), c.present) << c.state;
    EXPECT_EQ(r.ATR().empty(), !c.present) << c.state;
  }
}

TEST_F(CNSReaderTest, AtrIsHexAndClampedToTheRecord) {
  fake.card.atr = {0x3B, 0x8a, 0x01};
  TCNSReader r(1, &fake);
  r.ReadATR();
  EXPECT_EQ(r.ATR(), "3B8A01");
  fake.card.atr.assign(40, 0xAB);
  // The fake reports 40 bytes, but only kMaxAtrSize bytes are kept, each turned into two
  // upper-case hex digits.
  fake.atrLengthReported = 40;
  r.ReadATR();
  std::string want;
  for (size_t i = 0; i < kMaxAtrSize; ++i) want += "AB";
  EXPECT_EQ(r.ATR(), want);
}

TEST_F(CNSReaderTest, EmptySelectedReaderIsPassedAsEmptyName) {
  TCNSReader r(1, &fake);
  r.ReadATR();
  EXPECT_EQ(fake.calls.back(), "GetStatusChange 1234 0 [] 0");
}

TEST_F(CNSReaderTest, ConnectOutcomes) {
  struct Case {
    TSCardResult rc;
    Lines log;
  } cases[] = {{kSCardNoSmartcard, {}},
               {kSCardRemovedCard, {}},
               {0x80100009, {"SMARTCARD#2 connect card error 80100009 (lettore sconosciuto)"}},
               {0x8010000B, {"SMARTCARD#2 connect card error 8010000B (carta in uso da un altro programma)"}}};
  for (const auto& c : cases) {
    fake.connectResult = c.rc;
    TCNSReader r(2, &fake);
    r.SetSelectedReader("Lettore B");
    EXPECT_FALSE(r.ReadCNSSerial());
    EXPECT_FALSE(r.HasCard());
    EXPECT_EQ(Log(), c.log);
    // Having no card makes ReadCNSData fail without a second log line.
    EXPECT_FALSE(r.ReadCNSData());  // stops quietly when there is no card
    EXPECT_EQ(Log(), c.log);
  }
}

TEST_F(CNSReaderTest, SerialThenDataThenDisconnect) {
  TCNSReader r(1, &fake);
  r.SetSelectedReader("Lettore A");
  ASSERT_TRUE(r.ReadCNSSerial());
  EXPECT_EQ(r.CNSSerialNumber(), holder.serial);
  ASSERT_TRUE(r.ReadCNSData());
  EXPECT_EQ(r.DatiPersonali().Lines(), ExpectedPersonal(holder).Lines());
  EXPECT_EQ(r.DatiEKNkaf().Lines(), ExpectedExtended(holder).Lines());
  r.DisconnectCard();
  r.DisconnectCard();  // nothing held any more
  r.Close();
  // One transaction spans all reads. Each file is selected by path (A4 08), then read with B0. The
  // serial is 0x10 bytes. Before each data file a status query checks the card. Personal data is
  // read as 255 + 0x91 = 400 bytes, and extended data at offsets 0, 0xFF and 0x1FE as 255 + 255 +
  // 0xBE = 700 bytes. The second DisconnectCard issues no call.
  EXPECT_THAT(fake.calls, ElementsAre("EstablishContext 0", "ListReaders 1234 65536", "Connect 1234 [Lettore A] 2 3",
                                      "BeginTransaction 5678", "Transmit 5678 2 00A40800041000100300 257",
                                      "Transmit 5678 2 00B0000010 257", "GetStatusChange 1234 0 [Lettore A] 0",
                                      "Transmit 5678 2 00A40800041100110200 257", "Transmit 5678 2 00B00000FF 257",
                                      "Transmit 5678 2 00B000FF91 257", "GetStatusChange 1234 0 [Lettore A] 0",
                                      "Transmit 5678 2 00A4080006D000D100D10100 257", "Transmit 5678 2 00B00000FF 257",
                                      "Transmit 5678 2 00B000FFFF 257", "Transmit 5678 2 00B001FEBE 257",
                                      "EndTransaction 5678 0", "Disconnect 5678 1", "ReleaseContext 1234"));
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(CNSReaderTest, CardReplyErrors) {
  TCNSReader r(1, &fake);
  // A reply of one byte cannot hold a two-byte status word.
  fake.queuedReplies = {{kSCardSuccess, {0x90}, {}}};
  EXPECT_EQ(Message([&] { r.ReadCNSSerial(); }), "Attesi almeno 2 byte di risposta dalla carta.");
  fake.queuedReplies = {{kSCardSuccess, {0x6A, 0x82}, {}}};
  EXPECT_EQ(Message([&] { r.ReadCNSSerial(); }), "SW 6A82: Comando fallito.");
  // The first reply answers the select and the second, failing one answers the read.
  fake.queuedReplies = {{kSCardSuccess, {0x90, 0x00}, {}}, {kSCardSuccess, {0x62, 0x82}, {}}};
  EXPECT_EQ(Message([&] { r.ReadCNSSerial(); }), "SW 6282: Comando fallito.");
  fake.queuedReplies = {{0x80100016, {}, {}}};
  EXPECT_EQ(Message([&] { r.ReadCNSSerial(); }), "Error: 80100016 (nessuna transazione aperta)");
  // only the status bytes: an empty serial
  fake.queuedReplies = {{kSCardSuccess, {0x90, 0x00}, {}}, {kSCardSuccess, {0x90, 0x00}, {}}};
  EXPECT_TRUE(r.ReadCNSSerial());
  EXPECT_EQ(r.CNSSerialNumber(), "");
  // a length the library reports beyond the reply buffer is cut to it
  TBytes big(255, 'S');
  big.push_back(0x90);
  big.push_back(0x00);
  // The library reports 100000 bytes, but the reply is cut to the 257-byte buffer seen in the
  // Transmit calls: 255 data bytes plus the status word.
  fake.queuedReplies = {{kSCardSuccess, {0x90, 0x00}, {}}, {kSCardSuccess, big, 100000}};
  EXPECT_TRUE(r.ReadCNSSerial());
  EXPECT_EQ(r.CNSSerialNumber(), std::string(255, 'S'));
}

TEST_F(CNSReaderTest, BeginTransactionFailureRaises) {
  fake.beginResult = 0x80100068;
  TCNSReader r(1, &fake);
  EXPECT_EQ(Message([&] { r.ReadCNSSerial(); }), "Error: 80100068 (la carta \xE8 stata reimpostata)");
}

// Returns the PC/SC code carried by the exception, or nullopt when nothing is thrown.
TEST_F(CNSReaderTest, ErrorsCarryThePcscResultCode) {
  auto code = [](auto&& action) -> std::optional<std::uint32_t> {
    try {
      action();
    } catch (const ESmartCardException& e) {
      return e.Code();
    }
    return std::nullopt;
  };
  TCNSReader r(1, &fake);
  fake.establishResult = kSCardNoService;
  EXPECT_EQ(code([&] { r.Open(); }), kSCardNoService);
  fake.establishResult = kSCardSuccess;
  fake.statusResult = 0x80100017;
  EXPECT_EQ(code([&] { r.ReadATR(); }), 0x80100017u);
  fake.statusResult = kSCardSuccess;
  // Even a result outside the usual range is carried through unchanged.
  fake.queuedReplies = {{0x1F, {}, {}}};
  EXPECT_EQ(code([&] { r.ReadCNSSerial(); }), 0x1Fu);
  // a card's status word is no PC/SC result
  fake.queuedReplies = {{kSCardSuccess, {0x6A, 0x82}, {}}};
  EXPECT_EQ(code([&] { r.ReadCNSSerial(); }), 0u);
}

TEST_F(CNSReaderTest, OwnersLetGoOfTheHandlesOnEveryPath) {
  {
    TCNSReader r(1, &fake);
    ASSERT_TRUE(r.ReadCNSSerial());
    fake.calls.clear();
  }  // gone while connected: transaction ended, card reset, context released
  // On destruction the order is end the transaction, disconnect with reset, then release the
  // context.
  EXPECT_THAT(fake.calls, ElementsAre("EndTransaction 5678 0", "Disconnect 5678 1", "ReleaseContext 1234"));

  // A transaction that never began is not ended.
  fake.beginResult = 0x80100068;
  TCNSReader r(1, &fake);
  EXPECT_THROW(r.ReadCNSSerial(), ESmartCardException);
  fake.calls.clear();
  r.Close();
  // The card stayed connected after the failed BeginTransaction, so Close disconnects it but
  // issues no EndTransaction.
  EXPECT_THAT(fake.calls, ElementsAre("Disconnect 5678 1", "ReleaseContext 1234"));
  EXPECT_FALSE(r.HasCard());
  EXPECT_FALSE(r.HasContext());

  // A failed release changes nothing for the caller.
  fake.beginResult = kSCardSuccess;
  fake.releaseResult = 0x80100003;
  ASSERT_TRUE(r.ReadCNSSerial());
  // A failing ReleaseContext is swallowed, and the context still counts as gone.
  EXPECT_NO_THROW(r.Close());
  EXPECT_FALSE(r.HasContext());
}

TEST_F(CNSReaderTest, BothDataFilesMissing) {
  fake.card.files.erase(TCnsCardModel::kPersonalPath);
  fake.card.files.erase(TCnsCardModel::kExtendedPath);
  TCNSReader r(1, &fake);
  // Each file is tried even after the other fails, and each failure is logged with its own prefix.
  EXPECT_FALSE(r.ReadCNSData());
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 reading personal data: SW 6A82: Comando fallito.",
                                 "SMARTCARD#1 reading extended personal data: SW 6A82: Comando fallito."));
  EXPECT_EQ(r.DatiPersonali().Count(), 0u);
  EXPECT_EQ(r.DatiEKNkaf().Count(), 0u);
}

TEST_F(CNSReaderTest, FailedStatusQuerySkipsThatReadOnly) {
  TCNSReader r(1, &fake);
  r.ReadCNSSerial();
  fake.statusResult = 0x80100017;
  EXPECT_FALSE(r.ReadCNSData());
  // The status query before each of the two data files fails, so the line is logged twice and
  // neither file is read.
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 Reset card: Error: 80100017 (lettore non disponibile)",
                                 "SMARTCARD#1 Reset card: Error: 80100017 (lettore non disponibile)"));
  fake.statusResult = kSCardSuccess;
  // An event state without bit 0x20 means no card.
  fake.eventState = 0x10;  // the card has gone: nothing read, nothing logged
  EXPECT_FALSE(r.ReadCNSData());
  EXPECT_THAT(Log(), IsEmpty());
}

TEST_F(CNSReaderTest, BadPersonalDataSkipsTheExtendedParser) {
  // Header "000030", then length 02 and value "AB", then "zz", which is not hex; the parse error
  // stops before the extended parser runs.
  fake.card.SetFile(TCnsCardModel::kPersonalPath, "00003002ABzz" + std::string(388, '\0'));
  TCNSReader r(1, &fake);
  EXPECT_FALSE(r.ReadCNSData());
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 parsing personal data: '$zz' is not a valid integer value"));
  EXPECT_EQ(r.DatiPersonali().Lines(), Lines{"ENTE_EMETTITORE=AB"});
  EXPECT_EQ(r.DatiEKNkaf().Count(), 0u);
}

TEST_F(CNSReaderTest, OverlongRepliesStopAtTheBufferEnd) {
  // the second personal-data read answers 250 bytes, the third extended read 255
  TBytes p2(250, 'P'), e3(255, 'E');
  for (TBytes* b : {&p2, &e3}) {
    b->push_back(0x90);
    b->push_back(0x00);
  }
  // Header 0x000191 is 401, and the first length FF covers offsets 8 to 262, so the next length
  // sits at 263. That falls inside p2, because p2 was written from offset 255.
  std::string personal = "000191FF" + std::string(255, 'A') + "90";
  personal.resize(400, 'x');  // overwritten by the overlong reply
  fake.card.SetFile(TCnsCardModel::kPersonalPath, personal);
  const TBytes ok = {0x90, 0x00};
  const TBytes part1(fake.card.files[TCnsCardModel::kPersonalPath].begin(),
                     fake.card.files[TCnsCardModel::kPersonalPath].begin() + 255);
  TBytes r1 = part1;
  r1.push_back(0x90);
  r1.push_back(0x00);
  TBytes zeros(255, 0);
  zeros.push_back(0x90);
  zeros.push_back(0x00);
  // Replies in order: select, two personal reads, select, and three extended reads. p2 answers 250
  // bytes where 145 remain, and e3 answers 255 bytes where 190 remain.
  fake.queuedReplies = {{kSCardSuccess, ok, {}}, {kSCardSuccess, r1, {}},    {kSCardSuccess, p2, {}},
                        {kSCardSuccess, ok, {}}, {kSCardSuccess, zeros, {}}, {kSCardSuccess, zeros, {}},
                        {kSCardSuccess, e3, {}}};
  // p2 lands at 255: its first two bytes are the second length ("PP" is no hex number)
  TCNSReader r(1, &fake);
  EXPECT_FALSE(r.ReadCNSData());
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 parsing personal data: '$PP' is not a valid integer value"));
}

TEST_F(CNSReaderTest, ErrorsFromTheBindingAreSmartCardErrors) {
  // This library name cannot be loaded, so the binding is incomplete. Open raises with the name,
  // ReadATR raises, ReadCNSData logs under "opening:" and returns false, and Close still does not
  // throw.
  const auto missing = LoadPCSCLibrary("libpcsclite-assente.so.1");
  EXPECT_FALSE(PCSCLibraryComplete(*missing));
  TCNSReader r(1, missing.get());
  EXPECT_EQ(Message([&] { r.Open(); }), "Libreria PC/SC non disponibile (libpcsclite-assente.so.1)");
  EXPECT_THROW(r.ReadATR(), ESmartCardException);
  EXPECT_FALSE(r.ReadCNSData());
  EXPECT_THAT(Log(), ElementsAre("SMARTCARD#1 opening: Libreria PC/SC non disponibile "
                                 "(libpcsclite-assente.so.1)"));
  EXPECT_NO_THROW(r.Close());
}

TEST_F(CNSReaderTest, LibraryWithoutTheEntryPoints) {
  // libc loads but lacks the PC/SC entry points, and the error names the first one needed.
  const auto other = LoadPCSCLibrary("libc.so.6");
  EXPECT_FALSE(PCSCLibraryComplete(*other));
  TCNSReader r(2, other.get());
  EXPECT_EQ(Message([&] { r.Open(); }), "Funzione PC/SC non disponibile: SCardEstablishContext");
  EXPECT_NO_THROW(r.Close());
}

TEST_F(CNSReaderTest, SystemLibraryLoads) { EXPECT_TRUE(PCSCLibraryComplete(SystemPCSC())); }

TEST_F(CNSReaderTest, InstalledBindingIsUsedByNewReaders) {
  // SetPCSCBinding returns the binding it replaces; a reader built without a binding uses the
  // current one.
  TPCSCBinding* previous = SetPCSCBinding(&fake);
  {
    TCNSReader r(1);
    r.Open();
    EXPECT_THAT(r.ReaderList(), ElementsAre("Lettore A", "Lettore B"));
  }
  EXPECT_EQ(SetPCSCBinding(previous), &fake);
  EXPECT_EQ(&CurrentPCSC(), &SystemPCSC());
  EXPECT_EQ(fake.calls.back(), "ReleaseContext 1234");  // the destructor lets go of the context
}

}  // namespace
