#pragma once
// Key events through XTest on a connection of our own. Each character is typed with whatever
// key and modifiers produce it in the layout the server has at that moment. A character the
// layout lacks is bound to a spare key code (one without symbols). The binding stays for later
// pieces, so the same character does not change the keymap again; when the spare codes run out
// they are all taken back, and all are undone when the poster goes.
// The keymap never changes while the application in front may still be reading keys we sent:
// an Xlib client reads the symbol of a key from the keymap it holds when it gets to the key, and
// loads that keymap at its first key before it asks to hear of changes, so a change made while
// it is busy with earlier keys gives them the wrong symbol or never reaches it.
// Keys are sent on Flush and EndTyping.
#include <X11/Xlib.h>

#include <bitset>
#include <chrono>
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
  void Flush() override;
  void EndTyping() override;
  bool IsCapsLockOn() override;

  // How long after our last key the keymap may change: the application in front has read the
  // keys by then.
  static constexpr int kKeysReadMs = 250;

 private:
  explicit TX11KeyPoster(Display* dpy);

  struct TPlace {
    KeyCode kc = 0;
    unsigned mods = 0;  // real modifiers that select the level
  };
  struct TBound {
    KeyCode kc;
    KeySym ks;
  };

  void ReadKeymap();
  static std::vector<KeySym> KeysymsOf(const TResolvedKey& r);
  const TPlace* FindPlace(const std::vector<KeySym>& keysyms) const;
  void ReclaimSpares();
  void BindSpares(const std::vector<TBound>& fresh);
  void RestoreSpares();
  void WaitUntilKeysRead();
  void SendKey(KeyCode kc, bool down);
  void Emit(const TKeyEvent& e);
  void SetHeldMods(unsigned mask);
  void WaitForUserModifiers();

  Display* dpy_;
  std::unique_ptr<TXErrorTrap> trap_;
  int depth_ = 0;
  std::unordered_map<KeySym, TPlace> places_;
  KeyCode modKey_[8] = {};                         // a key that sets each real modifier, 0 when none
  unsigned pressable_ = 0;                         // real modifiers we can press
  unsigned level3Mask_ = 0;                        // the AltGr modifier (Option of a character)
  unsigned altMask_ = 0;                           // Alt (Option of a named key, or of a character without AltGr)
  std::bitset<256> altGrKeys_;                     // keys with a character of their own at an AltGr level
  unsigned held_ = 0;                              // modifiers we hold pressed now
  std::vector<KeyCode> spare_;                     // key codes without symbols, free for binding
  std::vector<TBound> bound_;                      // spare codes we bound
  KeyCode downKey_ = 0;                            // the key of the last key-down, for its key-up
  std::vector<TKeyEvent> pending_;                 // posted, not yet sent (until Flush)
  std::chrono::steady_clock::time_point lastKey_;  // when we last sent a key event
};
