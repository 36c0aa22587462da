#pragma once
// The management window brought up as the program does (first show, first start), with the
// boxes, key sender and hot keys of AppFakes.h, in a throw-away home folder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QPlainTextEdit>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "KorvaneApplication.h"
#include "TempHome.h"
#include "UMacMain.h"
#include "UMainKorvane.h"
#include "WhenModal.h"
#include "config/ConfigStore.h"
#include "dialogs/DialogForms.h"
#include "log/UTSLog.h"
#include "tabs/AdvancedTab.h"
#include "tabs/CardTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/LogTab.h"
#include "tabs/OptionsTab.h"

namespace apptest {

using qttest::WhenModal;
using qttest::WhenModalBox;
using qttest::WhenModalOf;

// The program as built: its data and images lie below this folder.
inline std::string BuildAppDir() { return std::string(KORVANE_BINARY_DIR) + "/app/"; }

// Takes a TCP port the system picks, listening on every address, so that no server of the
// program can have it. The socket, or -1 when it could not be set up.
inline int ListenAnywhere(uint16_t& port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof a;
  if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s, 1) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    ::close(s);
    return -1;
  }
  port = ntohs(a.sin_port);
  return s;
}

class WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetAppTerminating(false);
    boxes.Install();
    std::vector<std::string> drop;
    TakeLogLines(drop);
  }

  // The dialogs go after the window and before the boxes are uninstalled: each test meets them as
  // a fresh run of the program does, also when the tests repeat.
  void TearDown() override {
    form.reset();
    FreeDialogForms();
    Boxes::Uninstall();
    SetAppTerminating(false);
  }

  // A configuration file with the defaults, no smart card, changed by `edit`.
  void WriteConfig(const std::function<void(TTSCfg&)>& edit = {}) {
    TTSCfg cfg;
    SetCfgDefaults(cfg);
    cfg.usesmartcard = false;
    if (edit) edit(cfg);
    TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
  }

  // First show and first start of the program in `exeDir`; editing is then enabled (no lock at
  // start). `beforeStart` runs between the first show and the first start.
  void Start(const std::string& exeDir = BuildAppDir(), const std::function<void()>& beforeStart = {}) {
    form = std::make_unique<TfrmMacMain>(exeDir);
    keys = std::make_shared<RecordingKeySender>();
    form->keySender = keys;
    form->hotkeys = std::make_unique<FakeHotkeys>(hk);
    form->FormShow();
    w = FrmMainKorvane;
    ASSERT_NE(w, nullptr);
    if (beforeStart) beforeStart();
    WaitStarted();
  }

  void WaitStarted() {
    ASSERT_TRUE(WaitUntil([this] { return w->Started(); }));
  }

  std::string Log() {
    w->refreshLog();
    return w->logTab()->logEdit->toPlainText().toStdString();
  }

  TempHome home;
  Boxes boxes;
  HotKeyLog hk;
  std::shared_ptr<RecordingKeySender> keys;
  std::unique_ptr<TfrmMacMain> form;
  TFrmMainKorvane* w = nullptr;
};

}  // namespace apptest
