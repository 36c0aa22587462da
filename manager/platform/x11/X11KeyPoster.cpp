#include "platform/x11/X11KeyPoster.h"

#include <X11/XKBlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <bit>
#include <chrono>
#include <thread>

#include "platform/DesktopBackend.h"
#include "platform/x11/KeysymUnicode.h"
#include "platform/x11/X11Display.h"

namespace {

void SleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// Modifier keys that only hold their modifier while down, best first. Lock keys are never
// pressed to select a level.
constexpr KeySym kHoldKeys[] = {XK_Shift_L, XK_Control_L, XK_ISO_Level3_Shift, XK_Alt_L,   XK_Shift_R, XK_Control_R,
                                XK_Alt_R,   XK_Meta_L,    XK_Meta_R,           XK_Super_L, XK_Super_R};

int HoldRank(KeySym ks) {
  for (size_t i = 0; i < std::size(kHoldKeys); ++i) {
    if (kHoldKeys[i] == ks) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

std::unique_ptr<TX11KeyPoster> TX11KeyPoster::Open(std::string& reason) {
  Display* dpy = OpenX11Display(kKeyboardUnavailable, reason);
  if (!dpy) return nullptr;
  int ev, err, major = 2, minor = 2;
  if (!XTestQueryExtension(dpy, &ev, &err, &major, &minor)) {
    reason = std::string(kKeyboardUnavailable) + ": il server X non ha l'estensione XTEST";
    XCloseDisplay(dpy);
    return nullptr;
  }
  int op;
  major = XkbMajorVersion;
  minor = XkbMinorVersion;
  if (!XkbQueryExtension(dpy, &op, &ev, &err, &major, &minor)) {
    reason = std::string(kKeyboardUnavailable) + ": il server X non ha l'estensione XKEYBOARD";
    XCloseDisplay(dpy);
    return nullptr;
  }
  return std::unique_ptr<TX11KeyPoster>(new TX11KeyPoster(dpy));
}

TX11KeyPoster::TX11KeyPoster(Display* dpy) : dpy_(dpy) {}

TX11KeyPoster::~TX11KeyPoster() {
  while (depth_ > 0) EndTyping();
  RestoreSpares();
  XCloseDisplay(dpy_);
}

void TX11KeyPoster::BeginTyping() {
  if (depth_++ > 0) return;
  trap_ = std::make_unique<TXErrorTrap>(dpy_);
  ReadKeymap();
  WaitForUserModifiers();
}

void TX11KeyPoster::EndTyping() {
  if (depth_ == 0) return;
  if (--depth_ > 0) return;
  Flush();
  if (downKey_) {
    SendKey(downKey_, false);
    downKey_ = 0;
  }
  SetHeldMods(0);
  trap_.reset();  // syncs
}

void TX11KeyPoster::ReadKeymap() {
  places_.clear();
  spare_.clear();
  altGrKeys_.reset();
  for (auto& k : modKey_) k = 0;
  pressable_ = level3Mask_ = altMask_ = 0;

  XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask, XkbUseCoreKbd);
  if (!xkb) return;
  XkbStateRec state{};
  XkbGetState(dpy_, XkbUseCoreKbd, &state);

  // Keys that hold a modifier.
  int rank[8];
  for (int& r : rank) r = 1 << 30;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const unsigned modmap = xkb->map->modmap ? xkb->map->modmap[kc] : 0;
    if (!modmap || XkbKeyNumGroups(xkb, kc) == 0) continue;
    const KeySym ks = XkbKeySymEntry(xkb, kc, 0, 0);
    if (ks == XK_ISO_Level3_Shift) level3Mask_ |= modmap;
    if (ks == XK_Alt_L || ks == XK_Alt_R) altMask_ |= modmap;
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
  altMask_ &= pressable_ & ~level3Mask_;

  // Our bindings from earlier pieces stay in use; a new layout may have replaced them.
  std::erase_if(bound_, [xkb](const TBound& b) {
    return XkbKeyNumGroups(xkb, b.kc) == 0 || XkbKeySymEntry(xkb, b.kc, 0, 0) != b.ks;
  });

  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0) {
      if (!(xkb->map->modmap && xkb->map->modmap[kc])) spare_.push_back(static_cast<KeyCode>(kc));
      continue;
    }
    int g = state.group;
    if (g >= groups) {
      const unsigned info = XkbKeyGroupInfo(xkb, kc);
      switch (XkbOutOfRangeGroupAction(info)) {
        case XkbClampIntoRange:
          g = groups - 1;
          break;
        case XkbRedirectIntoRange:
          g = XkbOutOfRangeGroupNumber(info);
          if (g >= groups) g = 0;
          break;
        default:
          g %= groups;
          break;
      }
    }
    XkbKeyTypePtr type = XkbKeyKeyType(xkb, kc, g);
    const int width = XkbKeyGroupWidth(xkb, kc, g);
    for (int level = 0; level < width; ++level) {
      const KeySym ks = XkbKeySymEntry(xkb, kc, level, g);
      if (ks == NoSymbol) continue;
      bool found = level == 0;
      unsigned mods = 0;
      if (level > 0) {
        // The fewest modifiers that select this level, without locks.
        for (int m = 0; m < type->map_count; ++m) {
          const XkbKTMapEntryRec& entry = type->map[m];
          const unsigned mask = entry.mods.mask;
          if (!entry.active || entry.level != level || mask == 0) continue;
          if (mask & level3Mask_) altGrKeys_.set(kc);
          if ((mask & ~pressable_) != 0) continue;
          if (!found || std::popcount(mask) < std::popcount(mods)) {
            found = true;
            mods = mask;
          }
        }
      }
      if (!found) continue;
      auto it = places_.find(ks);
      if (it == places_.end() || std::popcount(mods) < std::popcount(it->second.mods)) {
        places_[ks] = TPlace{static_cast<KeyCode>(kc), mods};
      }
    }
  }
  // Bind from the top (spare_.back() is the highest): the low spare codes are the ones other
  // tools pick first.
  XkbFreeKeyboard(xkb, 0, True);
}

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

void TX11KeyPoster::SendKey(KeyCode kc, bool down) {
  XTestFakeKeyEvent(dpy_, kc, down ? True : False, CurrentTime);
  lastKey_ = std::chrono::steady_clock::now();
}

void TX11KeyPoster::WaitUntilKeysRead() {
  XSync(dpy_, False);
  const auto age = std::chrono::steady_clock::now() - lastKey_;
  const auto needed = std::chrono::milliseconds(kKeysReadMs);
  if (age < needed) std::this_thread::sleep_for(needed - age);
}

void TX11KeyPoster::RestoreSpares() {
  if (bound_.empty()) return;
  TXErrorTrap trap(dpy_);
  WaitUntilKeysRead();
  for (const auto& b : bound_) {
    // A layout loaded since then may use the code for its own key: leave that alone.
    int perCode = 0;
    KeySym* syms = XGetKeyboardMapping(dpy_, b.kc, 1, &perCode);
    const bool ours = syms && perCode > 0 && syms[0] == b.ks;
    if (syms) XFree(syms);
    if (!ours) continue;
    KeySym none = NoSymbol;
    XChangeKeyboardMapping(dpy_, b.kc, 1, &none, 1);
  }
  bound_.clear();
}

void TX11KeyPoster::SetHeldMods(unsigned mask) {
  mask &= pressable_;
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned m = 1u << bit;
    if ((held_ & m) && !(mask & m)) SendKey(modKey_[bit], false);
  }
  for (int bit = 0; bit < 8; ++bit) {
    const unsigned m = 1u << bit;
    if (!(held_ & m) && (mask & m)) SendKey(modKey_[bit], true);
  }
  held_ = mask;
}

void TX11KeyPoster::PostKeyboardEvent(const TKeyEvent& e) {
  if (depth_ > 0) pending_.push_back(e);
}

std::vector<KeySym> TX11KeyPoster::KeysymsOf(const TResolvedKey& r) {
  if (!r.valid) return {};
  if (r.isChar) return KeysymsForUnicode(AnsiCharToUnicode(r.ch));
  const KeySym ks = KeysymForNamedKey(r.namedVKey);
  if (ks == NoSymbol) return {};
  return {ks};
}

const TX11KeyPoster::TPlace* TX11KeyPoster::FindPlace(const std::vector<KeySym>& keysyms) const {
  for (KeySym ks : keysyms) {
    auto it = places_.find(ks);
    if (it != places_.end()) return &it->second;
  }
  return nullptr;
}

void TX11KeyPoster::ReclaimSpares() {
  // Every code goes back to the pool; BindSpares binds one anew only once the keys that used it
  // have been read.
  for (const auto& b : bound_) {
    places_.erase(b.ks);
    spare_.push_back(b.kc);
  }
  bound_.clear();
}

void TX11KeyPoster::BindSpares(const std::vector<TBound>& fresh) {
  if (fresh.empty()) return;
  WaitUntilKeysRead();
  for (const auto& b : fresh) {
    KeySym syms[2] = {b.ks, b.ks};
    XChangeKeyboardMapping(dpy_, b.kc, 2, syms, 1);
  }
  // The server has the bindings and has sent every client that listens for keymap changes its
  // notice, which reaches the client ahead of the keys that follow.
  XSync(dpy_, False);
}

void TX11KeyPoster::Flush() {
  // Characters the layout lacks get their spare codes before the keys that use them, all at once.
  size_t start = 0;
  while (start < pending_.size()) {
    size_t end = start;
    std::vector<TBound> fresh;
    for (; end < pending_.size(); ++end) {
      const std::vector<KeySym> keysyms = KeysymsOf(ResolveKeyEvent(pending_[end]));
      if (pending_[end].keyUp || keysyms.empty() || FindPlace(keysyms)) continue;
      if (spare_.empty()) {
        if (end > start) break;  // the keys so far go first; their codes cannot change now
        if (bound_.empty()) continue;
        ReclaimSpares();
      }
      const KeyCode kc = spare_.back();
      spare_.pop_back();
      fresh.push_back({kc, keysyms.front()});
      bound_.push_back(fresh.back());
      places_[keysyms.front()] = TPlace{kc, 0};
    }
    BindSpares(fresh);
    for (size_t i = start; i < end; ++i) Emit(pending_[i]);
    start = end;
  }
  pending_.clear();
  XFlush(dpy_);
}

void TX11KeyPoster::Emit(const TKeyEvent& e) {
  if (downKey_) {
    SendKey(downKey_, false);
    downKey_ = 0;
  }
  if (e.keyUp) return;
  const TResolvedKey r = ResolveKeyEvent(e);
  const TPlace* place = FindPlace(KeysymsOf(r));
  if (!place) return;
  unsigned extra = 0;
  // Option of a character is AltGr where that gives its key another character; otherwise, and
  // for a named key, Alt, so "%f" reaches the application's accelerators on a layout without
  // AltGr.
  if (r.extraMods & kModOption) extra |= r.isChar && altGrKeys_.test(place->kc) ? level3Mask_ : altMask_;
  if (r.extraMods & kModShift) extra |= ShiftMask;
  if (r.extraMods & kModControl) extra |= ControlMask;
  SetHeldMods(place->mods | extra);
  SendKey(place->kc, true);
  downKey_ = place->kc;
}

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
