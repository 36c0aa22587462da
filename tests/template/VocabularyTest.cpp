/*
 * Pins the token tables: their sizes, chosen entries and Tipo group numbers, and the month names.
 * It also checks that every card and read-time placeholder, expanded against a record holding
 * every key the expander reads, yields non-empty text with no "{" left.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "TemplateTestSupport.h"
#include "template/TemplateExpander.h"
#include "template/korvaneConst.h"

namespace {

TEST(Vocabulary, CountsOrderAndGroups) {
  EXPECT_EQ(ModifierSymbols.size(), 11u);
  EXPECT_EQ(ReadTimeTokens.size(), 9u);
  EXPECT_EQ(CardTokens.size(), 37u);
  EXPECT_EQ(ControlCharTokens.size(), 7u);

  EXPECT_EQ(ModifierSymbols[0].Symbol, "+");
  EXPECT_EQ(ModifierSymbols[2].Name, "Alt");
  EXPECT_EQ(ModifierSymbols[9].Symbol, "{{}");
  EXPECT_EQ(ModifierSymbols[10].Symbol, "{}}");
  // The first three modifier symbols are group 1 and the rest group 2. Read-time tokens are group
  // 4, card tokens 5 to 8, and control characters 9.
  for (size_t i = 0; i < ModifierSymbols.size(); ++i) EXPECT_EQ(ModifierSymbols[i].Tipo, i < 3 ? 1 : 2) << i;

  EXPECT_EQ(ReadTimeTokens[0].Symbol, "{L:GG/MM/AAAA}");
  EXPECT_EQ(ReadTimeTokens[4].Symbol, "{L:HHMMSS}");
  for (const auto& row : ReadTimeTokens) EXPECT_EQ(row.Tipo, 4);

  EXPECT_EQ(CardTokens[13].Name, "Età");  // UTF-8, as the widgets take it
  EXPECT_EQ(CardTokens[21].Symbol, "{COMUNEOSTATO}");
  EXPECT_EQ(CardTokens[32].Symbol, "{SERIAL}");
  EXPECT_EQ(CardTokens[36].Name, "Data fine validità (gg/mm/aa)");
  const std::set<int32_t> groups{5, 6, 7, 8};
  for (const auto& row : CardTokens) EXPECT_TRUE(groups.contains(row.Tipo)) << row.Symbol;

  EXPECT_EQ(ControlCharTokens[0].Symbol, "{13}{10}");
  EXPECT_EQ(ControlCharTokens[3].Symbol, "{09}");
  EXPECT_EQ(ControlCharTokens[6].Name, "ESC");
  for (const auto& row : ControlCharTokens) EXPECT_EQ(row.Tipo, 9);
}

TEST(Vocabulary, MonthNames) {
  // MonthNames is indexed by month number from 1 to 12, and slot 0 is not checked.
  EXPECT_EQ(MonthNames[1], "Gennaio");
  EXPECT_EQ(MonthNames[9], "Settembre");
  EXPECT_EQ(MonthNames[12], "Dicembre");
  for (size_t m = 1; m <= 12; ++m) EXPECT_GE(MonthNames[m].size(), 3u);
}

TEST(Vocabulary, EveryPickListPlaceholderIsExpanded) {
  const TCardRecord rec = FullRecord();
  std::set<std::string> symbols;
  for (const auto& row : CardTokens) symbols.insert(std::string(row.Symbol));
  for (const auto& row : ReadTimeTokens) symbols.insert(std::string(row.Symbol));
  // The 37 card symbols and 9 read-time symbols give 46 only if no symbol appears twice across the
  // two tables.
  EXPECT_EQ(symbols.size(), 46u);
  for (const auto& symbol : symbols) {
    const std::string out = ExpandTemplate(rec, symbol, true);
    // A "{" left in the output means the placeholder was not replaced.
    EXPECT_EQ(out.find('{'), std::string::npos) << symbol << " -> " << out;
    EXPECT_FALSE(out.empty()) << symbol;
  }
}

}  // namespace
