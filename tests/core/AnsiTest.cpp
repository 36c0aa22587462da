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
  EXPECT_EQ(Utf8ToAnsi("a\xE2\x98\x83"
                       "b"),
            "a?b");  // a snowman: not in the code page
  EXPECT_EQ(Utf8ToAnsi("a\xFF"
                       "b\xC3"),
            "a?b?");  // stray and truncated bytes
}

TEST(Ansi, CaseAndTrimTouchOnlyAscii) {
  EXPECT_EQ(AnsiUpperCase("abc\xE8z"), "ABC\xE8Z");
  EXPECT_EQ(AnsiLowerCase("ABC\xC8Z"), "abc\xC8z");
  EXPECT_TRUE(AnsiSameText("CodiFscale", "CODIFSCALE"));
  EXPECT_FALSE(AnsiSameText("\xE8", "\xC8"));
  EXPECT_EQ(AnsiTrim("\t\r\n a b \x01"), "a b");
}

TEST(Ansi, TextFilesInEitherEncoding) {
  EXPECT_EQ(TextFileToAnsi("\xEF\xBB\xBF"
                           "Forl\xC3\xAC"),
            "Forl\xEC");                              // BOM dropped, UTF-8 converted
  EXPECT_EQ(TextFileToAnsi("Forl\xEC"), "Forl\xEC");  // 8-bit taken as it is
  EXPECT_EQ(TextFileToAnsi("plain"), "plain");
  EXPECT_TRUE(IsValidUtf8("\xE2\x82\xAC"));
  EXPECT_FALSE(IsValidUtf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(IsValidUtf8("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past 10FFFF
  EXPECT_FALSE(IsValidUtf8("\xE2\x82"));          // cut short
}
