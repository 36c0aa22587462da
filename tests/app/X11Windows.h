#pragma once
// What a program shows on the X display, seen from outside (kept apart from Qt's headers, with
// which Xlib's macros clash).
#include <cstdint>

// True when process `pid` has a dialog window (a message box) mapped on $DISPLAY.
bool ShowsADialog(int64_t pid);
