/*
 * Builds the fixed table of selectable shortcut codes once and turns each code into the text shown
 * in the shortcut list. FillShortCutList stores every code as item data beside its name, so
 * ShortCutOfItem reads the code back from an entry without parsing its text.
 */
#include "dialogs/UShortCut.h"

#include <QComboBox>

namespace {

std::array<uint16_t, kShortCutCount> MakeCodes() {
  std::array<uint16_t, kShortCutCount> codes{};
  codes[0] = 0;
  for (int n = 0; n < 26; ++n) {
    // Slots 1..26 take Control with A..Z and slots 27..52 take Control+Option; for n = 0 that is
    // 0x4000 | 'A' = 0x4041, shown as "⌃A".
    codes[1 + n] = static_cast<uint16_t>(kShortCutCtrl | ('A' + n));
    codes[27 + n] = static_cast<uint16_t>(kShortCutCtrl | kShortCutAlt | ('A' + n));
  }
  return codes;
}

// Key names as the shortcut text writes them; empty when the key has none.
QString KeyName(uint8_t key) {
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) return QString(QChar(key));
  if (key >= 0x70 && key <= 0x87) return QStringLiteral("F%1").arg(key - 0x70 + 1);  // F1..F24
  return QString();
}

}  // namespace

const std::array<uint16_t, kShortCutCount>& ShortCutCodes() {
  static const std::array<uint16_t, kShortCutCount> codes = MakeCodes();
  return codes;
}

QString NoShortCutText() { return QStringLiteral("nessuno"); }

QString ShortCutName(uint16_t code) {
  if (code == 0) return QString();
  const QString key = KeyName(static_cast<uint8_t>(code & 0xFF));
  if (key.isEmpty()) return QStringLiteral("???");
  QString text;
  if (code & kShortCutCtrl) text += QChar(0x2303);     // ⌃
  if (code & kShortCutAlt) text += QChar(0x2325);      // ⌥
  if (code & kShortCutShift) text += QChar(0x21E7);    // ⇧
  if (code & kShortCutCommand) text += QChar(0x2318);  // ⌘
  return text + key;
}

void FillShortCutList(QComboBox* items) {
  items->clear();
  const auto& codes = ShortCutCodes();
  items->addItem(NoShortCutText(), 0);
  for (int i = 1; i < kShortCutCount; ++i) items->addItem(ShortCutName(codes[i]), static_cast<int>(codes[i]));
}

int32_t ShortCutOfItem(const QComboBox* items, int index) {
  if (index < 0 || index >= items->count()) return 0;
  return items->itemData(index).toInt();
}
