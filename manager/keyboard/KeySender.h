#pragma once
// What the keyboard output needs from keyboard emulation: type one piece of key syntax into the
// application in front, and tell whether Caps Lock is on. The X11 implementation lives beside
// this file; tests use a recording one.
#include <string>

class TKeySender {
 public:
  virtual ~TKeySender() = default;
  // Types `keys` (8-bit key syntax: characters, {NAMED} keys, ^ + % ~ modifiers...). `wait` and
  // `keyPause` as the keyboard channel passes them (the latter: pause after each key).
  virtual void SendKeyString(const std::string& keys, bool wait, bool keyPause) = 0;
  virtual bool IsCapsLockOn() = 0;
};
