#pragma once
// For the tests on the real display: the keyboard layout set for one test and restored after,
// and a second client that presses keys through XTest like a user would.
#include <X11/Xlib.h>

#include <string>
#include <vector>

// Remembers the server's layout (setxkbmap -query) and puts it back when it goes.
class TLayoutGuard {
 public:
  TLayoutGuard();
  ~TLayoutGuard();
  bool Set(const std::string& layout);

 private:
  std::string rules_, model_, layout_, variant_, options_;
  bool saved_ = false;
};

// True when a client holds a grab of the key that now types `ks` with exactly `mods` on the root
// window (asked by trying the same grab from a connection of its own: the server refuses it).
bool KeyGrabbed(KeySym ks, unsigned mods);

class TXPresser {
 public:
  TXPresser();
  ~TXPresser();
  bool Ok() const { return dpy_ != nullptr; }
  // Presses the keys in order, then releases them in reverse order.
  void Chord(const std::vector<KeySym>& keys);
  void Down(KeySym ks);
  void Up(KeySym ks);
  bool LockOn(unsigned mask);  // LockMask or the Num Lock modifier
  unsigned NumLockMask();
  void SetLock(KeySym lockKey, unsigned mask, bool on);

 private:
  Display* dpy_;
};
