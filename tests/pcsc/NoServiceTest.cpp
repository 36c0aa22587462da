// Without pcscd every poll fails with the PC/SC "no service" code: pointed at a socket that does
// not exist, this process's pcsc-lite finds no pcscd.
#include <gtest/gtest.h>

#include <cstdlib>

#include "log/UTSLog.h"
#include "pcsc/CNSReader.h"

namespace {

struct NoPcscd : ::testing::Environment {
  void SetUp() override { setenv("PCSCLITE_CSOCK_NAME", "/nonexistent/korvane-pcscd.comm", 1); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new NoPcscd);

TEST(NoPcscdTest, EveryCallFailsWithNoService) {
  TCNSReader r(1);
  r.SetSelectedReader("Virtual PCD 00 00");
  try {
    r.Open();
    FAIL() << "Open without pcscd";
  } catch (const ESmartCardException& e) {
    EXPECT_STREQ(e.what(), "Error: 8010001D (servizio pcscd non in esecuzione)");
  }
  EXPECT_FALSE(r.HasContext());
  EXPECT_THROW(r.ReadATR(), ESmartCardException);
  EXPECT_THROW(r.ReadCNSSerial(), ESmartCardException);
  std::vector<std::string> drop;
  TakeLogLines(drop);
  EXPECT_FALSE(r.ReadCNSData());
  std::vector<std::string> lines;
  TakeLogLines(lines);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "SMARTCARD#1 opening: Error: 8010001D (servizio pcscd non in esecuzione)");
  EXPECT_NO_THROW(r.Close());
}

}  // namespace
