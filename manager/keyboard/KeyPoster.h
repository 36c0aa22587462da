#pragma once
// The seam between the key syntax and the display: the parser hands each key-down and key-up to
// a TKeyPoster, which turns it into real key events (XTest on X11) or records it (tests).
#include <cstdint>

#include "keyboard/KeyTables.h"

struct TKeyEvent {
  // Italian-table key code, or kNoKeyCode for a character that has no key (then `ch` holds it).
  uint8_t vkey = kNoKeyCode;
  // Modifier bits of the key word: the table's own Shift/Option plus the pending modifiers.
  uint8_t mods = 0;
  // The literal character for vkey == kNoKeyCode (braces, '`', bytes without a key), else 0.
  char ch = 0;
  bool keyUp = false;

  bool operator==(const TKeyEvent&) const = default;
};

// What a key event means, independent of any keyboard layout: either a character to type or
// a named key, plus the modifiers to hold on top of what the layout needs for the character.
struct TResolvedKey {
  bool isChar = false;
  char ch = 0;            // isChar: the 8-bit (Windows-1252) character
  uint8_t namedVKey = 0;  // !isChar: the key code of a KeyNameTable entry
  uint8_t extraMods = 0;  // kModShift / kModControl / kModOption still to apply
  bool valid = false;     // false: nothing to type (a key code with no meaning)
};

// The character table gives the character of (key code, Shift/Option) when it has one; a level
// the table lacks keeps the nearest lower character and leaves Shift/Option as extra modifiers.
// Control is always extra. A literal character carries only Control.
TResolvedKey ResolveKeyEvent(const TKeyEvent& e);

class TKeyPoster {
 public:
  virtual ~TKeyPoster() = default;
  // Before a piece of key syntax: read the layout, wait for the user's modifiers to be released.
  virtual void BeginTyping() = 0;
  virtual void PostKeyboardEvent(const TKeyEvent& e) = 0;
  // A pause of `ms` milliseconds after the keys posted so far, before the next ones.
  virtual void PostPause(int ms) = 0;
  // After the piece, and before a message box: sends what was posted, releases held modifiers.
  // False when keys of the piece could not all be typed as they were meant: those from the first
  // such key on were not sent, and the reason is in the log.
  virtual bool EndTyping() = 0;
  virtual bool IsCapsLockOn() = 0;
};
