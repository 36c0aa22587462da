// The reader through the real pcsc-lite: pcscd with the vpcd driver, the card emulated on vpcd's
// TCP ports.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "CnsCard.h"
#include "LogLines.h"
#include "VpcdCard.h"
#include "log/UTSLog.h"
#include "pcsc/CNSReader.h"

namespace {

const std::string kReader0 = "Virtual PCD 00 00";
const std::string kReader1 = "Virtual PCD 00 01";

std::vector<std::string> Lines(const TFieldList& l) { return l.Lines(); }

class PcscdTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PCSCLibraryComplete(SystemPCSC())) << "libpcsclite.so.1 non caricata";
    TSCardContext ctx = 0;
    const TSCardResult rc = SystemPCSC().EstablishContext(kSCardScopeUser, ctx);
    ASSERT_EQ(rc, kSCardSuccess) << "pcscd non risponde (avviarlo con scripts/services.sh)";
    SystemPCSC().ReleaseContext(ctx);
    // Another test program may have pulled its card out just before this one started.
    WaitBothSlotsEmpty();
    std::vector<std::string> drop;
    TakeLogLines(drop);
  }

  void TearDown() override { WaitBothSlotsEmpty(); }

  // The cards of a test are gone when it ends; the next test must not find pcscd still taking
  // a new card for the old one, so wait for both slots to read empty and one more pcscd poll.
  static void WaitBothSlotsEmpty() {
    TCNSReader r(0);
    for (const auto& name : {kReader0, kReader1}) {
      r.SetSelectedReader(name);
      EXPECT_TRUE(WaitPresence(r, false)) << name;
    }
    r.Close();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  // Polls the reader (bounded) until the card's presence is `present`.
  static bool WaitPresence(TCNSReader& r, bool present) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      if (r.ReadATR() == present) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }

  static std::vector<std::string> Log() { return TakeLogMessages(); }
};

TEST_F(PcscdTest, ListsBothVirtualReaders) {
  TCNSReader r(0);
  r.Open();
  const auto& list = r.ReaderList();
  EXPECT_NE(std::find(list.begin(), list.end(), kReader0), list.end());
  EXPECT_NE(std::find(list.begin(), list.end(), kReader1), list.end());
  r.Close();
}

TEST_F(PcscdTest, ReadsTheWholeCard) {
  TCnsHolder holder;
  TCnsCardModel model(holder);
  const std::string atr = HexOf(model.atr);
  TVpcdCard card(model);
  ASSERT_TRUE(card.Insert(kVpcdPort));

  TCNSReader r(1);
  r.SetSelectedReader(kReader0);
  r.Open();
  ASSERT_TRUE(WaitPresence(r, true));
  EXPECT_EQ(r.ATR(), atr);
  ASSERT_TRUE(r.ReadCNSSerial());
  EXPECT_EQ(r.CNSSerialNumber(), holder.serial);
  EXPECT_TRUE(r.HasCard());
  ASSERT_TRUE(r.ReadCNSData());
  EXPECT_EQ(Lines(r.DatiPersonali()), Lines(ExpectedPersonal(holder)));
  EXPECT_EQ(Lines(r.DatiEKNkaf()), Lines(ExpectedExtended(holder)));
  r.DisconnectCard();
  EXPECT_FALSE(r.HasCard());
  EXPECT_EQ(Log(), std::vector<std::string>{});

  card.Remove();
  EXPECT_TRUE(WaitPresence(r, false));
  EXPECT_EQ(r.ATR(), "");
  EXPECT_FALSE(r.ReadCNSSerial());  // an empty reader is no error
  EXPECT_EQ(r.CNSSerialNumber(), "");
  r.Close();
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(PcscdTest, TwoCardsInTwoReaders) {
  TCnsHolder a, b;
  b.surname = "BIANCHI";
  b.name = "ANNA";
  b.sex = "F";
  b.fiscalCode = "BNCNNA80A41H501R";
  b.serial = "FEDCBA0987654321";
  TVpcdCard cardA{TCnsCardModel(a)}, cardB{TCnsCardModel(b)};
  ASSERT_TRUE(cardA.Insert(kVpcdPort));
  ASSERT_TRUE(cardB.Insert(kVpcdPort + 1));

  TCNSReader r1(1), r2(2);
  r1.SetSelectedReader(kReader0);
  r2.SetSelectedReader(kReader1);
  ASSERT_TRUE(WaitPresence(r1, true));
  ASSERT_TRUE(WaitPresence(r2, true));
  ASSERT_TRUE(r1.ReadCNSSerial());
  ASSERT_TRUE(r2.ReadCNSSerial());
  EXPECT_EQ(r1.CNSSerialNumber(), a.serial);
  EXPECT_EQ(r2.CNSSerialNumber(), b.serial);
  ASSERT_TRUE(r2.ReadCNSData());
  ASSERT_TRUE(r1.ReadCNSData());
  EXPECT_EQ(Lines(r1.DatiPersonali()), Lines(ExpectedPersonal(a)));
  EXPECT_EQ(Lines(r1.DatiEKNkaf()), Lines(ExpectedExtended(a)));
  EXPECT_EQ(Lines(r2.DatiPersonali()), Lines(ExpectedPersonal(b)));
  EXPECT_EQ(Lines(r2.DatiEKNkaf()), Lines(ExpectedExtended(b)));
  r1.Close();
  r2.Close();
  EXPECT_EQ(Log(), std::vector<std::string>{});
}

TEST_F(PcscdTest, MissingFileIsLoggedAndTheOtherFileStillRead) {
  TCnsHolder holder;
  TCnsCardModel model(holder);
  model.files.erase(TCnsCardModel::kExtendedPath);
  TVpcdCard card(model);
  ASSERT_TRUE(card.Insert(kVpcdPort));
  TCNSReader r(1);
  r.SetSelectedReader(kReader0);
  ASSERT_TRUE(WaitPresence(r, true));
  ASSERT_TRUE(r.ReadCNSSerial());
  EXPECT_TRUE(r.ReadCNSData());
  EXPECT_EQ(Lines(r.DatiPersonali()), Lines(ExpectedPersonal(holder)));
  EXPECT_EQ(r.DatiEKNkaf().Count(), 0u);
  EXPECT_EQ(Log(), std::vector<std::string>{"SMARTCARD#1 reading extended personal data: SW 6A82: Comando fallito."});
  r.Close();
}

TEST_F(PcscdTest, CardPulledOutDuringTheRead) {
  TCnsHolder holder;
  TVpcdCard card{TCnsCardModel(holder)};
  // Pulled out when the extended-data file is selected.
  card.removeOn = [](const TBytes& apdu) { return apdu.size() > 5 && apdu[5] == 0xD0; };
  ASSERT_TRUE(card.Insert(kVpcdPort));
  TCNSReader r(1);
  r.SetSelectedReader(kReader0);
  ASSERT_TRUE(WaitPresence(r, true));
  ASSERT_TRUE(r.ReadCNSSerial());
  EXPECT_TRUE(r.ReadCNSData());
  EXPECT_EQ(Lines(r.DatiPersonali()), Lines(ExpectedPersonal(holder)));
  EXPECT_EQ(r.DatiEKNkaf().Count(), 0u);
  const auto log = Log();
  ASSERT_EQ(log.size(), 1u) << ::testing::PrintToString(log);
  // vpcd reports the lost card as an empty reply
  EXPECT_EQ(log[0].rfind("SMARTCARD#1 reading extended personal data: ", 0), 0u) << log[0];
  r.DisconnectCard();
  EXPECT_TRUE(WaitPresence(r, false));
  EXPECT_FALSE(r.ReadCNSSerial());
  r.Close();
  EXPECT_EQ(Log(), std::vector<std::string>{});
  // Put back in, it reads again. pcscd must first see the empty slot in its own poll (about
  // every 400 ms), else it takes the new card for the old one, which it had marked absent.
  card.Remove();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  card.removeOn = nullptr;
  ASSERT_TRUE(card.Insert(kVpcdPort));
  ASSERT_TRUE(WaitPresence(r, true));
  ASSERT_TRUE(r.ReadCNSSerial());
  EXPECT_TRUE(r.ReadCNSData());
  EXPECT_EQ(Lines(r.DatiEKNkaf()), Lines(ExpectedExtended(holder)));
  r.Close();
}

TEST_F(PcscdTest, ReaderNotInTheList) {
  TCNSReader r(2);
  r.SetSelectedReader("");
  r.Open();
  EXPECT_EQ(std::find(r.ReaderList().begin(), r.ReaderList().end(), ""), r.ReaderList().end());
  EXPECT_FALSE(r.ReadATR());
  EXPECT_EQ(r.ATR(), "");
  r.Close();
}

}  // namespace
