/*
 * Tests the two name=value containers. TCardRecord keeps one line per name, compared without case,
 * and drops the line on an empty value. TFieldList keeps every pair it is given, duplicates and
 * empty values included.
 */
#include <gtest/gtest.h>

#include "core/CardRecord.h"

TEST(CardRecord, NamesIgnoreCaseEmptyRemovesOrderKept) {
  TCardRecord r;
  r.SetValue("COGNOME", "ROSSI");
  r.SetValue("NOME", "MARIO");
  r.SetValue("cognome", "BIANCHI");  // same line, first position kept
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"COGNOME=BIANCHI", "NOME=MARIO"}));
  EXPECT_EQ(r.Value("Nome"), "MARIO");
  EXPECT_EQ(r.Value("ETA"), "");
  // An empty value removes the line instead of storing "COGNOME=".
  r.SetValue("COGNOME", "");
  EXPECT_FALSE(r.Has("COGNOME"));
  r.SetValue("COGNOME", "VERDI");  // written again: now last
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"NOME=MARIO", "COGNOME=VERDI"}));
  // An empty value for a name that is absent adds nothing, so the count stays at 2.
  r.SetValue("ABSENT", "");
  EXPECT_EQ(r.Count(), 2u);
}

TEST(FieldList, KeepsDuplicatesAndEmptyValues) {
  TFieldList l;
  l.Add("NOME", "A");
  l.Add("NOME", "B");
  l.Add("VUOTO", "");
  EXPECT_EQ(l.Lines(), (std::vector<std::string>{"NOME=A", "NOME=B", "VUOTO="}));
  // A lookup matches names without case and returns the first duplicate.
  EXPECT_EQ(l.Value("nome"), "A");
}
