/*
 * Table tests for fixed-width padding and for splitting on one separator character.
 */
#include <gtest/gtest.h>

#include "core/Util.h"

TEST(Util, PadLeftAndRight) {
  struct Case {
    std::string text;
    int width;
    char fill;
    std::string left, right;
  };
  // When the text is longer than the width, PadLeft keeps the rightmost characters ("12345" at 3
  // gives "345") and PadRight keeps the leftmost ("123"). A width of zero or below gives an empty
  // string.
  const Case cases[] = {
      {"7", 3, '0', "007", "700"}, {"12345", 3, '0', "345", "123"}, {"5", 2, ' ', " 5", "5 "},
      {"abc", 2, ' ', "bc", "ab"}, {"abc", 3, '.', "abc", "abc"},   {"", 2, '*', "**", "**"},
      {"abc", 0, ' ', "", ""},     {"abc", -4, ' ', "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PadLeft(c.text, c.width, c.fill), c.left) << c.text << "/" << c.width;
    EXPECT_EQ(PadRight(c.text, c.width, c.fill), c.right) << c.text << "/" << c.width;
  }
}

TEST(Util, SplitString) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text;
    V lines;
  };
  // A trailing separator yields a trailing empty item, an empty text yields no items, and the
  // stale list contents are always replaced.
  const Case cases[] = {
      {"a;b;", {"a", "b", ""}}, {";", {"", ""}}, {"abc", {"abc"}}, {"", {}}, {" a ;;b", {" a ", "", "b"}},
  };
  for (const auto& c : cases) {
    V list{"stale"};
    SplitString(c.text, list, ';');
    EXPECT_EQ(list, c.lines) << c.text;
  }
}
