#include "XTestSupport.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace {

std::string Run(const std::string& cmd) {
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, f)) out += buf;
    pclose(f);
  }
  return out;
}

std::string Quote(const std::string& s) { return "'" + s + "'"; }

}  // namespace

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
  cmd += " -option ''";
  if (!options_.empty()) cmd += " -option " + Quote(options_);
  (void)!std::system(cmd.c_str());
}

bool TLayoutGuard::Set(const std::string& layout) {
  return saved_ && std::system(("setxkbmap -layout " + Quote(layout) + " -variant ''").c_str()) == 0;
}

namespace {

bool grabRefused = false;

int NoteRefusal(Display*, XErrorEvent* e) {
  if (e->error_code == BadAccess) grabRefused = true;
  return 0;
}

}  // namespace

bool KeyGrabbed(KeySym ks, unsigned mods) {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return false;
  const KeyCode kc = XKeysymToKeycode(dpy, ks);
  const Window root = DefaultRootWindow(dpy);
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
  return state.locked_mods & mask;
}

unsigned TXPresser::NumLockMask() { return XkbKeysymToModifiers(dpy_, XK_Num_Lock); }

void TXPresser::SetLock(KeySym lockKey, unsigned mask, bool on) {
  if (LockOn(mask) != on) Chord({lockKey});
}
