/*
 * Types key events through XTest, nested between BeginTyping and EndTyping. The outermost
 * BeginTyping installs an error trap, reads the server's current keymap into places_ (keysym to
 * key code and modifiers), finds one key for each real modifier, and collects spare key codes.
 * PostKeyboardEvent resolves each event to a keysym and finds or binds a key for it. It sets the
 * needed modifiers and presses the key; a key-up releases that key. The outermost EndTyping
 * releases everything still pressed and clears the temporary bindings.
 */
#include "keyboard/x11/X11KeyPoster.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>

#include "keyboard/x11/KeysymUnicode.h"
#include "keyboard/x11/X11Display.h"

namespace {

// Blocks the calling thread.
void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Modifier keys that only hold their modifier while down, best first. Lock keys are never
// pressed to select a level.
constexpr KeySym kHoldKeys[] = {XK_Shift_L, XK_Control_L, XK_ISO_Level3_Shift, XK_Alt_L,
                                XK_Shift_R, XK_Control_R, XK_Alt_R,           XK_Meta_L,
                                XK_Meta_R,  XK_Super_L,   XK_Super_R};

// A lower index is a better modifier key; -1 means the key does not only hold a modifier.
int HoldRank(KeySym ks) {
  for (size_t i = 0; i < std::size(kHoldKeys); ++i) {
    if (kHoldKeys[i] == ks) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

// Both XTEST and XKEYBOARD are required. On either failure the display is closed and `reason` says
// which one is missing.
std::unique_ptr<TX11KeyPoster> TX11KeyPoster::Open(std::string& reason) {
  Display* dpy = OpenX11Display("Emulazione tastiera non disponibile", reason);
  if (!dpy) return nullptr;
  int ev, err, major = 2, minor = 2;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    reason = "Emulazione tastiera non disponibile: il server X non ha l'estensione XTEST";
    XCloseDisplay(dpy);
    return nullptr;
  }
  int op;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &op, &ev, &err, &major, &minor)) {
    reason = "Emulazione tastiera non disponibile: il server X non ha l'estensione XKEYBOARD";
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::unique_ptr<TX11KeyPoster>(new TX11KeyPoster(dpy));
}

TX11KeyPoster::TX11KeyPoster(Display* dpy) : dpy_(dpy) {}

// Closes every open nesting first, so no key or modifier stays pressed after the display is
// closed.
TX11KeyPoster::~TX11KeyPoster() {
  while (depth_ > 0) EndTyping();
  XCloseDisplay(dpy_);
}

// Only the outermost call rereads the layout, so a layout change takes effect at the next piece.
void TX11KeyPoster::BeginTyping() {
  if (depth_++ > 0) return;
  trap_ = std::make_unique<TXErrorTrap>(dpy_);
  ReadKeymap();
  WaitForUserModifiers();
}

// An EndTyping without a matching BeginTyping is ignored.
void TX11KeyPoster::EndTyping() {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  if (downKey_) {
    XTestFakeKeyEvent(dpy_, downKey_, False, CurrentTime);
    downKey_ = 0;
  }
  SetHeldMods(0);
  RestoreSpares();
  trap_.reset();  // syncs
}

void TX11KeyPoster::Flush() { XFlush(dpy_); }

// Rebuilds all layout state. If XkbGetMap fails, places_ and spare_ stay empty and no character
// can be placed.
void TX11KeyPoster::ReadKeymap() {
  places_.clear();
  spare_.clear();
  for (auto& k : modKey_) k = 0;
  pressable_ = level3Mask_ = altMask_ = 0;

  XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask,
                             XkbUseCoreKbd);
  if (!xkb) return;
  XkbStateRec state{};
  XkbGetState(dpy_, XkbUseCoreKbd, &state);

  // Keys that hold a modifier.
  int rank[8];
  // Starts above every real rank, so any hold key claims a modifier bit it is mapped to.
  for (int& r : rank) r = 1 << 30;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const unsigned modmap = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
    if (!modmap || XkbKeyNumGroups(xkb, kc) == 0) continue;
    const KeySym ks = XkbKeySymEntry(xkb, kc, 0, 0);
    if (ks == XK_ISO_Level3_Shift) level3Mask_ |= modmap;
    if (ks == XK_Alt_L || ks == XK_Alt_R) altMask_ |= modmap;
    // For each modifier bit, the key whose level-0 keysym ranks best wins. For example, Shift_L
    // (rank 0) beats Shift_R (rank 4) for ShiftMask.
    const int r = HoldRank(ks);
    if (r < 0) continue;
    for (int bit = 0; bit < 8; ++bit) {
      if ((modmap & (1u << bit)) && r < rank[bit]) {
        rank[bit] = r;
        modKey_[bit] = static_cast<KeyCode>(kc);
      }
    }
  }
  for (int bit = 0; bit < 8; ++bit) {
    if (modKey_[bit]) pressable_ |= 1u << bit;
  }
  level3Mask_ &= pressable_;
  // Alt excludes bits it shares with AltGr, so Option on a named key never selects the third
  // level.
  altMask_ &= pressable_ & ~level3Mask_;

  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    // A key code with no symbols and no modifier mapping is free to bind.
    if (groups == 0) {
      if (!(xkb->map->modmap && xkb->map->modmap[kc])) spare_.push_back(static_cast<KeyCode>(kc));
      continue;
    }
    // Uses the current group. When a key has fewer groups, it clamps to the last one, redirects to
    // the key's chosen group (0 if that is out of range too), or wraps; for example, group 2 on a
    // two-group key becomes group 0.
    int g = state.group;
    if (g >= groups) {
      const unsigned info = XkbKeyGroupInfo(xkb, kc);
      switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange: g = groups - 1; break;
        case XkbRedirectIntoRange:
          g = XkbOutOfRangeGroupNumber(info);
          if (g >= groups) g = 0;
          break;
        default: g %= groups; break;
      }
    }
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
    const int width = XkbKeyGroupWidth(xkb, kc, g);
    for (int level = 0; level < width; ++level) {
      const KeySym ks = XkbKeySymEntry(xkb, kc, level, g);
      if (ks == NoSymbol) continue;
      // Level 0 needs no modifiers.
      bool found = level == 0;
      unsigned mods = 0;
      if (level > 0) {
        // The fewest modifiers that select this level, without locks.
        for (int m = 0; m < type->map_count; ++m) {
          const XkbKTMapEntryRec& entry = type->map[m];
          const unsigned mask = entry.mods.mask;
          if (!entry.active || entry.level != level || mask == 0) continue;
          // Skips levels that need a modifier no held key can give, such as a lock.
          if ((mask & ~pressable_) != 0) continue;
          if (!found || std::popcount(mask) < std::popcount(mods)) {
            found = true;
            mods = mask;
          }
        }
      }
      if (!found) continue;
      auto it = places_.find(ks);
      // When a keysym sits on several keys, the place with fewer modifiers is kept; on a tie, the
      // lower key code, seen first, stays.
      if (it == places_.end() || std::popcount(mods) < std::popcount(it->second.mods)) {
        places_[ks] = TPlace{static_cast<KeyCode>(kc), mods};
      }
    }
  }
  // Bind from the top: the low spare codes are the ones other tools pick first.
  std::reverse(spare_.begin(), spare_.end());
  XkbFreeKeyboard(xkb, 0, True);
}

// Polls up to 100 times at 10 ms, about one second, and then types anyway. If the state cannot be
// read it stops waiting at once.
void TX11KeyPoster::WaitForUserModifiers() {
  // Typing often follows a hot key: held Control/Alt/Shift would change every character.
  const unsigned held = ShiftMask | ControlMask | Mod1Mask | Mod4Mask | level3Mask_;
  for (int i = 0; i < 100; ++i) {
    XkbStateRec state{};
    if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return;
    if ((state.base_mods & held) == 0) return;
    SleepMs(10);
  }
}

// The first keysym that already has a place wins. If none has one, only the first keysym is bound
// to a spare code.
bool TX11KeyPoster::PlaceForKeysyms(const std::vector<KeySym>& keysyms, TPlace& out) {
  for (KeySym ks : keysyms) {
    auto it = places_.find(ks);
    if (it != places_.end()) {
      out = it->second;
      return true;
    }
  }
  return !keysyms.empty() && BindSpare(keysyms.front(), out);
}

// When the spare codes run out, the oldest binding of this piece is reused. It waits first so the
// application in front has read that key.
bool TX11KeyPoster::BindSpare(KeySym ks, TPlace& out) {
  KeyCode kc = 0;
  if (!spare_.empty()) {
    kc = spare_.back();
    spare_.pop_back();
  } else if (!bound_.empty()) {
    // All spare codes are in use: take the oldest once the application has read it.
    XSync(dpy_, False);
    SleepMs(kRebindDelayMs);
    kc = bound_.front().kc;
    places_.erase(bound_.front().ks);
    bound_.erase(bound_.begin());
  } else {
    return false;
  }
  // The same keysym on both levels keeps a held Shift from changing the character.
  KeySym syms[2] = {ks, ks};
  XChangeKeyboardMapping(dpy_, kc, 2, syms, 1);
  bound_.push_back({kc, ks});
  out = TPlace{kc, 0};
  places_[ks] = out;
  return true;
}

// Waits before unbinding so the application in front reads the last bound keys. The codes go back
// to spare_, and BindSpare takes them again first.
void TX11KeyPoster::RestoreSpares() {
  if (bound_.empty()) return;
  XSync(dpy_, False);
  SleepMs(kRebindDelayMs);
  for (const auto& b : bound_) {
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy_, b.kc, 1, &none, 1);
    places_.erase(b.ks);
    spare_.push_back(b.kc);
  }
  bound_.clear();
  XSync(dpy_, False);
}

// Releases modifiers no longer wanted before pressing new ones. Bits that no key can press are
// dropped.
void TX11KeyPoster::SetHeldMods(unsigned mask) {
  mask &= pressable_;
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned m = 1u << bit;
    if ((held_ & m) && !(mask & m)) XTestFakeKeyEvent(dpy_, modKey_[bit], False, CurrentTime);
  }
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned m = 1u << bit;
    if (!(held_ & m) && (mask & m)) XTestFakeKeyEvent(dpy_, modKey_[bit], True, CurrentTime);
  }
  held_ = mask;
}

// Events outside a BeginTyping/EndTyping pair are ignored. A key-down first releases any key still
// down, so at most one non-modifier key is down at a time. When an event cannot be placed it
// returns with nothing new pressed.
void TX11KeyPoster::PostKeyboardEvent(const TKeyEvent& e) {
  if (depth_ == 0) return;
  if (e.keyUp) {
    if (downKey_) XTestFakeKeyEvent(dpy_, downKey_, False, CurrentTime);
    downKey_ = 0;
    return;
  }
  if (downKey_) {
    XTestFakeKeyEvent(dpy_, downKey_, False, CurrentTime);
    downKey_ = 0;
  }
  const TResolvedKey r = ResolveKeyEvent(e);
  if (!r.valid) return;
  TPlace place;
  unsigned extra = 0;
  if (r.isChar) {
    if (!PlaceForKeysyms(KeysymsForUnicode(AnsiCharToUnicode(r.ch)), place)) return;
    // Option means AltGr for a character but Alt for a named key.
    if (r.extraMods & kModOption) extra |= level3Mask_;
  } else {
    const KeySym ks = KeysymForNamedKey(r.namedVKey);
    if (ks == NoSymbol || !PlaceForKeysyms({ks}, place)) return;
    if (r.extraMods & kModOption) extra |= altMask_;
  }
  if (r.extraMods & kModShift) extra |= ShiftMask;
  if (r.extraMods & kModControl) extra |= ControlMask;
  // Holds the level's modifiers plus the extra ones. For example, Control with a character on the
  // Shift level holds Shift and Control.
  SetHeldMods(place.mods | extra);
  XTestFakeKeyEvent(dpy_, place.kc, True, CurrentTime);
  downKey_ = place.kc;
}

// Uses the "Caps Lock" indicator when the server has one, and otherwise the locked Lock modifier.
bool TX11KeyPoster::IsCapsLockOn() {
  TXErrorTrap trap(dpy_);
  Bool on = False;
  int index = 0;
  const Atom caps = XInternAtom(dpy_, "Caps Lock", False);
  if (XkbGetNamedIndicator(dpy_, caps, &index, &on, nullptr, nullptr)) return on;
  XkbStateRec state{};
  if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return false;
  return state.locked_mods & LockMask;
}
