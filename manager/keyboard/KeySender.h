#pragma once
// What the keyboard output needs from keyboard emulation: type one piece of key syntax into the
// application in front, and tell whether Caps Lock is on. SendKeys implements it over the
// desktop back-end (platform/); tests use a recording one.
#include <string>

class TKeySender {
 public:
  virtual ~TKeySender() = default;
  // Types `keys` (8-bit key syntax). The second argument is not used (the keyboard channel
  // passes true); `wait` pauses KeyDelay ms after each key. False when `keys` is empty, when a
  // "{" has no closing "}" (keys before the error are already typed), or when keys could not be
  // typed as they were meant: then nothing from the first such key on is sent, and the event log
  // says why.
  virtual bool SendKeyString(const std::string& keys, bool unused, bool wait) = 0;
  // Whether the last SendKeyString stopped because keys could not be typed as they were meant (not
  // for a syntax error): the keyboard output then sends no later piece of that card.
  virtual bool LastTypingFailed() const { return false; }
  virtual bool IsCapsLockOn() = 0;
};
