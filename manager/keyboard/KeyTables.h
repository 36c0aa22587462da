#pragma once
// The key names and the character table of the key syntax. Key codes are the virtual key codes
// of the Italian Apple keyboard (0 = A, 76 = keypad Enter); templates and saved shortcuts were
// written against them, so they stay the program's key numbering on every platform.
#include <array>
#include <cstdint>
#include <string_view>

// Modifier bits of a key word's high byte.
constexpr uint8_t kModShift = 1;
constexpr uint8_t kModControl = 2;
constexpr uint8_t kModOption = 4;

// Key code of a character that no key of the table types.
constexpr uint8_t kNoKeyCode = 0xFF;
// Key word that KeyNameToCode returns for an unknown name.
constexpr uint16_t kInvalidKeyWord = 0xFFFF;
// Keypad Enter: the ENTER name and the '~' of the syntax.
constexpr uint8_t kEnterKeyCode = 76;

struct TSendKey {
  std::string_view Name;
  uint8_t VKey;
};

// The 35 key names, upper case, searched in this order.
extern const std::array<TSendKey, 35> KeyNameTable;

// Key code of `c` on the Italian layout; `shift`/`option` tell which level of the key holds it.
// Both are false, and the result kNoKeyCode, for a character no key types (control characters,
// '`', braces, '~', and most bytes above 127).
uint8_t CharToKeyCode(char c, bool& shift, bool& option);

// Key code in the low byte, kModShift / kModOption in the high byte.
uint16_t CharToKeyWord(char c);

// The character that key code `vkey` types at a level (0 plain, 1 Shift, 2 Option), or 0 when
// the table has none there.
char KeyCodeChar(uint8_t vkey, int level);

// The KeyNameTable entry for key code `vkey`, or nullptr when it is no named key.
const TSendKey* FindNamedKey(uint8_t vkey);
