#pragma once
// Key events through XTest on a connection of our own. Each character is typed with whatever
// key and modifiers produce it in the layout the server has at that moment. A character the
// layout lacks is put on a spare key code: one the layout leaves without symbols.
//
// An X client reads the character of a key from the keymap it fetches when it gets to the key
// (Xlib and xkbcommon fetch the server's current keymap when they handle the notice of a change,
// or at their first key), not from the keymap the server had when the key was sent. So a spare
// code takes another character only once the application that got keys on it has surely read
// them: it is asked with the _NET_WM_PING protocol, which a client answers only after the events
// queued before the ping. An application that cannot be asked, or that does not answer within
// kReadWaitMs, makes the typing stop at the first key that would need such a code: EndTyping
// reports it (false, one line in the event log naming that application), and what was sent before
// is right. One that did not answer in time is waited for only kSilentWaitMs from then on, until
// it answers again.
// Before a change of the keymap the application that gets the keys is asked too, if it got keys
// since it last answered: Xlib loads the keymap at a client's first key and only then asks to hear
// of changes, so a change that falls in between would never reach that client. Other applications
// are not waited for: their keys came before the user turned to another window, so they have
// loaded the keymap long since, or, if they hang, will load the one of the moment they read on.
//
// The characters a piece of text lacks get their codes before its keys, in one change of the
// keymap. Bindings stay while the poster lives and later pieces reuse them; every spare code is
// used before one is bound again: first those no application has to read, then those only the
// application typed into reads (it is asked; the typing goes on in one more step), then those of
// other applications that answer, last those of applications that did not answer or cannot; among
// equals the one used least recently. So an application that cannot answer holds up typing into
// another only when no other code is left. Closed windows are forgotten. When the poster goes the
// bindings are undone (those whose keys were surely read).
// Keys are sent by EndTyping.
#include <X11/Xlib.h>

#include <bitset>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "keyboard/KeyPoster.h"

class TXErrorTrap;

class TX11KeyPoster : public TKeyPoster {
 public:
  // nullptr, with the reason in Italian, when there is no usable display.
  static std::unique_ptr<TX11KeyPoster> Open(std::string& reason);
  ~TX11KeyPoster() override;

  void BeginTyping() override;
  void PostKeyboardEvent(const TKeyEvent& e) override;
  void PostPause(int ms) override;
  bool EndTyping() override;
  bool IsCapsLockOn() override;

  // How long a typing waits for the application that got its keys to say it has read them,
  // before a spare code takes another character.
  static constexpr int kReadWaitMs = 5000;
  // The same for an application that did not answer in time before, until it answers again.
  static constexpr int kSilentWaitMs = 1000;
  // The same when the poster goes, before it undoes its bindings, for all applications together.
  static constexpr int kReadWaitAtCloseMs = 1000;

 private:
  explicit TX11KeyPoster(Display* dpy);

  struct TPlace {
    KeyCode kc = 0;
    unsigned mods = 0;  // real modifiers that select the level
  };
  // A spare key code and the character we gave it.
  struct TSpare {
    KeyCode kc = 0;
    KeySym ks = NoSymbol;         // NoSymbol: none
    uint64_t lastUse = 0;         // for the least recently used
    std::vector<Window> readers;  // windows that got keys on it and may not have read them yet
  };
  struct TPending {
    TKeyEvent e;
    int pauseMs = -1;  // a pause instead of a key event when 0 or more
  };
  struct TBind {
    size_t spare;  // index in spares_
    KeySym ks;
  };
  // Pending events [begin, end) and what goes before their keys: the windows that must have read
  // their keys (`confirm`) or are asked to first (`ask`), then the codes to bind. `taken`: the
  // spare codes the step's keys use; `after`: the characters and uses of the codes after it.
  struct TStep {
    size_t end = 0;
    std::vector<Window> confirm;
    std::vector<Window> ask;
    std::vector<TBind> binds;
    std::vector<bool> taken;
    std::vector<TSpare> after;
  };
  enum class TReach { kGone, kAsks, kMute };
  // Which spare code is bound again first, best first (see the top of this file).
  enum TRank { kFresh, kUnread, kTargetReads, kOthersRead, kSilentReads, kMuteReads };

  void ReadKeymap();
  static std::vector<KeySym> KeysymsOf(const TResolvedKey& r);
  const TPlace* LayoutPlace(const std::vector<KeySym>& keysyms) const;
  static int SpareHolding(const std::vector<TSpare>& spares, const std::vector<KeySym>& keysyms);
  TRank Rank(const TSpare& s, Window target);
  int PickSpare(const std::vector<TSpare>& spares, const std::vector<bool>& taken, Window target, TRank& rank);
  static void Settle(std::vector<TSpare>& spares, std::vector<Window>& unread, Window w);
  void NoteKeys(std::vector<TSpare>& spares, std::vector<Window>& unread, const std::vector<bool>& taken,
                Window target);
  bool Plan(std::vector<TStep>& steps, Window target);
  bool SendPending();
  Window KeysTarget();
  Window ClientOf(Window focus);
  Window ClientBelow(Window w, int depth);
  bool HasProperty(Window w, Atom property);
  TReach Reach(Window w);
  bool Silent(Window w) const;
  int WaitFor(Window w, int waitMs, int silentWaitMs) const;
  std::vector<Window> AskRead(const std::vector<Window>& windows, int waitMs, int silentWaitMs);
  void ForgetClosed();
  std::string AppName(Window w);
  void DropEvents();
  bool ChangeSpares(const std::vector<TBind>& binds);
  void RestoreSpares();
  void Fail(const std::string& why);
  void SendKey(KeyCode kc, bool down);
  void Emit(const TKeyEvent& e);
  void SetHeldMods(unsigned mask);
  void WaitForUserModifiers();

  Display* dpy_;
  std::unique_ptr<TXErrorTrap> trap_;
  Atom wmProtocols_ = 0, netWmPing_ = 0, wmState_ = 0;
  int depth_ = 0;
  bool failed_ = false;                        // this typing stopped: nothing more is sent until EndTyping
  std::unordered_map<KeySym, TPlace> places_;  // the layout's keys
  KeyCode modKey_[8] = {};                     // a key that sets each real modifier, 0 when none
  unsigned pressable_ = 0;                     // real modifiers we can press
  unsigned level3Mask_ = 0;                    // the AltGr modifier (Option of a character)
  unsigned altMask_ = 0;                       // Alt (Option of a named key, or of a character without AltGr)
  std::bitset<256> altGrKeys_;                 // keys with a character of their own at an AltGr level
  unsigned held_ = 0;                          // modifiers we hold pressed now
  std::vector<TSpare> spares_;                 // every spare code, by key code
  std::vector<Window> unread_;                 // windows that can be asked and got keys since they last answered
  std::vector<Window> silent_;                 // windows that did not answer their last ping in time
  uint64_t useClock_ = 0;                      // counts uses of spare codes
  uint32_t pingStamp_ = 0;                     // the last ping's number
  KeyCode downKey_ = 0;                        // the key of the last key-down, for its key-up
  std::vector<TPending> pending_;              // posted, not yet sent
  std::unordered_map<Window, TReach> reach_;   // asked during this sending
};
