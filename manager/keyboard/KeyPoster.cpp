/*
 * Turns a key event into what to send: a character to type or a named key, plus the modifiers
 * still to press; Control always stays a modifier.
 */
#include "keyboard/KeyPoster.h"

TResolvedKey ResolveKeyEvent(const TKeyEvent& e) {
  TResolvedKey r;
  r.extraMods = e.mods & kModControl;
  if (e.vkey == kNoKeyCode) {
    // A character without a key is typed as itself; Shift/Option mean nothing for it.
    r.isChar = true;
    r.ch = e.ch;
    r.valid = e.ch != 0;
    return r;
  }
  if (KeyCodeChar(e.vkey, 0) != 0) {
    const bool shift = e.mods & kModShift;
    const bool option = e.mods & kModOption;
    r.isChar = true;
    // Option without Shift takes the key's level-2 character; Shift takes level 1, keeping Option
    // pressed.
    if (option && !shift && KeyCodeChar(e.vkey, 2)) {
      r.ch = KeyCodeChar(e.vkey, 2);
    } else if (shift && KeyCodeChar(e.vkey, 1)) {
      r.ch = KeyCodeChar(e.vkey, 1);
      if (option) r.extraMods |= kModOption;
    } else {
      r.ch = KeyCodeChar(e.vkey, 0);
      r.extraMods |= e.mods & (kModShift | kModOption);
    }
    r.valid = true;
    return r;
  }
  // Unknown key codes leave valid false.
  if (FindNamedKey(e.vkey)) {
    r.namedVKey = e.vkey;
    r.extraMods = e.mods & (kModShift | kModControl | kModOption);
    r.valid = true;
  }
  return r;
}
