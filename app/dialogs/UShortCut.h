#pragma once
// The shortcut codes a profile can have and the text shown for each.
//
// A code is 16 bits: the low byte is the key (for a letter its upper-case character code), the
// high bits the modifiers. 0 means no shortcut.
#include <QString>
#include <array>
#include <cstdint>

class QComboBox;

constexpr uint16_t kShortCutShift = 0x2000;
constexpr uint16_t kShortCutCtrl = 0x4000;
constexpr uint16_t kShortCutAlt = 0x8000;  // Option
constexpr uint16_t kShortCutCommand = 0x1000;

// The selectable codes, in list order: none, Control with A..Z, Control+Option with A..Z.
constexpr int kShortCutCount = 53;
const std::array<uint16_t, kShortCutCount>& ShortCutCodes();

// Text of the entry with no shortcut.
QString NoShortCutText();  // "nessuno"

// Modifier symbols in the order Control, Option, Shift, Command ("⌃", "⌥", "⇧", "⌘"), then the
// key's name: the letter or digit itself, "F1".."F24" for the function keys. Empty for 0;
// "???" for a key that has no name here.
QString ShortCutName(uint16_t code);

// Empties `items` and adds the 53 entries, each with its code as item data (an int).
void FillShortCutList(QComboBox* items);

// The code attached to entry `index` of a list filled above (0 for none or a bad index).
int32_t ShortCutOfItem(const QComboBox* items, int index);
