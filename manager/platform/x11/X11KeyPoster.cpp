#include "platform/x11/X11KeyPoster.h"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <poll.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/Ansi.h"
#include "log/UTSLog.h"
#include "platform/DesktopBackend.h"
#include "platform/x11/KeysymUnicode.h"
#include "platform/x11/X11Display.h"

namespace {

void SleepMs(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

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

// True when key `kc` holds exactly what we bind there: `ks` alone, or nothing for NoSymbol.
bool Holds(XkbDescPtr xkb, int kc, KeySym ks) {
  if (ks == NoSymbol) return XkbKeyNumGroups(xkb, kc) == 0;
  return XkbKeyNumGroups(xkb, kc) == 1 && XkbKeyGroupWidth(xkb, kc, 0) == 1 && XkbKeySymEntry(xkb, kc, 0, 0) == ks;
}

// Gives key `kc` the one symbol `ks` at every level (one group of one level), or none.
bool Bind(XkbDescPtr xkb, int kc, KeySym ks) {
  // Newer libX11 wants the type list even for no group, and then also empties the key's actions
  // (`xkb` must hold them).
  XkbMapChangesRec unused{};
  int types[XkbNumKbdGroups] = {XkbOneLevelIndex};
  if (ks == NoSymbol) return XkbChangeTypesOfKey(xkb, kc, 0, XkbGroup1Mask, types, &unused) == Success;
  if (XkbChangeTypesOfKey(xkb, kc, 1, XkbGroup1Mask, types, &unused) != Success) return false;
  KeySym* syms = XkbResizeKeySyms(xkb, kc, 1);
  if (!syms) return false;
  syms[0] = ks;
  return true;
}

void AddOnce(std::vector<Window>& list, Window w) {
  if (std::find(list.begin(), list.end(), w) == list.end()) list.push_back(w);
}

size_t KeyDowns(const auto& pending, size_t begin, size_t end) {
  size_t n = 0;
  for (size_t i = begin; i < end; ++i) n += pending[i].pauseMs < 0 && !pending[i].e.keyUp;
  return n;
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

TX11KeyPoster::TX11KeyPoster(Display* dpy) : dpy_(dpy) {
  wmProtocols_ = XInternAtom(dpy_, "WM_PROTOCOLS", False);
  netWmPing_ = XInternAtom(dpy_, "_NET_WM_PING", False);
  wmState_ = XInternAtom(dpy_, "WM_STATE", False);
}

TX11KeyPoster::~TX11KeyPoster() {
  while (depth_ > 0) EndTyping();
  RestoreSpares();
  XCloseDisplay(dpy_);
}

void TX11KeyPoster::BeginTyping() {
  if (depth_++ > 0) return;
  trap_ = std::make_unique<TXErrorTrap>(dpy_);
  failed_ = false;
  DropEvents();
  ReadKeymap();
  WaitForUserModifiers();
}

bool TX11KeyPoster::EndTyping() {
  if (depth_ == 0) return true;
  if (--depth_ > 0) return !failed_;
  const bool sent = SendPending();
  if (downKey_) {
    SendKey(downKey_, false);
    downKey_ = 0;
  }
  SetHeldMods(0);
  trap_.reset();  // syncs
  return sent;
}

void TX11KeyPoster::ReadKeymap() {
  places_.clear();
  altGrKeys_.reset();
  for (auto& k : modKey_) k = 0;
  pressable_ = level3Mask_ = altMask_ = 0;

  XkbDescPtr xkb =
      XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbModifierMapMask | XkbVirtualModMapMask, XkbUseCoreKbd);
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

  // Spare codes: every code without symbols that is no modifier. Ours keep what we gave them; one
  // a new layout emptied is free again (but its readers stay: they may still read its old keys);
  // one a new layout uses is the layout's.
  std::vector<TSpare> spares;
  std::bitset<256> spareCodes;
  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const bool modifier = (xkb->map->modmap && xkb->map->modmap[kc]) || (xkb->server && xkb->server->vmodmap[kc]);
    if (modifier) continue;
    auto ours = std::find_if(spares_.begin(), spares_.end(), [kc](const TSpare& s) { return s.kc == kc; });
    if (ours != spares_.end() && Holds(xkb, kc, ours->ks)) {
      spares.push_back(*ours);
    } else if (XkbKeyNumGroups(xkb, kc) == 0) {
      if (ours != spares_.end()) {
        spares.push_back(*ours);
        spares.back().ks = NoSymbol;
      } else {
        spares.emplace_back();
        spares.back().kc = static_cast<KeyCode>(kc);
      }
    } else {
      continue;
    }
    spareCodes.set(kc);
  }
  spares_ = std::move(spares);

  for (int kc = xkb->min_key_code; kc <= xkb->max_key_code; ++kc) {
    const int groups = XkbKeyNumGroups(xkb, kc);
    if (groups == 0 || spareCodes.test(kc)) continue;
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

void TX11KeyPoster::SendKey(KeyCode kc, bool down) { XTestFakeKeyEvent(dpy_, kc, down ? True : False, CurrentTime); }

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
  if (depth_ > 0) pending_.push_back({e});
}

void TX11KeyPoster::PostPause(int ms) {
  if (depth_ > 0) pending_.push_back({TKeyEvent{}, std::max(ms, 0)});
}

std::vector<KeySym> TX11KeyPoster::KeysymsOf(const TResolvedKey& r) {
  if (!r.valid) return {};
  if (r.isChar) return KeysymsForUnicode(AnsiCharToUnicode(r.ch));
  const KeySym ks = KeysymForNamedKey(r.namedVKey);
  if (ks == NoSymbol) return {};
  return {ks};
}

const TX11KeyPoster::TPlace* TX11KeyPoster::LayoutPlace(const std::vector<KeySym>& keysyms) const {
  for (KeySym ks : keysyms) {
    auto it = places_.find(ks);
    if (it != places_.end()) return &it->second;
  }
  return nullptr;
}

int TX11KeyPoster::SpareHolding(const std::vector<TSpare>& spares, const std::vector<KeySym>& keysyms) {
  for (KeySym ks : keysyms) {
    for (size_t i = 0; i < spares.size(); ++i) {
      if (spares[i].ks == ks) return static_cast<int>(i);
    }
  }
  return -1;
}

TX11KeyPoster::TRank TX11KeyPoster::Rank(const TSpare& s, Window target) {
  if (s.readers.empty()) return s.ks == NoSymbol ? kFresh : kUnread;
  bool others = false, silent = false;
  for (Window w : s.readers) {
    const TReach reach = Reach(w);
    if (reach == TReach::kGone) continue;
    if (reach == TReach::kMute) return kMuteReads;
    silent = silent || Silent(w);
    others = others || w != target;
  }
  if (silent) return kSilentReads;
  return others ? kOthersRead : kTargetReads;
}

int TX11KeyPoster::PickSpare(const std::vector<TSpare>& spares, const std::vector<bool>& taken, Window target,
                             TRank& rank) {
  // The best rank; a code never given a character from the top (the low ones are those other
  // tools pick first), otherwise the one used least recently.
  int best = -1;
  for (size_t i = 0; i < spares.size(); ++i) {
    if (taken[i]) continue;
    const TRank r = Rank(spares[i], target);
    const TSpare& s = spares[i];
    if (best < 0 || r < rank ||
        (r == rank && (r == kFresh ? s.kc > spares[best].kc : s.lastUse < spares[best].lastUse))) {
      best = static_cast<int>(i);
      rank = r;
    }
  }
  return best;
}

bool TX11KeyPoster::HasProperty(Window w, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const int rc =
      XGetWindowProperty(dpy_, w, property, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
  if (data) XFree(data);
  return rc == Success && type != None;
}

Window TX11KeyPoster::ClientBelow(Window w, int depth) {
  // The window a window manager's frame holds: the one it marked with WM_STATE.
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (depth > 3 || !XQueryTree(dpy_, w, &root, &parent, &kids, &n)) return None;
  Window found = None;
  for (unsigned i = 0; i < n && !found; ++i) {
    if (HasProperty(kids[i], wmState_)) found = kids[i];
  }
  for (unsigned i = 0; i < n && !found; ++i) found = ClientBelow(kids[i], depth + 1);
  if (kids) XFree(kids);
  return found;
}

Window TX11KeyPoster::KeysTarget() {
  // The top-level window of the application that gets our keys: the one with the focus, or the
  // one under the pointer when the focus follows it; None when keys go nowhere.
  const Window root = DefaultRootWindow(dpy_);
  Window focus = None;
  int revert = 0;
  XGetInputFocus(dpy_, &focus, &revert);
  if (focus == PointerRoot) {
    Window r = 0, child = None;
    int rx, ry, x, y;
    unsigned mask;
    if (!XQueryPointer(dpy_, root, &r, &child, &rx, &ry, &x, &y, &mask)) return None;
    focus = child;
  }
  if (focus == None || focus == root) return None;
  return ClientOf(focus);
}

Window TX11KeyPoster::ClientOf(Window focus) {
  // The focus may sit on a child of the application's window (a focus proxy), or on a frame.
  const Window root = DefaultRootWindow(dpy_);
  Window top = focus;
  for (Window w = focus; w != None && w != root;) {
    if (HasProperty(w, wmState_) || HasProperty(w, wmProtocols_)) return w;
    top = w;
    Window r = 0, parent = None, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, w, &r, &parent, &kids, &n)) return None;
    if (kids) XFree(kids);
    w = parent;
  }
  const Window client = ClientBelow(top, 0);
  return client ? client : top;
}

TX11KeyPoster::TReach TX11KeyPoster::Reach(Window w) {
  auto known = reach_.find(w);
  if (known != reach_.end()) return known->second;
  TReach reach = TReach::kMute;
  Atom* protocols = nullptr;
  int n = 0;
  if (XGetWMProtocols(dpy_, w, &protocols, &n)) {
    for (int i = 0; i < n; ++i) {
      if (protocols[i] == netWmPing_) reach = TReach::kAsks;
    }
  }
  if (protocols) XFree(protocols);
  XWindowAttributes attributes;
  if (reach == TReach::kMute && !XGetWindowAttributes(dpy_, w, &attributes)) reach = TReach::kGone;
  reach_[w] = reach;
  return reach;
}

void TX11KeyPoster::DropEvents() {
  // What the server sends this connection (notices of keymap changes, answers that came late)
  // is of no use once read: dropped, so that it does not pile up.
  while (XPending(dpy_) > 0) {
    XEvent ev;
    XNextEvent(dpy_, &ev);
  }
}

bool TX11KeyPoster::Silent(Window w) const { return std::find(silent_.begin(), silent_.end(), w) != silent_.end(); }

int TX11KeyPoster::WaitFor(Window w, int waitMs, int silentWaitMs) const {
  return Silent(w) ? std::min(waitMs, silentWaitMs) : waitMs;
}

std::vector<Window> TX11KeyPoster::AskRead(const std::vector<Window>& windows, int waitMs, int silentWaitMs) {
  // All are asked at once, each waited for up to its own time. The answer to a ping is sent to
  // the root window for those that listen to its children's changes (GTK, Java, SDL, Wine) or to
  // its own (Qt), besides the window manager.
  struct TAsked {
    Window w;
    uint32_t stamp;
    std::chrono::steady_clock::time_point deadline;
    bool answered;
  };
  if (windows.empty()) return {};
  const Window root = DefaultRootWindow(dpy_);
  XSelectInput(dpy_, root, SubstructureNotifyMask | StructureNotifyMask);
  const auto start = std::chrono::steady_clock::now();
  std::vector<TAsked> asked;
  for (Window w : windows) {
    const uint32_t stamp = ++pingStamp_ & 0x7FFFFFFF;
    asked.push_back({w, stamp, start + std::chrono::milliseconds(WaitFor(w, waitMs, silentWaitMs)), false});
    XEvent ping{};
    ping.xclient.type = ClientMessage;
    ping.xclient.window = w;
    ping.xclient.message_type = wmProtocols_;
    ping.xclient.format = 32;
    ping.xclient.data.l[0] = static_cast<long>(netWmPing_);
    ping.xclient.data.l[1] = stamp;
    ping.xclient.data.l[2] = static_cast<long>(w);
    XSendEvent(dpy_, w, False, NoEventMask, &ping);
  }
  XFlush(dpy_);

  auto takeAnswers = [&] {
    while (XPending(dpy_) > 0) {
      XEvent ev;
      XNextEvent(dpy_, &ev);
      if (ev.type != ClientMessage || ev.xclient.message_type != wmProtocols_ || ev.xclient.format != 32 ||
          static_cast<Atom>(ev.xclient.data.l[0]) != netWmPing_)
        continue;
      for (TAsked& a : asked) {
        if (static_cast<uint32_t>(ev.xclient.data.l[1]) == a.stamp) a.answered = true;
      }
    }
  };
  for (;;) {
    takeAnswers();
    // Until the nearest time of those still awaited.
    const auto now = std::chrono::steady_clock::now();
    auto next = std::chrono::steady_clock::time_point::max();
    for (const TAsked& a : asked) {
      if (!a.answered && a.deadline > now) next = std::min(next, a.deadline);
    }
    if (next == std::chrono::steady_clock::time_point::max()) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - now);
    pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
    poll(&fd, 1, static_cast<int>(left.count()) + 1);
  }
  XSelectInput(dpy_, root, NoEventMask);
  XSync(dpy_, False);
  takeAnswers();

  std::vector<Window> read;
  for (const TAsked& a : asked) {
    bool done = a.answered;
    if (!done) {
      reach_.erase(a.w);
      done = Reach(a.w) == TReach::kGone;
    }
    if (done) {
      std::erase(silent_, a.w);
      read.push_back(a.w);
    } else {
      AddOnce(silent_, a.w);
    }
  }
  return read;
}

void TX11KeyPoster::ForgetClosed() {
  std::vector<Window> known = unread_;
  for (const TSpare& s : spares_) {
    for (Window w : s.readers) AddOnce(known, w);
  }
  for (Window w : silent_) AddOnce(known, w);
  for (Window w : known) {
    if (Reach(w) != TReach::kGone) continue;
    Settle(spares_, unread_, w);
    std::erase(silent_, w);
  }
}

std::string TX11KeyPoster::AppName(Window w) {
  // Its title, else its class, as 8-bit text.
  auto property = [&](Atom name, Atom type) {
    Atom actual = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string value;
    if (XGetWindowProperty(dpy_, w, name, 0, 1024, False, type, &actual, &format, &count, &after, &data) == Success &&
        actual == type && format == 8 && data)
      value.assign(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    return value;
  };
  std::string name =
      Utf8ToAnsi(property(XInternAtom(dpy_, "_NET_WM_NAME", False), XInternAtom(dpy_, "UTF8_STRING", False)).c_str());
  if (name.empty()) {
    // Latin-1, the same as the code page but for its controls.
    for (unsigned char c : std::string(property(XA_WM_NAME, XA_STRING).c_str()))
      name += c >= 0x80 && c < 0xA0 ? '?' : static_cast<char>(c);
  }
  if (name.empty()) {
    // WM_CLASS holds the instance name, then the class: the class, else the instance name.
    const std::string both = property(XA_WM_CLASS, XA_STRING);
    const size_t cut = both.find('\0');
    if (cut != std::string::npos) name = both.substr(cut + 1).c_str();
    if (name.empty()) name = both.c_str();
  }
  if (name.empty()) {
    char id[32];
    snprintf(id, sizeof id, "finestra 0x%lx", static_cast<unsigned long>(w));
    name = id;
  }
  return name;
}

bool TX11KeyPoster::ChangeSpares(const std::vector<TBind>& binds) {
  if (binds.empty()) return true;
  // One change of the keymap for them all. Its range may span keys of the layout: they are
  // written back as the server has them, with the server held so that nobody changes them
  // meanwhile.
  TXErrorTrap trap(dpy_);
  XGrabServer(dpy_);
  XkbDescPtr xkb = XkbGetMap(dpy_, XkbKeyTypesMask | XkbKeySymsMask | XkbKeyActionsMask, XkbUseCoreKbd);
  bool ok = xkb != nullptr;
  int lo = 255, hi = 0;
  for (const TBind& b : binds) {
    const TSpare& s = spares_[b.spare];
    // Still as we left it (no new layout took it since).
    ok = ok && s.kc >= xkb->min_key_code && s.kc <= xkb->max_key_code && Holds(xkb, s.kc, s.ks);
    lo = std::min<int>(lo, s.kc);
    hi = std::max<int>(hi, s.kc);
  }
  for (const TBind& b : binds) ok = ok && Bind(xkb, spares_[b.spare].kc, b.ks);
  if (ok) {
    XkbMapChangesRec changes{};
    changes.changed = XkbKeySymsMask;
    changes.first_key_sym = static_cast<KeyCode>(lo);
    changes.num_key_syms = static_cast<unsigned char>(hi - lo + 1);
    ok = XkbChangeMap(dpy_, xkb, &changes);
  }
  XUngrabServer(dpy_);
  if (xkb) XkbFreeKeyboard(xkb, 0, True);
  ok = trap.Sync() && ok;
  if (ok) {
    for (const TBind& b : binds) spares_[b.spare].ks = b.ks;
  }
  return ok;
}

void TX11KeyPoster::Settle(std::vector<TSpare>& spares, std::vector<Window>& unread, Window w) {
  for (TSpare& s : spares) std::erase(s.readers, w);
  std::erase(unread, w);
}

void TX11KeyPoster::NoteKeys(std::vector<TSpare>& spares, std::vector<Window>& unread, const std::vector<bool>& taken,
                             Window target) {
  if (target == None) return;
  // Also after keys of the layout alone: it may be loading the keymap at its first key. One that
  // cannot be asked counts only as a reader of its codes.
  if (Reach(target) == TReach::kAsks) AddOnce(unread, target);
  for (size_t s = 0; s < spares.size(); ++s) {
    if (taken[s]) AddOnce(spares[s].readers, target);
  }
}

bool TX11KeyPoster::Plan(std::vector<TStep>& steps, Window target) {
  // Cuts the pending events into steps: each takes as many keys as its codes allow, and before
  // them binds the characters it lacks, on codes none of its own keys use. A code that got keys
  // earlier changes only after its readers have said they read them.
  std::vector<TSpare> spares = spares_;
  std::vector<Window> unread = unread_;
  const bool targetAnswers = target != None && Reach(target) == TReach::kAsks && !Silent(target);
  size_t begin = 0;
  while (begin < pending_.size()) {
    TStep step;
    step.taken.assign(spares.size(), false);
    bool taking = false;  // this step holds keys on spare codes
    size_t i = begin;
    for (; i < pending_.size(); ++i) {
      const TPending& p = pending_[i];
      if (p.pauseMs >= 0 || p.e.keyUp) continue;
      const std::vector<KeySym> keysyms = KeysymsOf(ResolveKeyEvent(p.e));
      if (keysyms.empty() || LayoutPlace(keysyms)) continue;
      int s = SpareHolding(spares, keysyms);
      if (s < 0) {
        TRank rank = kFresh;
        s = PickSpare(spares, step.taken, target, rank);
        if (s < 0) break;  // every code is in use by this step's keys
        // Once this step's keys are read, its codes are the target's to free: better than asking
        // an application that did not answer or cannot, and better than asking one at all when
        // the step asks none yet.
        const bool asksOthers =
            std::any_of(step.confirm.begin(), step.confirm.end(), [&](Window w) { return w != target; });
        if (taking && targetAnswers && (rank >= kSilentReads || (rank == kOthersRead && !asksOthers))) break;
        for (Window w : spares[s].readers) AddOnce(step.confirm, w);
        spares[s].ks = keysyms.front();
        step.binds.push_back({static_cast<size_t>(s), keysyms.front()});
      }
      step.taken[s] = true;
      taking = true;
      spares[s].lastUse = ++useClock_;
    }
    if (i == begin) {
      Fail(
          "Emulazione tastiera non eseguita: la tastiera non ha codici tasto liberi per i caratteri che il layout "
          "non ha");
      return false;
    }
    const bool targetUnread = std::find(unread.begin(), unread.end(), target) != unread.end();
    if (!step.binds.empty() && targetUnread &&
        std::find(step.confirm.begin(), step.confirm.end(), target) == step.confirm.end()) {
      step.ask.push_back(target);
    }
    for (Window w : step.confirm) Settle(spares, unread, w);
    for (Window w : step.ask) Settle(spares, unread, w);
    NoteKeys(spares, unread, step.taken, target);
    step.end = i;
    step.after = spares;
    steps.push_back(std::move(step));
    begin = i;
  }
  // Every application that must say it read its keys has to be able to, or nothing is typed.
  for (TStep& step : steps) {
    std::erase_if(step.confirm, [this](Window w) { return Reach(w) == TReach::kGone; });
    for (Window w : step.confirm) {
      if (Reach(w) == TReach::kMute) {
        Fail(
            "Emulazione tastiera non eseguita: i caratteri che il layout non ha sono pi\xF9 dei codici tasto che si "
            "possono liberare, e l'applicazione \"" +
            AppName(w) + "\" non pu\xF2 dire quando ha letto i tasti su quei codici");
        return false;
      }
    }
  }
  return true;
}

bool TX11KeyPoster::SendPending() {
  reach_.clear();
  if (failed_) {
    pending_.clear();
    return false;
  }
  ForgetClosed();
  const bool keys = std::any_of(pending_.begin(), pending_.end(), [](const TPending& p) { return p.pauseMs < 0; });
  const Window target = keys ? KeysTarget() : None;
  std::vector<TStep> steps;
  if (!Plan(steps, target)) {
    pending_.clear();
    return false;
  }
  size_t begin = 0;
  for (const TStep& step : steps) {
    const bool asking = !step.confirm.empty() || !step.ask.empty();
    if (asking) {
      SetHeldMods(0);  // nothing held while we wait
      std::vector<int> waits;
      for (Window w : step.confirm) waits.push_back(WaitFor(w, kReadWaitMs, kSilentWaitMs));
      std::vector<Window> windows = step.confirm;
      windows.insert(windows.end(), step.ask.begin(), step.ask.end());
      // Those whose codes change must answer. The target asked only because it got keys since it
      // last answered need not: that is only to be safe from a keymap it is loading, and a fresh
      // code may change without it.
      const std::vector<Window> read = AskRead(windows, kReadWaitMs, kSilentWaitMs);
      for (size_t c = 0; c < step.confirm.size(); ++c) {
        const Window w = step.confirm[c];
        if (std::find(read.begin(), read.end(), w) != read.end()) continue;
        const int seconds = (waits[c] + 999) / 1000;
        Fail("Emulazione tastiera interrotta dopo " + std::to_string(KeyDowns(pending_, 0, begin)) + " tasti su " +
             std::to_string(KeyDowns(pending_, 0, pending_.size())) + ": l'applicazione \"" + AppName(w) +
             "\" non ha detto entro " + std::to_string(seconds) + (seconds == 1 ? " secondo" : " secondi") +
             " di aver letto i tasti ricevuti, e i codici tasto dei caratteri che il layout non ha non si possono "
             "ancora cambiare");
        pending_.clear();
        return false;
      }
      for (Window w : read) Settle(spares_, unread_, w);
      // The rest would go elsewhere, and its readers would not be the ones we know.
      if (KeysTarget() != target) {
        Fail("Emulazione tastiera interrotta: la finestra in primo piano \xE8 cambiata durante la digitazione");
        pending_.clear();
        return false;
      }
    }
    if (!ChangeSpares(step.binds)) {
      Fail("Emulazione tastiera interrotta: la tastiera \xE8 cambiata durante la digitazione");
      pending_.clear();
      return false;
    }
    for (size_t i = begin; i < step.end; ++i) {
      if (pending_[i].pauseMs >= 0) {
        XFlush(dpy_);
        SleepMs(pending_[i].pauseMs);
      } else {
        Emit(pending_[i].e);
      }
    }
    for (size_t s = 0; s < spares_.size(); ++s) spares_[s].lastUse = step.after[s].lastUse;
    NoteKeys(spares_, unread_, step.taken, target);
    begin = step.end;
  }
  pending_.clear();
  XFlush(dpy_);
  return true;
}

void TX11KeyPoster::Fail(const std::string& why) {
  if (failed_) return;
  failed_ = true;
  LogMessage(why);
}

void TX11KeyPoster::RestoreSpares() {
  // Codes whose keys may still be unread keep their character: taken away, it would reach the
  // application as no character at all, or as another one once someone binds the code again.
  // The applications are asked all at once; one that did not answer before is not waited for.
  TXErrorTrap trap(dpy_);
  reach_.clear();
  if (std::none_of(spares_.begin(), spares_.end(), [](const TSpare& s) { return s.ks != NoSymbol; })) return;
  ForgetClosed();
  for (Window w : AskRead(unread_, kReadWaitAtCloseMs, 0)) Settle(spares_, unread_, w);
  std::vector<TBind> undo;
  for (size_t i = 0; i < spares_.size(); ++i) {
    if (spares_[i].ks != NoSymbol && spares_[i].readers.empty()) undo.push_back({i, NoSymbol});
  }
  ChangeSpares(undo);
}

void TX11KeyPoster::Emit(const TKeyEvent& e) {
  if (downKey_) {
    SendKey(downKey_, false);
    downKey_ = 0;
  }
  if (e.keyUp) return;
  const TResolvedKey r = ResolveKeyEvent(e);
  const std::vector<KeySym> keysyms = KeysymsOf(r);
  TPlace place;
  if (const TPlace* p = LayoutPlace(keysyms)) {
    place = *p;
  } else if (const int s = SpareHolding(spares_, keysyms); s >= 0) {
    place.kc = spares_[s].kc;
  } else {
    return;
  }
  unsigned extra = 0;
  // Option of a character is AltGr where that gives its key another character; otherwise, and
  // for a named key, Alt, so "%f" reaches the application's accelerators on a layout without
  // AltGr.
  if (r.extraMods & kModOption) extra |= r.isChar && altGrKeys_.test(place.kc) ? level3Mask_ : altMask_;
  if (r.extraMods & kModShift) extra |= ShiftMask;
  if (r.extraMods & kModControl) extra |= ControlMask;
  SetHeldMods(place.mods | extra);
  SendKey(place.kc, true);
  downKey_ = place.kc;
}

bool TX11KeyPoster::IsCapsLockOn() {
  // The locked Lock modifier itself: the light named "Caps Lock" may show the layout group or
  // Shift Lock instead (grp_led:caps, caps:shiftlock).
  TXErrorTrap trap(dpy_);
  XkbStateRec state{};
  if (XkbGetState(dpy_, XkbUseCoreKbd, &state) != Success) return false;
  return state.locked_mods & LockMask;
}
