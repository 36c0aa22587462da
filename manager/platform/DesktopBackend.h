#pragma once
// The desktop back-end of this build and the factory of the key sender and the hot keys: X11
// (platform/x11/), or none when it was built with -DKORVANE_X11=OFF (platform/null/). The
// back-ends implement the interfaces of keyboard/ and hotkeys/; those folders never include this one.
#include <memory>
#include <string>

class TKeyPoster;
class TKeySender;
class TGlobalHotkeys;
class TTS_OSInterface;

// The key sender of this desktop: XTest on the X11 display of $DISPLAY, or, without one (or in a
// build without X11), a sender that types nothing and reports the reason once (log and message
// box).
std::unique_ptr<TKeySender> CreateKeySender(TTS_OSInterface& os);

// Hot keys on the X11 display of $DISPLAY; without one (or in a build without X11), an object
// that registers nothing and reports the reason once (log and message box). `os` must outlive
// the object.
std::unique_ptr<TGlobalHotkeys> CreateGlobalHotkeys(TTS_OSInterface& os);

// False in a build without a desktop back-end (tests that need the real one skip then).
bool HasDesktopBackend();

// A mouse button going down: where, in the screen's pixels, and when, in the display server's
// milliseconds. The server may hand one press over more than once (once per input device that
// reports it); each copy carries the same time.
struct TButtonPress {
  int x = 0, y = 0;
  unsigned long time = 0;
};
// The press, when `event` is a button press as the desktop's event loop receives it (Qt's native
// events on X11: an xcb event); false otherwise.
bool ButtonPressAt(const void* event, TButtonPress& press);

// The frame a window manager puts around a top-level window: its border widths in the screen's
// pixels.
struct TFrameExtents {
  int left = 0, right = 0, top = 0, bottom = 0;
};

// Asks the window manager which frame it will put around top-level window `window` (an X window
// id) of the desktop connection `connection` (the toolkit's own: an xcb connection on X11), also
// while the window is not on screen, and waits for the answer at most `waitMs`. False without a
// window manager that answers such a question, or when no answer came in time.
bool AskFrameExtents(void* connection, unsigned long window, int waitMs, TFrameExtents& frame);

// What each back-end provides to the factory. Each opener returns nullptr, with the reason in
// Italian, when the session offers no such service; the factory then falls back to the null
// back-ends, which report that reason once.

// The beginnings of the reasons.
inline constexpr const char* kKeyboardUnavailable = "Emulazione tastiera non disponibile";
inline constexpr const char* kHotkeysUnavailable = "Tasti rapidi dei profili non disponibili";

std::unique_ptr<TKeyPoster> OpenDesktopKeyPoster(std::string& reason);
// `os` must outlive the hot keys.
std::unique_ptr<TGlobalHotkeys> OpenDesktopHotkeys(TTS_OSInterface& os, std::string& reason);
