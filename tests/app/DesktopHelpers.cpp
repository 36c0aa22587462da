/*
 * Helpers for tests that need an X11 desktop. StartTrayer and StartWindowManager launch a tray and
 * an openbox window manager as child processes, and return null when the tool or the display is
 * missing so a test can skip. XDisplay holds one Xlib connection for reading window properties,
 * stacking, focus and geometry, and for sending the client messages a window manager acts on. Most
 * queries read through Property, which syncs first so that earlier requests have taken effect.
 * StartWindowManager uses an XDisplay to check that the manager has announced itself and also
 * manages a freshly mapped window.
 */
#include "DesktopHelpers.h"

#include <QStandardPaths>
#include <QSystemTrayIcon>
#include <algorithm>

#include "AppFakes.h"

// Last: Xlib's macros (None, Status, ...) would break the Qt headers.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace apptest {

namespace {
// Turns the stored void* handle back into an Xlib Display.
Display* D(void* d) { return static_cast<Display*>(d); }
// Returning here drops the error, whereas Xlib's default handler would end the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The child of the root that holds `w`: the window manager's frame around it, or `w` itself when
// it has none; 0 when the window is gone.
Window TopLevelOf(Display* d, Window w) {
  // Walks up one parent at a time. For a client window w inside frame f whose parent is the root:
  // the first pass sets w to f, and the second sees the root and returns f.
  const Window root = DefaultRootWindow(d);
  for (;;) {
    Window r = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &r, &parent, &kids, &n)) return 0;
    if (kids) XFree(kids);
    if (parent == root || parent == 0) return w;
    w = parent;
  }
}
}  // namespace

std::unique_ptr<QProcess> StartTrayer() {
  // Without the trayer program or a DISPLAY there is nothing to start, so the caller gets null.
  if (QStandardPaths::findExecutable("trayer").isEmpty() || qgetenv("DISPLAY").isEmpty()) return nullptr;
  auto trayer = std::make_unique<QProcess>();
  trayer->start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "24"});
  if (!trayer->waitForStarted(qttest::kWaitBoundMs)) return nullptr;
  // Waits until Qt itself sees a tray. Only then can a tray icon be shown.
  if (!WaitUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); })) return nullptr;
  return trayer;
}

void StopTrayer(std::unique_ptr<QProcess>& trayer) {
  if (!trayer) return;
  // Kills the tray outright rather than asking it to quit, then waits a bounded time.
  trayer->kill();
  trayer->waitForFinished(qttest::kWaitBoundMs);
  trayer.reset();
}

std::unique_ptr<QProcess> StartWindowManager() {
  if (QStandardPaths::findExecutable("openbox").isEmpty() || qgetenv("DISPLAY").isEmpty()) return nullptr;
  XDisplay x;
  // If another manager already runs, none is started, so one display never gets two managers.
  if (!x.Open() || x.WindowManagerRunning()) return nullptr;
  auto wm = std::make_unique<QProcess>();
  // Sends openbox's error output to the test's own output.
  wm->setProcessChannelMode(QProcess::ForwardedErrorChannel);
  wm->start("openbox", {"--sm-disable"});
  if (!wm->waitForStarted(qttest::kWaitBoundMs)) return nullptr;
  // Up, and past its start: a window mapped now is managed. (A window mapped while it starts up
  // may be left alone for good: a fresh one is tried until one is managed.)
  if (!WaitUntil([&x] { return x.WindowManagerRunning(); })) {
    StopWindowManager(wm);
    return nullptr;
  }
  bool managing = false;
  // Up to 20 probes, each given a twentieth of the wait bound, so all of them together take about
  // one bound. Each probe is destroyed before the next is tried.
  for (int attempt = 0; attempt < 20 && !managing; ++attempt) {
    const XDisplay::WindowId probe = x.MapOwnWindow("sonda");
    managing = WaitUntil(
        [&] {
          const std::vector<XDisplay::WindowId> managed = x.ManagedStacking();
          return std::find(managed.begin(), managed.end(), probe) != managed.end();
        },
        qttest::kWaitBoundMs / 20);
    x.DestroyOwnWindow(probe);
  }
  // StopWindowManager resets wm, so a manager that never managed a window is returned as null.
  if (!managing) StopWindowManager(wm);
  return wm;
}

void StopWindowManager(std::unique_ptr<QProcess>& wm) {
  if (!wm) return;
  // Asks politely first and kills only if the manager has not finished within the bound.
  wm->terminate();
  if (!wm->waitForFinished(qttest::kWaitBoundMs)) {
    wm->kill();
    wm->waitForFinished(qttest::kWaitBoundMs);
  }
  wm.reset();
}

// XOpenDisplay(nullptr) connects to the display named by DISPLAY and leaves d_ null on failure.
XDisplay::XDisplay() : d_(XOpenDisplay(nullptr)) {}

XDisplay::~XDisplay() {
  if (d_) XCloseDisplay(D(d_));
}

std::string XDisplay::Utf8Property(WindowId w, const char* name) const {
  std::vector<unsigned char> bytes = Property(w, name, XInternAtom(D(d_), "UTF8_STRING", False));
  return std::string(bytes.begin(), bytes.end());
}

std::vector<unsigned long> XDisplay::Cardinals(WindowId w, const char* name) const {
  std::vector<unsigned char> bytes = Property(w, name, XA_CARDINAL);
  // Property widens 32-bit items to longs. For example, four cardinals on a 64-bit build are 32
  // bytes, which gives four values.
  std::vector<unsigned long> values(bytes.size() / sizeof(unsigned long));
  std::copy_n(bytes.begin(), values.size() * sizeof(unsigned long), reinterpret_cast<unsigned char*>(values.data()));
  return values;
}

bool XDisplay::Viewable(WindowId w) const {
  XWindowAttributes a{};
  return d_ && XGetWindowAttributes(D(d_), w, &a) && a.map_state == IsViewable;
}

int XDisplay::Width(WindowId w) const {
  XWindowAttributes a{};
  return d_ && XGetWindowAttributes(D(d_), w, &a) ? a.width : 0;
}

std::pair<int, int> XDisplay::ScreenPosition(WindowId w) const {
  int x = 0, y = 0;
  Window child = 0;
  // Maps the window's origin to root coordinates; the result stays (0, 0) without a display.
  if (d_) XTranslateCoordinates(D(d_), w, DefaultRootWindow(D(d_)), 0, 0, &x, &y, &child);
  return {x, y};
}

std::vector<XDisplay::WindowId> XDisplay::WindowsOf(long pid) const {
  std::vector<WindowId> found;
  if (d_) Collect(DefaultRootWindow(D(d_)), pid, found, 0);
  return found;
}

int XDisplay::StackIndex(WindowId w) const {
  if (!d_) return -1;
  Display* d = D(d_);
  const Window root = DefaultRootWindow(d);
  // Compares the top-level frame, because a reparenting manager makes frames, not clients, the
  // root's children.
  const Window top = TopLevelOf(d, w);
  if (top == 0) return -1;
  Window r = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return -1;
  int index = -1;
  // XQueryTree lists the children bottom-most first, so a larger index means higher in the stack.
  for (unsigned i = 0; i < n; ++i)
    if (kids[i] == top) index = static_cast<int>(i);
  if (kids) XFree(kids);
  return index;
}

bool XDisplay::ShowsADialog(long pid) const {
  if (!d_) return false;
  const Atom dialog = XInternAtom(D(d_), "_NET_WM_WINDOW_TYPE_DIALOG", False);
  for (WindowId w : WindowsOf(pid)) {
    const std::vector<unsigned char> type = Property(w, "_NET_WM_WINDOW_TYPE", XA_ATOM);
    // Only the first atom of the window type is compared, and only windows that are currently
    // viewable count.
    if (Viewable(w) && type.size() >= sizeof(long) && *reinterpret_cast<const unsigned long*>(type.data()) == dialog)
      return true;
  }
  return false;
}

bool XDisplay::WindowManagerRunning() const {
  if (!d_) return false;
  const std::vector<unsigned char> check = Property(DefaultRootWindow(D(d_)), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW);
  if (check.size() < sizeof(unsigned long)) return false;
  // A manager that died leaves the property behind; its check window goes with it (asking a
  // window that is gone is an X error, which must not end the test).
  auto* previous = XSetErrorHandler(IgnoreXError);
  const bool alive =
      Property(*reinterpret_cast<const unsigned long*>(check.data()), "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() >=
      sizeof(unsigned long);
  XSync(D(d_), False);
  XSetErrorHandler(previous);
  return alive;
}

XDisplay::WindowId XDisplay::MapOwnWindow(const char* title) {
  if (!d_) return 0;
  Display* d = D(d_);
  // A 400x300 white window at (40, 40) on the root, with no border.
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 40, 40, 400, 300, 0, 0, 0xFFFFFF);
  XStoreName(d, w, title);
  XWMHints hints{};
  // Setting the input hint tells the manager that this window accepts focus.
  hints.flags = InputHint;
  hints.input = True;
  XSetWMHints(d, w, &hints);
  XMapWindow(d, w);
  XSync(d, False);
  return w;
}

void XDisplay::DestroyOwnWindow(WindowId w) {
  if (!d_ || !w) return;
  XDestroyWindow(D(d_), w);
  XSync(D(d_), False);
}

void XDisplay::Activate(WindowId w) {
  if (!d_) return;
  Display* d = D(d_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // from the user (a pager): the window manager does not refuse it
  // Sent to the root with the substructure masks, so the window manager receives it.
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
}

void XDisplay::Iconify(WindowId w) {
  if (!d_) return;
  XIconifyWindow(D(d_), w, DefaultScreen(D(d_)));
  XSync(D(d_), False);
}

XDisplay::WindowId XDisplay::FocusWindow() const {
  if (!d_) return 0;
  Window w = 0;
  int revert = 0;
  XGetInputFocus(D(d_), &w, &revert);
  return w;
}

// Shows that the manager has handled a request sent now by toggling skip-pager and waiting for
// _NET_WM_STATE to change. Each call leaves the state flipped.
bool XDisplay::WindowManagerRoundTrip(WindowId own) {
  if (!d_) return false;
  Display* d = D(d_);
  const Atom skipPager = XInternAtom(d, "_NET_WM_STATE_SKIP_PAGER", False);
  auto skips = [&] {
    const std::vector<unsigned char> bytes = Property(own, "_NET_WM_STATE", XA_ATOM);
    // Property returns 32-bit atoms as longs, so the bytes are read as an array of unsigned long.
    const auto* atoms = reinterpret_cast<const unsigned long*>(bytes.data());
    return std::find(atoms, atoms + bytes.size() / sizeof(unsigned long), skipPager) !=
           atoms + bytes.size() / sizeof(unsigned long);
  };
  const bool before = skips();
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = own;
  e.xclient.message_type = XInternAtom(d, "_NET_WM_STATE", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2;  // toggle
  e.xclient.data.l[1] = static_cast<long>(skipPager);
  e.xclient.data.l[3] = 1;  // from an application
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  return WaitUntil([&] { return skips() != before; });
}

std::vector<XDisplay::WindowId> XDisplay::ManagedStacking() const {
  std::vector<WindowId> out;
  if (!d_) return out;
  // The manager's managed client windows (not frames), bottom to top.
  const std::vector<unsigned char> bytes = Property(DefaultRootWindow(D(d_)), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
  out.resize(bytes.size() / sizeof(unsigned long));
  std::copy_n(bytes.begin(), out.size() * sizeof(unsigned long), reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

bool XDisplay::WindowManagerCaughtUp() {
  if (!d_ || !WindowManagerRunning()) return false;
  Display* d = D(d_);
  // An unmapped 10x10 probe. The manager answers _NET_REQUEST_FRAME_EXTENTS by setting four
  // cardinals, which shows it has worked through the requests queued before this one.
  const Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = probe;
  e.xclient.message_type = XInternAtom(d, "_NET_REQUEST_FRAME_EXTENTS", False);
  e.xclient.format = 32;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XSync(d, False);
  const bool answered = WaitUntil([&] { return Cardinals(probe, "_NET_FRAME_EXTENTS").size() == 4; });
  XDestroyWindow(d, probe);
  XSync(d, False);
  return answered;
}

XDisplay::Rect XDisplay::OnScreen(WindowId w) const {
  Rect r;
  if (!d_) return r;
  Display* d = D(d_);
  const Window top = TopLevelOf(d, w);
  if (top == 0) return r;
  XWindowAttributes a{};
  if (!XGetWindowAttributes(d, top, &a)) return r;
  // Position and size are the frame's, including both borders. A width of 400 with a border of 1
  // gives 402.
  return {a.x, a.y, a.width + 2 * a.border_width, a.height + 2 * a.border_width};
}

std::vector<unsigned char> XDisplay::Property(WindowId w, const char* name, unsigned long type) const {
  std::vector<unsigned char> out;
  if (!d_) return out;
  Display* d = D(d_);
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Syncs before reading, so the read reflects all requests sent so far.
  XSync(d, False);
  // Reads up to 1<<24 items of the given type. A property that is absent or of another type yields
  // no items, so the result is empty.
  if (XGetWindowProperty(d, w, XInternAtom(d, name, False), 0, 1 << 24, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data) {
    // Xlib hands 32-bit items over as longs.
    const size_t unit = format == 32 ? sizeof(long) : static_cast<size_t>(format / 8);
    out.assign(data, data + count * unit);
  }
  if (data) XFree(data);
  return out;
}

void XDisplay::Collect(WindowId w, long pid, std::vector<WindowId>& found, int depth) const {
  Window r = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(D(d_), w, &r, &parent, &kids, &n)) return;
  for (unsigned i = 0; i < n; ++i) {
    // A child whose _NET_WM_PID matches is taken without looking inside it. Other children are
    // searched down to depth 2, which reaches clients inside manager frames.
    const std::vector<unsigned long> p = Cardinals(kids[i], "_NET_WM_PID");
    if (!p.empty() && static_cast<long>(p[0]) == pid) found.push_back(kids[i]);
    else if (depth < 2) Collect(kids[i], pid, found, depth + 1);  // inside a frame
  }
  if (kids) XFree(kids);
}

}  // namespace apptest
