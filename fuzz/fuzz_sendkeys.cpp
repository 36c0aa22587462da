// Random key syntax through the key sender: it must end, never crash, and release every key it
// pressed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "keyboard/KeyPoster.h"
#include "keyboard/SendKeys.h"
#include "os/TSOSInterface.h"

namespace {

// Counts key-down and key-up events and ignores everything else; EndTyping always reports success
// and caps lock always reads as off, so typing never depends on keyboard state.
class CountingPoster : public TKeyPoster {
 public:
  void BeginTyping() override {}
  void PostKeyboardEvent(const TKeyEvent& e) override { (e.keyUp ? ups : downs)++; }
  void PostPause(int) override {}
  bool EndTyping() override { return true; }
  bool IsCapsLockOn() override { return false; }
  size_t downs = 0, ups = 0;
};

// Every window call succeeds, messages are dropped and the window never has focus, so no input can
// stop the sender on an outside condition.
class QuietOS : public TTS_OSInterface {
 public:
  bool ForceForegroundWindow(uintptr_t) override { return true; }
  bool ActivateWindow(uintptr_t) override { return true; }
  void MyShowMessage(const std::string&) override {}
  std::string GetDataPath() override { return "/tmp/"; }
  bool AmIFocused() override { return false; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  KeyDelay.store(0);
  CountingPoster poster;
  QuietOS os;
  TSendKeys sender(poster, os);
  sender.SendKeyString(std::string(reinterpret_cast<const char*>(data), size), true, false);
  // Only the totals are compared, so a key pressed twice and released twice passes, while any
  // press left unreleased aborts.
  if (poster.downs != poster.ups) std::abort();
  return 0;
}
