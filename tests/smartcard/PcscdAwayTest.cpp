// The manager's poll while pcscd is away and when it comes back. pcsc-lite takes its socket path
// once per process, so this process reaches pcscd through a link of its own: pointed nowhere
// first, then at the machine's pcscd, as if the service had been started.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "LogLines.h"
#include "TempHome.h"
#include "core/TSManager.h"
#include "outputs/TSHttpServer.h"

namespace fs = std::filesystem;

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const fs::path kPcscdSocket = "/run/pcscd/pcscd.comm";
const fs::path kLinkFolder = fs::temp_directory_path() / ("korvane-pcscd-away-" + std::to_string(::getpid()));
const fs::path kLink = kLinkFolder / "pcscd.comm";

void PointLinkAt(const fs::path& target) {
  const fs::path next = kLinkFolder / "pcscd.comm.new";
  fs::remove(next);
  fs::create_symlink(target, next);
  fs::rename(next, kLink);
}

struct LinkedSocket : ::testing::Environment {
  void SetUp() override {
    fs::create_directories(kLinkFolder);
    PointLinkAt(kLinkFolder / "nessuno");
    setenv("PCSCLITE_CSOCK_NAME", kLink.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(kLinkFolder); }
};
const auto* const env = ::testing::AddGlobalTestEnvironment(new LinkedSocket);

TEST(PcscdAwayTest, LoggedOnceWhileAwayAndOnceWhenBack) {
  ASSERT_TRUE(fs::exists(kPcscdSocket)) << "pcscd non in esecuzione (scripts/services.sh)";
  TempHome home;
  TakeLogMessages();
  TTSManager mgr;
  mgr.Cfg.usesmartcard = true;
  mgr.Cfg.selectedreader = "Virtual PCD 00 00";
  mgr.Cfg.selectedreaderNFC = "Virtual PCD 00 01";
  mgr.Start();

  for (int i = 0; i < 25; ++i) mgr.TimerCns();  // five seconds of polls
  EXPECT_THAT(TakeLogMessages(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
  EXPECT_FALSE(mgr.ChipCardReaderOk());
  EXPECT_THAT(mgr.HttpServer().GetStatusReaders(), HasSubstr("SMARTCARD#1: ERROR\r\nSMARTCARD#2: ERROR"));

  PointLinkAt(kPcscdSocket);
  for (int i = 0; i < 5; ++i) mgr.TimerCns();
  EXPECT_THAT(TakeLogMessages(), ElementsAre("SmartCard: PC/SC di nuovo disponibile"));
  EXPECT_TRUE(mgr.ChipCardReaderOk());
  EXPECT_TRUE(mgr.NFCCardReaderOk());
  EXPECT_THAT(mgr.HttpServer().GetStatusReaders(), HasSubstr("SMARTCARD#1: OK\r\nSMARTCARD#2: OK"));

  PointLinkAt(kLinkFolder / "nessuno");
  for (int i = 0; i < 5; ++i) mgr.TimerCns();
  EXPECT_THAT(TakeLogMessages(), ElementsAre("SmartCard: Error: 8010001D (servizio pcscd non in esecuzione)"));
  EXPECT_FALSE(mgr.ChipCardReaderOk());
  mgr.Stop();
  EXPECT_THAT(TakeLogMessages(), IsEmpty());
}

}  // namespace
