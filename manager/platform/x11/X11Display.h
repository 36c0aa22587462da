#pragma once
// Opening a connection of our own to the X11 display of $DISPLAY, with the reason in Italian
// when there is none, and a scoped trap for the X errors of that connection.
#include <X11/Xlib.h>

#include <string>

// nullptr when no display can be opened; `reason` then says why ("serve una sessione X11 ...").
// `unavailable` begins the message, e.g. "Emulazione tastiera non disponibile".
Display* OpenX11Display(const std::string& unavailable, std::string& reason);

// While it lives, X errors of `dpy` are recorded instead of ending the program (Xlib's default).
// Sync() waits for the server and tells whether an error came in since the last Sync.
class TXErrorTrap {
 public:
  explicit TXErrorTrap(Display* dpy);
  ~TXErrorTrap();
  TXErrorTrap(const TXErrorTrap&) = delete;
  TXErrorTrap& operator=(const TXErrorTrap&) = delete;

  bool Sync();
  int LastError() const { return lastError_; }

 private:
  static int Handler(Display* dpy, XErrorEvent* ev);

  Display* dpy_;
  XErrorHandler previous_;
  TXErrorTrap* outer_;
  int lastError_ = 0;
  bool failed_ = false;
};
