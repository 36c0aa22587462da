/*
 * Converts between Windows-1252 bytes, Unicode code points and X keysyms. Bytes go through
 * AnsiToUtf8, and the UTF-8 it returns is decoded here. Code points and keysyms map both ways:
 * Latin-1 maps to itself, other code points use the range 0x01000000 plus the code point, and
 * kLegacy supplies the older keysyms.
 */
#include "platform/x11/KeysymUnicode.h"

#include <X11/keysym.h>

#include <string>
#include <string_view>

#include "core/Ansi.h"

namespace {

// KeysymsForUnicode collects every row matching a code point, while KeysymToUnicode stops at the
// first row matching a keysym.
struct TLegacy {
  KeySym ks;
  uint32_t ucs;
};

// Legacy keysyms of the characters Windows-1252 has beyond Latin-1.
constexpr TLegacy kLegacy[] = {
    {XK_EuroSign, 0x20AC}, {0x0afd, 0x201A}, {0x08f6, 0x0192}, {0x0afe, 0x201E}, {0x0aae, 0x2026}, {0x0af1, 0x2020},
    {0x0af2, 0x2021},      {0x0ad5, 0x2030}, {0x01a9, 0x0160}, {0x13bc, 0x0152}, {0x01ae, 0x017D}, {0x0ad0, 0x2018},
    {0x0ad1, 0x2019},      {0x0ad2, 0x201C}, {0x0ad3, 0x201D}, {0x0ae6, 0x2022}, {0x0aaa, 0x2013}, {0x0aa9, 0x2014},
    {0x0ac9, 0x2122},      {0x01b9, 0x0161}, {0x13bd, 0x0153}, {0x01be, 0x017E}, {0x13be, 0x0178},
};

}  // namespace

uint32_t AnsiCharToUnicode(char c) {
  const auto b = static_cast<unsigned char>(c);
  // ASCII bytes are their own code points, with no conversion call.
  if (b < 0x80) return b;
  // The code page's own conversion gives one character of two or three UTF-8 bytes.
  const std::string u = AnsiToUtf8(std::string_view(&c, 1));
  const auto byte = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(u[i])); };
  // Two UTF-8 bytes give five bits, then six: 0xC3 0xA9 gives (0x03 << 6) | 0x29 = 0xE9.
  if (u.size() == 2) return ((byte(0) & 0x1F) << 6) | (byte(1) & 0x3F);
  // Three bytes give four bits, then six and six: 0xE2 0x82 0xAC gives 0x2000 | 0x80 | 0x2C =
  // 0x20AC.
  if (u.size() == 3) return ((byte(0) & 0x0F) << 12) | ((byte(1) & 0x3F) << 6) | (byte(2) & 0x3F);
  // Any other length, an empty conversion included, falls back to the byte itself.
  return b;
}

std::vector<KeySym> KeysymsForUnicode(uint32_t ucs) {
  switch (ucs) {
    case '\t':
      return {XK_Tab};
    case '\r':
    case '\n':
      return {XK_Return};
    case '\b':
      return {XK_BackSpace};
    case 0x1B:
      return {XK_Escape};
    default:
      break;
  }
  // The remaining C0 controls, DEL and the C1 range get an empty list.
  if (ucs < 0x20 || (ucs >= 0x7F && ucs < 0xA0)) return {};
  if (ucs <= 0xFF) return {static_cast<KeySym>(ucs)};
  std::vector<KeySym> out;
  for (const auto& l : kLegacy) {
    if (l.ucs == ucs) out.push_back(l.ks);
  }
  // Appended after any legacy keysyms, so the list here always has at least this one: 0x20AC
  // becomes 0x010020AC.
  out.push_back(0x01000000 | ucs);
  return out;
}

uint32_t KeysymToUnicode(KeySym ks) {
  // Printable ASCII and Latin-1 keysyms equal their code points.
  if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return static_cast<uint32_t>(ks);
  // A Unicode keysym carries its code point in the low 24 bits.
  if ((ks & 0xFF000000) == 0x01000000) return static_cast<uint32_t>(ks & 0x00FFFFFF);
  for (const auto& l : kLegacy) {
    if (l.ks == ks) return l.ucs;
  }
  return 0;
}

KeySym KeysymForNamedKey(uint8_t vkey) {
  switch (vkey) {
    case 51:
      return XK_BackSpace;
    case 57:
      return XK_Caps_Lock;
    case 117:
      return XK_Delete;
    case 125:
      return XK_Down;
    case 119:
      return XK_End;
    case 76:
      return XK_KP_Enter;
    case 53:
      return XK_Escape;
    case 122:
      return XK_F1;
    case 120:
      return XK_F2;
    case 99:
      return XK_F3;
    case 118:
      return XK_F4;
    case 96:
      return XK_F5;
    case 97:
      return XK_F6;
    case 98:
      return XK_F7;
    case 100:
      return XK_F8;
    case 101:
      return XK_F9;
    case 109:
      return XK_F10;
    case 103:
      return XK_F11;
    case 111:
      return XK_F12;
    case 105:
      return XK_F13;
    case 107:
      return XK_F14;
    case 113:
      return XK_F15;
    case 106:
      return XK_F16;
    case 115:
      return XK_Home;
    case 114:
      return XK_Insert;
    case 123:
      return XK_Left;
    case 71:
      return XK_Num_Lock;
    case 121:
      return XK_Next;
    case 116:
      return XK_Prior;
    case 124:
      return XK_Right;
    case 48:
      return XK_Tab;
    case 126:
      return XK_Up;
    default:
      return NoSymbol;
  }
}
