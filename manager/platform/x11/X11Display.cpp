#include "platform/x11/X11Display.h"

#include <cstdlib>

namespace {
// Innermost trap; traps nest on the main thread only.
TXErrorTrap* gTrap = nullptr;
}  // namespace

Display* OpenX11Display(const std::string& unavailable, std::string& reason) {
  const char* name = std::getenv("DISPLAY");
  if (!name || !*name) {
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    reason = unavailable + ": serve una sessione X11";
    reason += (wayland && *wayland) ? " (sessione Wayland senza DISPLAY)" : " (DISPLAY non impostato)";
    return nullptr;
  }
  Display* dpy = XOpenDisplay(name);
  if (!dpy) {
    reason = unavailable + ": impossibile aprire il display X11 \"" + name + "\"";
  }
  return dpy;
}

TXErrorTrap::TXErrorTrap(Display* dpy) : dpy_(dpy), outer_(gTrap) {
  XSync(dpy_, False);
  gTrap = this;
  previous_ = XSetErrorHandler(&TXErrorTrap::Handler);
}

TXErrorTrap::~TXErrorTrap() {
  XSync(dpy_, False);
  XSetErrorHandler(previous_);
  gTrap = outer_;
}

bool TXErrorTrap::Sync() {
  XSync(dpy_, False);
  const bool ok = !failed_;
  failed_ = false;
  return ok;
}

int TXErrorTrap::Handler(Display* dpy, XErrorEvent* ev) {
  // Errors of another connection go to the trap that watches it, if any; none is fatal here.
  for (TXErrorTrap* t = gTrap; t; t = t->outer_) {
    if (t->dpy_ == dpy) {
      t->lastError_ = ev->error_code;
      t->failed_ = true;
      return 0;
    }
  }
  return 0;
}
