/*
 * RecordingKeySender keeps every key string it is handed, and FakeHotkeys writes installs,
 * registrations and unregistrations into a HotKeyLog that the test owns and reads back.
 * FakeHotkeys also refuses any id the test lists in that log, and lets the test fire the handler
 * with Press. Boxes points the dialog and desktop hooks at lambdas that capture this, so the Boxes
 * object must outlive the span between Install and Uninstall.
 */
#pragma once
// Stand-ins for the desktop: boxes answered and recorded, a key sender that records, hot keys
// that record; and the bounded waits for a state.
#include <QString>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "AppDialogs.h"
#include "Waits.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeySender.h"
#include "os/TSOSInterface.h"

namespace apptest {

using qttest::kWaitBoundMs;
using qttest::WaitForTimeouts;
using qttest::WaitUntil;
using qttest::WaitUntilActive;

class RecordingKeySender : public TKeySender {
 public:
  bool SendKeyString(const std::string& keys, bool, bool) override {
    typed.push_back(keys);
    // An empty string reports failure, so callers see an empty send as not sent.
    return !keys.empty();
  }
  bool IsCapsLockOn() override { return false; }
  std::vector<std::string> typed;
};

struct HotKeyLog {
  int installs = 0;
  std::vector<uint32_t> registered;  // ids
  int unregistered = 0;
  std::vector<uint32_t> refused;  // ids whose combination another program holds
};

class FakeHotkeys : public TGlobalHotkeys {
 public:
  explicit FakeHotkeys(HotKeyLog& log) : log_(log) {}
  void InstallHotKeyHandler() override { ++log_.installs; }
  EventHotKeyRef RegisterGlobalHotKey(uint32_t id, uint32_t, uint32_t) override {
    // A refused id yields nullptr, as a failed registration would, and is left out of registered.
    if (std::find(log_.refused.begin(), log_.refused.end(), id) != log_.refused.end()) return nullptr;
    log_.registered.push_back(id);
    // The handle is the id itself cast to a pointer, so id 0 also yields nullptr.
    return reinterpret_cast<EventHotKeyRef>(static_cast<uintptr_t>(id));
  }
  void UnregisterGlobalHotKey(EventHotKeyRef ref) override {
    // Null handles are not counted.
    if (ref) ++log_.unregistered;
  }
  int ConnectionFd() const override { return -1; }
  void Dispatch() override {}
  void Press(uint32_t id) {
    // Passes any id through, registered or not; nothing happens until a handler is set.
    if (OnGlobalHotKey) OnGlobalHotKey(id);
  }

 private:
  HotKeyLog& log_;
};

// Every box recorded; questions answered with `answer`.
struct Boxes {
  std::vector<std::string> messages;  // OSInterface->MyShowMessage (8-bit)
  std::vector<QString> errors;        // the standard error box
  std::vector<QString> questions;
  TAnswer answer = TAnswer::No;
  bool focused = false;

  void Install() {
    TAppDialogs::ErrorBox = [this](const QString& m) { errors.push_back(m); };
    TAppDialogs::AskYesNoCancel = [this](const QString& q) {
      questions.push_back(q);
      return answer;
    };
    TAppDialogs::AskOkCancel = [this](const QString& q) {
      questions.push_back(q);
      // Cancel stays Cancel; any other configured answer becomes Ok.
      return answer == TAnswer::Cancel ? TAnswer::Cancel : TAnswer::Ok;
    };
    TTS_LinuxInterface::SetDesktopHooks([this](const std::string& m) { messages.push_back(m); },
                                        [this] { return focused; });
  }
  // Static because it only resets the global hooks, so no instance is needed.
  static void Uninstall() {
    TAppDialogs::Reset();
    TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr);
  }
};

}  // namespace apptest
