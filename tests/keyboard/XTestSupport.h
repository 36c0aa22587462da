#pragma once
// For the tests on the real display: the keyboard layout set for one test and restored after,
// a second client that presses keys through XTest like a user would, what the keymap offers for
// characters it lacks, and a window manager.
#include <X11/Xlib.h>

#include <string>
#include <vector>

// Remembers the server's layout (setxkbmap -query) and puts it back when it goes.
class TLayoutGuard {
 public:
  TLayoutGuard();
  ~TLayoutGuard();
  // `layout` may list several ("us,it"); `options` (setxkbmap -option), when given, replace the
  // server's.
  bool Set(const std::string& layout, const std::string& options = "");

 private:
  std::string rules_, model_, layout_, variant_, options_;
  bool saved_ = false;
};

// True when a client holds a grab of the key that now types `ks` with exactly `mods` on the root
// window (asked by trying the same grab from a connection of its own: the server refuses it).
bool KeyGrabbed(KeySym ks, unsigned mods);

// Key codes the keymap leaves free: no symbols, no modifier.
int SpareKeyCodes();

// The characters of the code page (8-bit, printable) that no key code of the keymap holds at
// any level, in code order.
std::string CharactersTheKeymapLacks();

// `text` (8-bit) as key syntax that types exactly its characters: the syntax characters in braces.
std::string KeysFor(const std::string& text);

// openbox on the display, for as long as the object lives; Ok() once it manages new windows.
class TWindowManager {
 public:
  TWindowManager();
  ~TWindowManager();
  bool Ok() const { return ok_; }
  // Waits until the window manager has put `w` in a frame of its own (bounded).
  bool WaitManaged(Window w);

 private:
  int pid_ = -1;
  bool ok_ = false;
};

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
  // Locks the layout group (0 the first), as a group switch key would.
  void LockGroup(unsigned group);
  // Whether the keyboard indicator of that name is lit.
  bool IndicatorOn(const char* name);
  // Gives window `w` the keyboard focus, as a click would.
  void Focus(Window w);

 private:
  Display* dpy_;
};
