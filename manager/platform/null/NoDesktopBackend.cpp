// A build without a desktop back-end: nothing is typed and no hot key is grabbed, and the
// program says so once for each, as in a session without X11.
#include "platform/DesktopBackend.h"

#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeyPoster.h"

namespace {
constexpr const char* kBuiltWithout = ": programma compilato senza il supporto X11";
}  // namespace

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason) {
  reason = std::string(kKeyboardUnavailable) + kBuiltWithout;
  return nullptr;
}

std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface&, std::string& reason) {
  reason = std::string(kHotkeysUnavailable) + kBuiltWithout;
  return nullptr;
}

bool HasDesktopBackend() { return false; }

bool ButtonPressAt(const void*, TButtonPress&) { return false; }

bool AskFrameExtents(void*, unsigned long, int, TFrameExtents&) { return false; }
