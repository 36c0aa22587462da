#include <gtest/gtest.h>

#include "core/Ansi.h"

TEST(Ansi, RoundTripsEveryByte) {
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
}

TEST(Ansi, ConvertsAccentsAndEuro) {
  EXPECT_EQ(AnsiToUtf8("\xE8\x80"), "è€");
  EXPECT_EQ(Utf8ToAnsi("Forlì è €"), "Forl\xEC \xE8 \x80");
}

TEST(Ansi, UnmappableAndMalformedBecomeQuestionMarks) {
  EXPECT_EQ(Utf8ToAnsi("a\xE2\x98\x83" "b"), "a?b");        // a snowman: not in the code page
  EXPECT_EQ(Utf8ToAnsi("a\xFF" "b\xC3"), "a?b?");           // stray and truncated bytes
}

TEST(Ansi, CaseAndTrimTouchOnlyAscii) {
  EXPECT_EQ(AnsiUpperCase("abc\xE8z"), "ABC\xE8Z");
  EXPECT_EQ(AnsiLowerCase("ABC\xC8Z"), "abc\xC8z");
  EXPECT_TRUE(AnsiSameText("CodiFscale", "CODIFSCALE"));
  EXPECT_FALSE(AnsiSameText("\xE8", "\xC8"));
  EXPECT_EQ(AnsiTrim("\t\r\n a b \x01"), "a b");
}
