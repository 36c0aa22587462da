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

TEST(Ansi, CharactersTheCodePageLacksAreNamedOnceInOrder) {
  struct Case {
    const char* utf8;
    std::vector<std::string> lost;
  } cases[] = {
      {"Forlì è € Œ ž ŸÿÁ", {}},
      {"ROSSI Ωμέγα Ω", {"Ω", "μ", "έ", "γ", "α"}},
      {"東京 ĀĒŁŐ", {"東", "京", "Ā", "Ē", "Ł", "Ő"}},
      {"a\U0001F600b", {"\U0001F600"}},  // beyond the first 65536 code points
      {"e\xCC\x80", {"\xCC\x80"}},       // an accent alone is not put together with its letter here
      {"\xC2\x81\xC2\x9D", {}},          // the C1 controls that stand for the undefined bytes are kept
      {"\xC2\x80", {"\xC2\x80"}},        // a C1 control the code page has no byte for
      {"a\xFF"
       "b\xC3\xED\xA0\x80",
       {"\xEF\xBF\xBD"}},  // stray, cut and surrogate bytes: one replacement character
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(CharsNotInAnsi(c.utf8), c.lost);
    std::vector<std::string> lost{"before"};
    EXPECT_EQ(Utf8ToAnsi(c.utf8, lost), Utf8ToAnsi(c.utf8));
    std::vector<std::string> expected{"before"};
    expected.insert(expected.end(), c.lost.begin(), c.lost.end());
    EXPECT_EQ(lost, expected);  // added to what the list held
    if (c.lost.empty()) {
      EXPECT_EQ(AnsiToUtf8(Utf8ToAnsi(c.utf8)), c.utf8);
    }
  }
}

TEST(Ansi, CodePointsForMessages) {
  EXPECT_EQ(CodePointList({"Ω", "東", "\U0001F600", "\xEF\xBF\xBD"}), "U+03A9 U+6771 U+1F600 U+FFFD");
  EXPECT_EQ(CodePointList({"Ω", "μ", "έ", "γ"}, 2), "U+03A9 U+03BC e altri 2");
  EXPECT_EQ(CodePointList({}), "");
}

TEST(Ansi, TextFilesTellWhatTheyLost) {
  std::vector<std::string> lost;
  EXPECT_EQ(TextFileToAnsi("\xEF\xBB\xBF{COGNOME} Ωμ Forlì\n", lost), "{COGNOME} ?? Forl\xEC\n");
  EXPECT_EQ(lost, (std::vector<std::string>{"Ω", "μ"}));
  lost.clear();
  EXPECT_EQ(TextFileToAnsi("Forl\xEC \xA4", lost), "Forl\xEC \xA4");  // 8-bit: every byte is a character
  EXPECT_TRUE(lost.empty());
}
