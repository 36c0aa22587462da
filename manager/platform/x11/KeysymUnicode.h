#pragma once
// Characters and X keysyms: Windows-1252 byte to Unicode, Unicode to the keysyms that layouts
// use for it, and back.
#include <X11/X.h>

#include <cstdint>
#include <vector>

uint32_t AnsiCharToUnicode(char c);
// Keysyms that stand for code point `ucs`, the legacy one (if any) first, then the Unicode
// keysym. Tab, Return, BackSpace and Escape for their control characters; none for others.
std::vector<KeySym> KeysymsForUnicode(uint32_t ucs);
// Code point of a keysym, 0 when it is no character.
uint32_t KeysymToUnicode(KeySym ks);

// The keysym of a KeyNameTable key code (keypad Enter for ENTER), NoSymbol for other codes.
KeySym KeysymForNamedKey(uint8_t vkey);
