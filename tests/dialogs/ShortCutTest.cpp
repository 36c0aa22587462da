// The shortcut codes and their texts.
#include <gtest/gtest.h>

#include <QComboBox>

#include "dialogs/UShortCut.h"

namespace {

// These are the single-character modifier symbols that ShortCutName puts before the key's name.
const QString kCtrl = QString::fromUtf8("\u2303");
const QString kOpt = QString::fromUtf8("\u2325");
const QString kShift = QString::fromUtf8("\u21E7");
const QString kCmd = QString::fromUtf8("\u2318");

// 53 entries are the no-shortcut entry, 26 Control letters and 26 Control+Option letters. 16449 is
// 0x4041 and 49217 is 0xC041.
TEST(ShortCutTable, FiftyThreeCodesInListOrder) {
  const auto& codes = ShortCutCodes();
  ASSERT_EQ(codes.size(), 53u);
  EXPECT_EQ(codes[0], 0);
  EXPECT_EQ(codes[1], 0x4041);   // Control+A
  EXPECT_EQ(codes[26], 0x405A);  // Control+Z
  EXPECT_EQ(codes[27], 0xC041);  // Control+Option+A
  EXPECT_EQ(codes[52], 0xC05A);  // Control+Option+Z
  for (int n = 0; n < 26; ++n) {
    EXPECT_EQ(codes[1 + n], 16449 + n);
    EXPECT_EQ(codes[27 + n], 49217 + n);
  }
}

// The cases show the bits: 0x4000 is Control, 0x8000 Option, 0x2000 Shift and 0x1000 Command, and
// the low byte is the key. The symbols always come in the same order, whichever bits are set. The
// key values 0x70 and 0x87 are named F1 and F24.
TEST(ShortCutName, ModifierSymbolsInFixedOrderThenKey) {
  struct Case {
    uint16_t code;
    QString text;
  } cases[] = {
      {0x4041, kCtrl + "A"},
      {0x405A, kCtrl + "Z"},
      {0xC041, kCtrl + kOpt + "A"},
      {0xC05A, kCtrl + kOpt + "Z"},
      // Every modifier at once: Control, Option, Shift, Command.
      {0xF04B, kCtrl + kOpt + kShift + kCmd + "K"},
      {0x2031, kShift + "1"},
      {0x1000 | 0x70, kCmd + "F1"},
      {0x4000 | 0x87, kCtrl + "F24"},
      {0x0051, "Q"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShortCutName(c.code), c.text) << std::hex << c.code;
}

TEST(ShortCutName, NoShortcutIsEmptyAndAnUnnamedKeyIsQuestionMarks) {
  EXPECT_EQ(ShortCutName(0), QString());
  EXPECT_EQ(ShortCutName(0x4000 | 0x1B), QString("???"));  // a key this table does not name
  EXPECT_EQ(ShortCutName(0x4000), QString("???"));
}

TEST(FillShortCutList, NessunoThenControlThenControlOption) {
  QComboBox cb;
  cb.addItem("old", 7);  // emptied first
  FillShortCutList(&cb);
  ASSERT_EQ(cb.count(), 53);
  EXPECT_EQ(cb.itemText(0), QString("nessuno"));
  EXPECT_EQ(ShortCutOfItem(&cb, 0), 0);
  for (int n = 0; n < 26; ++n) {
    const QString letter(QChar('A' + n));
    EXPECT_EQ(cb.itemText(1 + n), kCtrl + letter);
    EXPECT_EQ(ShortCutOfItem(&cb, 1 + n), 0x4041 + n);
    EXPECT_EQ(cb.itemText(27 + n), kCtrl + kOpt + letter);
    EXPECT_EQ(ShortCutOfItem(&cb, 27 + n), 0xC041 + n);
  }
  // Indexes outside the list give 0, just as "nessuno" does.
  EXPECT_EQ(ShortCutOfItem(&cb, -1), 0);
  EXPECT_EQ(ShortCutOfItem(&cb, 53), 0);
}

}  // namespace
