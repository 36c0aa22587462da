/*
 * Supports the tests on the real display. Layouts are saved, set and restored by running setxkbmap
 * through the shell. Keys are pressed as a user would, through XTest fake events from a second
 * connection that TXPresser keeps for its whole life, so its requests stay in order. Xkb queries
 * report locked modifiers, indicators and free key codes. An openbox process is spawned and probed
 * until it frames new windows. Every other helper opens and closes a Display connection of its
 * own, and the XSync calls make the server act before a call returns.
 */
#include "XTestSupport.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <thread>

#include "platform/x11/KeysymUnicode.h"

// Passed to posix_spawnp so that openbox inherits the test's environment, DISPLAY among it.
extern char** environ;

namespace {

// Collects the command's standard output in 256-byte reads; if popen fails the result is empty.
std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

// Single quotes keep a value such as "us,it" or an option list one shell word.
std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

// Parses lines such as "layout:     us": the key is the text before the colon, the value the rest
// with leading spaces dropped. saved_ holds only when a layout was read, so with no server or no
// setxkbmap the guard neither changes nor restores anything.
TLayoutGuard::TLayoutGuard() {
  std::istringstream in(Run("setxkbmap -query 2>/dev/null"));
  std::string line;
  while (std::getline(in, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (key == "rules") rules_ = value;
    if (key == "model") model_ = value;
    if (key == "layout") layout_ = value;
    if (key == "variant") variant_ = value;
    if (key == "options") options_ = value;
  }
  saved_ = !layout_.empty();
}

TLayoutGuard::~TLayoutGuard() {
  if (!saved_) return;
  std::string cmd = "setxkbmap";
  if (!rules_.empty()) cmd += " -rules " + Quote(rules_);
  if (!model_.empty()) cmd += " -model " + Quote(model_);
  cmd += " -layout " + Quote(layout_);
  cmd += " -variant " + Quote(variant_);
  // setxkbmap adds each -option to the current ones, so the empty option first clears whatever Set
  // added.
  cmd += " -option ''";
  if (!options_.empty()) cmd += " -option " + Quote(options_);
  (void)!std::system(cmd.c_str());
}

// Refuses when nothing was saved, so the layout is never changed without a way back; clearing the
// variant keeps an old variant from combining with the new layout.
bool TLayoutGuard::Set(const std::string& layout, const std::string& options) {
  std::string cmd = "setxkbmap -layout " + Quote(layout) + " -variant ''";
  if (!options.empty()) cmd += " -option '' -option " + Quote(options);
  return saved_ && std::system(cmd.c_str()) == 0;
}

namespace {

bool grabRefused = false;

int NoteRefusal(Display*, XErrorEvent* e) {
  // BadAccess is the error X returns for a grab that another client already holds.
  if (e->error_code == BadAccess) grabRefused = true;
  return 0;
}

}  // namespace

bool KeyGrabbed(KeySym ks, unsigned mods) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const KeyCode kc = XKeysymToKeycode(dpy, ks);
  const Window root = DefaultRootWindow(dpy);
  // Flushes earlier errors before the handler is swapped, and the second XSync forces the grab's
  // own error to arrive while it is installed. A grab that succeeded is released again. A keysym
  // with no key code (kc 0) reports false.
  XSync(dpy, False);
  grabRefused = false;
  auto* previous = XSetErrorHandler(NoteRefusal);
  XGrabKey(dpy, kc, mods, root, False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  if (!grabRefused) {
    XUngrabKey(dpy, kc, mods, root);
    XSync(dpy, False);
  }
  XSetErrorHandler(previous);
  XCloseDisplay(dpy);
  return kc != 0 && grabRefused;
}

TXPresser::TXPresser() : dpy_(XOpenDisplay(nullptr)) {}

TXPresser::~TXPresser() {
  if (dpy_) XCloseDisplay(dpy_);
}

void TXPresser::Down(KeySym ks) {
  XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, ks), True, CurrentTime);
  XSync(dpy_, False);
}

void TXPresser::Up(KeySym ks) {
  XTestFakeKeyEvent(dpy_, XKeysymToKeycode(dpy_, ks), False, CurrentTime);
  XSync(dpy_, False);
}

void TXPresser::Chord(const std::vector<KeySym>& keys) {
  for (KeySym ks : keys) Down(ks);
  for (auto it = keys.rbegin(); it != keys.rend(); ++it) Up(*it);
}

bool TXPresser::LockOn(unsigned mask) {
  XkbStateRec state{};
  XkbGetState(dpy_, XkbUseCoreKbd, &state);
  // Only locked modifiers count, so a Shift merely held down does not read as a lock.
  return state.locked_mods & mask;
}

// The real modifier mask the keymap binds to Num Lock, as opposed to a fixed constant.
unsigned TXPresser::NumLockMask() { return XkbKeysymToModifiers(dpy_, XK_Num_Lock); }

void TXPresser::Focus(Window w) {
  XSetInputFocus(dpy_, w, RevertToPointerRoot, CurrentTime);
  XSync(dpy_, False);
}

void TXPresser::SetLock(KeySym lockKey, unsigned mask, bool on) {
  // A single press and release toggles the lock, and it is sent only when the state differs, so
  // asking twice for the same state presses nothing the second time.
  if (LockOn(mask) != on) Chord({lockKey});
}

void TXPresser::LockGroup(unsigned group) {
  XkbLockGroup(dpy_, XkbUseCoreKbd, group);
  XSync(dpy_, False);
}

bool TXPresser::IndicatorOn(const char* name) {
  Bool on = False;
  int index = 0;
  // False both when no indicator has that name and when it is unlit.
  return XkbGetNamedIndicator(dpy_, XInternAtom(dpy_, name, False), &index, &on, nullptr, nullptr) && on;
}

int SpareKeyCodes() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return 0;
  int spare = 0;
  if (XkbDescPtr xkb = XkbGetMap(dpy, XkbKeySymsMask | XkbModifierMapMask | XkbVirtualModMapMask, XkbUseCoreKbd)) {
    for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
      // A code counts as spare only with no symbol groups and no real or virtual modifier bound to
      // it.
      spare += XkbKeyNumGroups(xkb, kc) == 0 && xkb->map->modmap[kc] == 0 && xkb->server->vmodmap[kc] == 0;
    }
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(dpy);
  return spare;
}

// For example "a{b}+" becomes "a{{}b{}}{+}": each brace is wrapped in braces, and + ^ % ( ) ~ are
// braced singly.
std::string KeysFor(const std::string& text) {
  std::string keys;
  for (char c : text) {
    if (c == '{') {
      keys += "{{}";
    } else if (c == '}') {
      keys += "{}}";
    } else if (std::string("+^%()~").find(c) != std::string::npos) {
      keys += std::string("{") + c + "}";
    } else {
      keys += c;
    }
  }
  return keys;
}

std::string CharactersTheKeymapLacks() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return {};
  std::string lacking;
  for (int b = 0x21; b <= 0xFF; ++b) {
    // Bytes the code page leaves undefined, and the invisible no-break space and soft hyphen.
    if (b == 0x7F || b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D || b == 0xA0 || b == 0xAD) continue;
    const char c = static_cast<char>(b);
    bool held = false;
    // A byte is held if any keysym for its Unicode character has a key code; starting at 0x21
    // leaves the space out.
    for (KeySym ks : KeysymsForUnicode(AnsiCharToUnicode(c))) held = held || XKeysymToKeycode(dpy, ks) != 0;
    if (!held) lacking += c;
  }
  XCloseDisplay(dpy);
  return lacking;
}

namespace {

// Polls `done` every few milliseconds until it holds, at most `boundMs`.
template <class F>
bool WaitUntil(F done, int boundMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  // done is checked before the deadline, so a condition already true succeeds even with a bound of
  // 0.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool Reparented(Display* dpy, Window w) {
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(dpy, w, &root, &parent, &kids, &n)) return false;
  if (kids) XFree(kids);
  // A managing window manager puts the window inside a frame, so its parent is no longer the root;
  // a failed query counts as unmanaged.
  return parent != root;
}

// The window a window's _NET_SUPPORTING_WM_CHECK names, or 0.
Window CheckWindow(Display* dpy, Window w) {
  const Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  // Silences the BadWindow error that a stale property naming a destroyed window causes; the XSync
  // makes sure the error is handled before the previous handler comes back.
  auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  const int rc = XGetWindowProperty(dpy, w, check, 0, 1, False, XA_WINDOW, &type, &format, &count, &after, &data);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  Window named = 0;
  // Only a single 32-bit item of type WINDOW is taken as the named window.
  if (rc == Success && data && count == 1 && format == 32) named = *reinterpret_cast<Window*>(data);
  if (data) XFree(data);
  return named;
}

// A window manager runs: its check window is there and names itself (one that died leaves the
// root's property behind).
bool ManagerRunning(Display* dpy) {
  const Window check = CheckWindow(dpy, DefaultRootWindow(dpy));
  return check != 0 && CheckWindow(dpy, check) == check;
}

}  // namespace

TWindowManager::TWindowManager() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return;
  // With a manager already running, nothing is spawned, so pid_ stays -1 and Ok() stays false.
  if (ManagerRunning(dpy)) {
    XCloseDisplay(dpy);
    return;
  }
  const char* argv[] = {"openbox", "--sm-disable", nullptr};
  pid_t pid = -1;
  if (posix_spawnp(&pid, "openbox", nullptr, nullptr, const_cast<char**>(argv), environ) == 0) pid_ = pid;
  // Waits up to ten seconds for the spawned openbox to announce itself before probing with test
  // windows.
  if (pid_ > 0 && WaitUntil([&] { return ManagerRunning(dpy); }, 10000)) {
    // Past its start: a window mapped while it starts up may be left alone for good, so fresh
    // ones are tried until one is managed.
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
      const Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
      XMapWindow(dpy, probe);
      XSync(dpy, False);
      ok_ = WaitUntil([&] { return Reparented(dpy, probe); }, 500);
      XDestroyWindow(dpy, probe);
      XSync(dpy, False);
    }
  }
  XCloseDisplay(dpy);
}

TWindowManager::~TWindowManager() {
  // Only a process this object spawned is terminated, and waitpid reaps it.
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
}

bool TWindowManager::WaitManaged(Window w) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const bool managed = WaitUntil([&] { return Reparented(dpy, w); }, 10000);
  XCloseDisplay(dpy);
  return managed;
}
