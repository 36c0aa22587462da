#pragma once
// Key events through XTest on a connection of our own. Each character is typed with whatever
// key and modifiers produce it in the layout the server has at that moment; a character the
// layout lacks is bound for the moment to a spare key code and unbound after the piece.
#include <X11/Xlib.h>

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

  // How long a temporary binding stays after its key, so that the application in front has
  // read it before it goes away.
  static constexpr int kRebindDelayMs = 100;

 private:
  explicit TX11KeyPoster(Display* dpy);

  struct TPlace {
    KeyCode kc = 0;
    unsigned mods = 0;  // real modifiers that select the level
  };

  void ReadKeymap();
  bool PlaceForKeysyms(const std::vector<KeySym>& keysyms, TPlace& out);
  bool BindSpare(KeySym ks, TPlace& out);
  void RestoreSpares();
  void SetHeldMods(unsigned mask);
  void WaitForUserModifiers();

  Display* dpy_;
  std::unique_ptr<TXErrorTrap> trap_;
  int depth_ = 0;
  std::unordered_map<KeySym, TPlace> places_;
  KeyCode modKey_[8] = {};     // a key that sets each real modifier, 0 when none
  unsigned pressable_ = 0;     // real modifiers we can press
  unsigned level3Mask_ = 0;    // the AltGr modifier (Option of a character)
  unsigned altMask_ = 0;       // Alt (Option of a named key)
  unsigned held_ = 0;          // modifiers we hold pressed now
  std::vector<KeyCode> spare_; // key codes without symbols, free for binding
  struct TBound {
    KeyCode kc;
    KeySym ks;
  };
  std::vector<TBound> bound_;  // bound during this piece, oldest first
  KeyCode downKey_ = 0;        // the key of the last key-down, for its key-up
};
