/*
 * Converts between characters, key names and key codes using two fixed tables. Each kCharTable row
 * gives one key code's plain, Shift and Option characters, with 0 where the key has none.
 * CharToKeyCode and CharToKeyWord search the rows for a character, and KeyCodeChar reads them the
 * other way. KeyNameTable maps names to codes, and FindNamedKey looks a code up in it.
 */
#include "keyboard/KeyTables.h"

namespace {

// The Shift and Option columns use 0 for "no character", so a search for 0 would match them.
struct TCharRow {
  uint8_t vkey;
  char plain, shift, option;
};

// The Italian Apple layout, Windows-1252 bytes.
constexpr TCharRow kCharTable[] = {
    {0, 'a', 'A', 0},          {1, 's', 'S', 0},          {2, 'd', 'D', 0},          {3, 'f', 'F', 0},
    {4, 'h', 'H', 0},          {5, 'g', 'G', 0},          {6, 'z', 'Z', 0},          {7, 'x', 'X', 0},
    {8, 'c', 'C', 0},          {9, 'v', 'V', 0},          {10, '\\', '|', 0},        {11, 'b', 'B', 0},
    {12, 'q', 'Q', 0},         {13, 'w', 'W', 0},         {14, 'e', 'E', 0},         {15, 'r', 'R', 0},
    {16, 'y', 'Y', 0},         {17, 't', 'T', 0},         {18, '1', '!', 0},         {19, '2', '"', 0},
    {20, '3', '\xA3', 0},      {21, '4', '$', 0},         {22, '6', '&', 0},         {23, '5', '%', 0},
    {24, '\xEC', '^', 0},      {25, '9', ')', 0},         {26, '7', '/', 0},         {27, '\'', '?', 0},
    {28, '8', '(', 0},         {29, '0', '=', 0},         {30, '+', '*', ']'},       {31, 'o', 'O', 0},
    {32, 'u', 'U', 0},         {33, '\xE8', '\xE9', '['}, {34, 'i', 'I', 0},         {35, 'p', 'P', 0},
    {37, 'l', 'L', 0},         {38, 'j', 'J', 0},         {39, '\xE0', '\xB0', '#'}, {40, 'k', 'K', 0},
    {41, '\xF2', '\xE7', '@'}, {42, '\xF9', '\xA7', 0},   {43, ',', ';', 0},         {44, '-', '_', 0},
    {45, 'n', 'N', 0},         {46, 'm', 'M', 0},         {47, '.', ':', 0},         {49, ' ', 0, 0},
    {50, '<', '>', 0},
};

// Linear search; key codes missing from the table, such as 36 and 48, give nullptr.
const TCharRow* FindRow(uint8_t vkey) {
  for (const auto& row : kCharTable) {
    if (row.vkey == vkey) return &row;
  }
  return nullptr;
}

}  // namespace

// Several names share one code (51, 53, 117). FindNamedKey returns the first of them, so 51 gives
// "BACKSPACE", not "BKSP".
const std::array<TSendKey, 35> KeyNameTable = {{
    {"BACKSPACE", 51}, {"BKSP", 51},    {"CAPSLOCK", 57}, {"DEL", 117},  {"DELETE", 117}, {"DOWN", 125}, {"END", 119},
    {"ENTER", 76},     {"ESC", 53},     {"ESCAPE", 53},   {"F1", 122},   {"F10", 109},    {"F11", 103},  {"F12", 111},
    {"F13", 105},      {"F14", 107},    {"F15", 113},     {"F16", 106},  {"F2", 120},     {"F3", 99},    {"F4", 118},
    {"F5", 96},        {"F6", 97},      {"F7", 98},       {"F8", 100},   {"F9", 101},     {"HOME", 115}, {"INS", 114},
    {"LEFT", 123},     {"NUMLOCK", 71}, {"PGDN", 121},    {"PGUP", 116}, {"RIGHT", 124},  {"TAB", 48},   {"UP", 126},
}};

uint8_t CharToKeyCode(char c, bool& shift, bool& option) {
  shift = false;
  option = false;
  // Without this early return, 0 would match row 0's empty Option column and return key 0 with
  // option set.
  if (c == 0) return kNoKeyCode;
  for (const auto& row : kCharTable) {
    // Rows are searched in order, and within a row plain comes before Shift before Option. For
    // example, '[' is found at key 33 on the Option level.
    if (row.plain == c) return row.vkey;
    if (row.shift == c) {
      shift = true;
      return row.vkey;
    }
    if (row.option == c) {
      option = true;
      return row.vkey;
    }
  }
  return kNoKeyCode;
}

// For example, '!' is on key 18 at the Shift level, so the word is 18 | (1 << 8) = 274. A
// character with no key gives 0x00FF.
uint16_t CharToKeyWord(char c) {
  bool shift, option;
  uint16_t word = CharToKeyCode(c, shift, option);
  if (shift) word |= kModShift << 8;
  if (option) word |= kModOption << 8;
  return word;
}

// Unknown key codes and levels outside 0..2 both give 0.
char KeyCodeChar(uint8_t vkey, int level) {
  const TCharRow* row = FindRow(vkey);
  if (!row) return 0;
  switch (level) {
    case 0:
      return row->plain;
    case 1:
      return row->shift;
    case 2:
      return row->option;
    default:
      return 0;
  }
}

const TSendKey* FindNamedKey(uint8_t vkey) {
  for (const auto& key : KeyNameTable) {
    if (key.VKey == vkey) return &key;
  }
  return nullptr;
}
