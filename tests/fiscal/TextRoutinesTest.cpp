#include <gtest/gtest.h>

#include "fiscal/UCodFisc.h"

TEST(ProperCase, WordCapitals) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"ROSSI MARIO", "Rossi Mario"},
      {"DELL'ACQUA MARIA", "Dell'Acqua Maria"},
      {"ROSSI-BIANCHI", "Rossi-bianchi"},  // a hyphen does not start a word
      {"a,b.c;d`e\"f\tg", "A,B.C;D`E\"F\tG"},
      {"o\x92neil", "O\x92Neil"},      // right single quotation mark of 1252
      {"via 3ROMA", "Via 3roma"},      // a digit does not start a word
      {"\xC8 PI\xD9", "\xC8 Pi\xD9"},  // accented letters stay as they are
      {"", ""},
      {"  x", "  X"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProperCase(c.in), c.out) << c.in;
}

TEST(SplitAnsi, PiecesAndTrailingSeparator) {
  std::vector<std::string> list{"old"};
  SplitAnsi("", list, ';');
  EXPECT_TRUE(list.empty());
  SplitAnsi("A;B;", list, ';');
  EXPECT_EQ(list, (std::vector<std::string>{"A", "B", ""}));
  SplitAnsi(";; x ", list, ';');
  EXPECT_EQ(list, (std::vector<std::string>{"", "", " x "}));
}

TEST(ParseDigits, OnlyAsciiDigits) {
  int32_t v = -7;
  EXPECT_TRUE(ParseDigits("05", v));
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(ParseDigits("2147483647", v));
  EXPECT_EQ(v, 2147483647);
  for (const char* bad : {"", "-1", "+5", " 5", "5 ", "$A", "0x1", "2147483648", "1.0", "8O"})
    EXPECT_FALSE(ParseDigits(bad, v)) << bad;
}
