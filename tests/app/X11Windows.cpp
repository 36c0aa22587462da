/*
 * Asks the X server whether process `pid` has a viewable dialog window, through a display
 * connection of its own that is closed before returning. It looks at the children of the root
 * window and at theirs, matching each window's `_NET_WM_PID` against `pid` and its first
 * `_NET_WM_WINDOW_TYPE` against the dialog type.
 */
#include "X11Windows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>

namespace {

// A 32-bit property of window `w` (the first item), or 0.
unsigned long CardinalProperty(Display* d, Window w, Atom prop, Atom type) {
  Atom actual = None;
  int format = 0;
  unsigned long n = 0, left = 0;
  unsigned char* data = nullptr;
  unsigned long value = 0;
  // Asks for one 32-bit item of type `type`. A missing property, another type or another format
  // leaves `value` at 0. Xlib hands format-32 data back as longs, hence the `unsigned long` read.
  if (XGetWindowProperty(d, w, prop, 0, 1, False, type, &actual, &format, &n, &left, &data) == Success && data &&
      n == 1 && format == 32)
    value = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  return value;
}

}  // namespace

bool ShowsADialog(int64_t pid) {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  const Atom typeAtom = XInternAtom(d, "_NET_WM_WINDOW_TYPE", False);
  const Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  bool found = false;
  // Top-level windows, and one level below them (a window manager reparents its clients).
  std::function<void(Window, int)> visit = [&](Window parent, int depth) {
    Window root = 0, up = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, parent, &root, &up, &kids, &n)) return;
    for (unsigned i = 0; i < n && !found; ++i) {
      XWindowAttributes a{};
      // Windows that cannot be seen are skipped, so a dialog that is hidden but not destroyed is
      // not counted.
      if (!XGetWindowAttributes(d, kids[i], &a) || a.map_state != IsViewable) continue;
      if (CardinalProperty(d, kids[i], pidAtom, XA_CARDINAL) == static_cast<unsigned long>(pid) &&
          CardinalProperty(d, kids[i], typeAtom, XA_ATOM) == dialog)
        found = true;
      else if (depth == 0) visit(kids[i], 1);
    }
    if (kids) XFree(kids);
  };
  visit(DefaultRootWindow(d), 0);
  XCloseDisplay(d);
  return found;
}
