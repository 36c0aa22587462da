#include "platform/x11/X11GlobalHotkeys.h"

#include <X11/XKBlib.h>
#include <X11/keysym.h>

#include <algorithm>

#include "keyboard/KeyTables.h"
#include "os/TSOSInterface.h"
#include "platform/DesktopBackend.h"
#include "platform/x11/KeysymUnicode.h"
#include "platform/x11/X11Display.h"

namespace {

constexpr unsigned kMatchMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned XModsOf(uint32_t modifiers) {
  unsigned x = 0;
  if (modifiers & kHotKeyShift) x |= ShiftMask;
  if (modifiers & kHotKeyControl) x |= ControlMask;
  if (modifiers & kHotKeyOption) x |= Mod1Mask;
  if (modifiers & kHotKeyCommand) x |= Mod4Mask;
  return x;
}

KeySym KeysymOfKeyCode(uint32_t keyCode) {
  if (keyCode > 0xFF) return NoSymbol;
  const char c = KeyCodeChar(static_cast<uint8_t>(keyCode), 0);
  if (c) {
    const auto keysyms = KeysymsForUnicode(AnsiCharToUnicode(c));
    return keysyms.empty() ? NoSymbol : keysyms.front();
  }
  return KeysymForNamedKey(static_cast<uint8_t>(keyCode));
}

}  // namespace

std::unique_ptr<TX11GlobalHotkeys> TX11GlobalHotkeys::Open(TTS_OSInterface& os, std::string& reason) {
  Display* dpy = OpenX11Display(kHotkeysUnavailable, reason);
  if (!dpy) return nullptr;
  return std::unique_ptr<TX11GlobalHotkeys>(new TX11GlobalHotkeys(dpy, os));
}

TX11GlobalHotkeys::TX11GlobalHotkeys(Display* dpy, TTS_OSInterface& os)
    : dpy_(dpy), root_(DefaultRootWindow(dpy)), os_(os) {
  // Holding a hot key down must not repeat it: with detectable auto-repeat the repeats come
  // as presses without releases in between.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(dpy_, True, &supported);
  const KeyCode numLock = XKeysymToKeycode(dpy_, XK_Num_Lock);
  if (XModifierKeymap* map = XGetModifierMapping(dpy_)) {
    for (int bit = 0; bit < 8 && numLock; ++bit) {
      for (int k = 0; k < map->max_keypermod; ++k) {
        if (map->modifiermap[bit * map->max_keypermod + k] == numLock) numLockMask_ |= 1u << bit;
      }
    }
    XFreeModifiermap(map);
  }
  if (!numLockMask_) numLockMask_ = Mod2Mask;
}

TX11GlobalHotkeys::~TX11GlobalHotkeys() {
  {
    TXErrorTrap trap(dpy_);
    for (const auto& e : entries_) Ungrab(*e);
  }
  XCloseDisplay(dpy_);
}

int TX11GlobalHotkeys::ConnectionFd() const { return ConnectionNumber(dpy_); }

unsigned TX11GlobalHotkeys::LockVariants(unsigned i) const {
  constexpr unsigned kCaps = LockMask;
  switch (i) {
    case 0:
      return 0;
    case 1:
      return kCaps;
    case 2:
      return numLockMask_;
    default:
      return kCaps | numLockMask_;
  }
}

bool TX11GlobalHotkeys::Grab(const THotKeyEntry& e) {
  TXErrorTrap trap(dpy_);
  for (unsigned i = 0; i < 4; ++i) {
    XGrabKey(dpy_, e.kc, e.xmods | LockVariants(i), root_, False, GrabModeAsync, GrabModeAsync);
  }
  if (trap.Sync()) return true;
  // BadAccess: another program holds the combination. Undo what we got.
  Ungrab(e);
  trap.Sync();
  return false;
}

void TX11GlobalHotkeys::Ungrab(const THotKeyEntry& e) {
  for (unsigned i = 0; i < 4; ++i) XUngrabKey(dpy_, e.kc, e.xmods | LockVariants(i), root_);
}

EventHotKeyRef TX11GlobalHotkeys::RegisterGlobalHotKey(uint32_t id, uint32_t keyCode, uint32_t modifiers) {
  auto e = std::make_unique<THotKeyEntry>();
  e->id = id;
  e->signature = HotKeySignature(id);
  e->keyCode = keyCode;
  e->modifiers = modifiers;
  e->keysym = KeysymOfKeyCode(keyCode);
  e->kc = e->keysym == NoSymbol ? 0 : XKeysymToKeycode(dpy_, e->keysym);
  e->xmods = XModsOf(modifiers);
  if (e->kc == 0 || !Grab(*e)) {
    os_.MyShowMessage("Error registering global hotkey event");
    return nullptr;
  }
  entries_.push_back(std::move(e));
  return entries_.back().get();
}

void TX11GlobalHotkeys::UnregisterGlobalHotKey(EventHotKeyRef ref) {
  auto it = std::find_if(entries_.begin(), entries_.end(), [ref](const auto& e) { return e.get() == ref; });
  if (it == entries_.end()) return;
  {
    TXErrorTrap trap(dpy_);
    Ungrab(**it);
  }
  entries_.erase(it);
}

void TX11GlobalHotkeys::Dispatch() {
  TXErrorTrap trap(dpy_);
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
    if (ev.type == MappingNotify) {
      XRefreshKeyboardMapping(&ev.xmapping);
      if (ev.xmapping.request != MappingKeyboard) continue;
      // A new layout may put the letters on other keys: follow them.
      for (auto& e : entries_) {
        const KeyCode kc = XKeysymToKeycode(dpy_, e->keysym);
        if (kc == 0 || kc == e->kc) continue;
        Ungrab(*e);
        e->kc = kc;
        e->down = false;
        Grab(*e);
      }
      continue;
    }
    if (ev.type != KeyPress && ev.type != KeyRelease) continue;
    THotKeyEntry* hit = nullptr;
    for (auto& e : entries_) {
      if (e->kc != ev.xkey.keycode) continue;
      if (ev.type == KeyRelease) {
        e->down = false;
      } else if ((ev.xkey.state & kMatchMods) == e->xmods) {
        hit = e.get();
        break;
      }
    }
    if (!hit || hit->down) continue;
    hit->down = true;
    if (installed_ && OnGlobalHotKey) {
      const uint32_t id = hit->id;
      OnGlobalHotKey(id);
    }
  }
}
