#pragma once
// The desktop back-end of this build: X11 (platform/x11/), or none when it was built with
// -DKORVANE_X11=OFF (NoDesktopBackend.cpp). Each opener returns nullptr, with the reason in
// Italian, when the session offers no such service; CreateKeySender and CreateGlobalHotkeys then
// fall back to the null back-ends, which report that reason once.
#include <memory>
#include <string>

class TKeyPoster;
class TGlobalHotkeys;
class TTS_OSInterface;

// The beginnings of the reasons.
inline constexpr const char* kKeyboardUnavailable = "Emulazione tastiera non disponibile";
inline constexpr const char* kHotkeysUnavailable = "Tasti rapidi dei profili non disponibili";

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason);
// `os` must outlive the hot keys.
std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface& os, std::string& reason);
// False in a build without a desktop back-end (tests that need the real one skip then).
bool HasDesktopBackend();

// Where a mouse button went down, in the screen's pixels, when `event` is a button press as the
// desktop's event loop receives it (Qt's native events on X11: an xcb event); false otherwise.
bool ButtonPressAt(const void* event, int& x, int& y);
