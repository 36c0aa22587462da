/*
 * Tests the template functions IF, SUB, UP, LW and CP. Each case expands a template against a card
 * record and compares the result, or the exception message, with what is expected. Templates are
 * written in UTF-8, converted to ANSI before expansion, and the result is converted back, so
 * accented letters pass through the code page the expander works in. Further tests cover the
 * helpers that locate a call, the limit on evaluation rounds, and the limit on how large an
 * expansion may grow, which turn looping or self-feeding card values into errors.
 */
#include <gtest/gtest.h>

#include <string>

#include "TemplateTestSupport.h"
#include "core/Ansi.h"
#include "template/TemplateExpander.h"

namespace {

// fails defaults to false, so a case with two fields describes an expansion that must succeed.
struct Case {
  const char* templ;
  const char* expected;  // the result, or the error message when `fails`
  bool fails = false;
};

// Any std::exception becomes its message with failed set, so results and errors are both compared
// as strings; every case expands with the third argument true.
std::string Run(const TCardRecord& rec, const std::string& templ, bool& failed) {
  failed = false;
  try {
    return ExpandTemplate(rec, templ, true);
  } catch (const std::exception& e) {
    failed = true;
    return e.what();
  }
}

// The flag and the text are checked separately, so a wrong result that happens to equal an error
// message still fails, and the failure output names the template.
void Check(const TCardRecord& rec, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    bool failed = false;
    const std::string got = Run(rec, Utf8ToAnsi(c.templ), failed);
    EXPECT_EQ(failed, c.fails) << c.templ << " -> " << got;
    EXPECT_EQ(AnsiToUtf8(got), c.expected) << c.templ;
  }
}

TEST(TemplateFunctions, If) {
  const TCardRecord male = MakeRecord({{"SESSO", "M"}, {"SIGLA", "MI"}});
  const TCardRecord female = MakeRecord({{"SESSO", "F"}, {"SIGLA", "RM"}});
  // The comparison ignores ASCII case, so "m" matches "M". A branch may hold placeholders such as
  // {TAB}, which come back as written.
  Check(male, {
                  {"{IF({SESSO} == M ? Sig. : Sig.ra)}", "Sig."},
                  {"{IF({SESSO} == m ? Sig. : Sig.ra)}", "Sig."},
                  {"{IF({SIGLA} != RM ? fuori Roma : Roma)}", "fuori Roma"},
                  {"{IF({SESSO} == M ? {TAB} : {ENTER})}", "{TAB}"},
              });
  Check(female, {
                    {"{IF({SESSO} == M ? Sig. : Sig.ra)}", "Sig.ra"},
                    {"{IF({SIGLA} != RM ? fuori Roma : Roma)}", "Roma"},
                    {"{IF({SESSO} == M ? {TAB} : {ENTER})}", "{ENTER}"},
                });
  // The condition splits at the first " ? " and the branches at the first " : " after it, so "x :
  // y : z" gives "x" when true and "y : z" when false. The branch is not trimmed, so "x  : y"
  // yields "x ". Each operator needs a space on both sides, otherwise the call fails.
  Check(TCardRecord{}, {
                           {"{IF(a == a ? x  : y)}", "x "},
                           {"{IF(a == a ? x : y : z)}", "x"},
                           {"{IF(a == b ? x : y : z)}", "y : z"},
                           {"{IF(ROSSI == rossi ? si : no)}", "si"},
                           {"{IF(  a   ==   a  ? x : y)}", "x"},  // a and b trimmed
                           {"{IF(a == b != c ? x : y)}", "y"},    // " == " wins
                           {"{IF(a != b == c ? x : y)}", "y"},    // a="a != b", b="c"
                           {"{IF( == ? x : y)}", "x"},            // both sides empty
                           {"{IF(à == À ? x : y)}", "y"},         // only ASCII case
                           {"{IF(a==b ? x : y)}", "Costrutto IF non valido", true},
                           {"{IF(a == b ?x : y)}", "Costrutto IF non valido", true},
                           {"{IF(a == b ? x:y)}", "Costrutto IF non valido", true},
                           {"{IF(a ? b == c : d)}", "Costrutto IF non valido", true},
                           {"{IF()}", "Costrutto IF non valido", true},
                       });
}

TEST(TemplateFunctions, Sub) {
  // SUB counts from 1. A start below 1 reads as 1, a start past the end gives empty text, and "$7"
  // and "0x2" are read as hex. A start that is not a number becomes the position of that text, or
  // 1 when absent: MARIO is at 7, giving "MAR". A length that is not a number becomes its position
  // counted from the start: "1 , MARIO" gives 7, "ROSSI M". An absent text gives length 0.
  Check(MakeRecord({{"NOME", "MARIO"}}),
        {
            {"{SUB(ROSSI MARIO , 7 , 5)}", "MARIO"},
            {"{SUB(ROSSI MARIO , 1 , 5)}", "ROSSI"},
            {"{SUB(ROSSI MARIO , 20 , 3)}", ""},
            {"{SUB(ROSSI MARIO , 0 , 3)}", "ROS"},
            {"{SUB(ROSSI MARIO , -4 , 3)}", "ROS"},
            {"{SUB(ROSSI MARIO , 7 , 99)}", "MARIO"},
            {"{SUB(ROSSI MARIO , 1 , 0)}", ""},
            {"{SUB(ROSSI MARIO , $7 , 0x2)}", "MA"},
            {"{SUB(ROSSI MARIO , MARIO , 3)}", "MAR"},
            {"{SUB(ROSSI MARIO , X , 3)}", "ROS"},
            {"{SUB(ROSSI MARIO , 1 , X)}", ""},
            {"{SUB(ROSSI MARIO , 1 , MARIO)}", "ROSSI M"},
            {"{SUB(ROSSI MARIO , 7 , IO)}", "MARI"},  // searched from the start position
            {"{SUB(ROSSI MARIO , -1 , 3)}", "ROS"},   // -1 reads as "not a number"
            {"{SUB(  ROSSI  , 2 , 2)}", "OS"},        // the text is trimmed
            {"{SUB({NOME} , 1 , 1)}", "M"},
            {"{SUB(ROSSI MARIO,1,3)}", "Costrutto SUB non valido", true},
            {"{SUB(ROSSI MARIO , 1)}", "Costrutto SUB non valido", true},
            {"{SUB()}", "Costrutto SUB non valido", true},
        });
  // A failure inside the argument also becomes the SUB's message.
  Check(MakeRecord({{"DATANASCITA", "1/2/1990"}}), {{"{SUB(abc , 1 , 1)}", "Costrutto SUB non valido", true}});
}

TEST(TemplateFunctions, CaseFunctions) {
  // UP and LW change only ASCII letters, leaving À and à as they are. CP capitalises the first
  // letter of each word and the letter after an apostrophe, and lowers the rest.
  Check(MakeRecord({{"NOME", "mario rossi"}}), {
                                                   {"{UP(Via Roma 1)}", "VIA ROMA 1"},
                                                   {"{LW(ÀB)}", "Àb"},
                                                   {"{UP(àb)}", "àB"},
                                                   {"{CP(de' rossi)}", "De' Rossi"},
                                                   {"{CP(DELL'ACQUA MARIA)}", "Dell'Acqua Maria"},
                                                   {"{CP({UP(mario rossi)})}", "Mario Rossi"},
                                                   {"{UP(a)}{LW(B)}", "Ab"},
                                                   {"{UP()}", ""},
                                                   {"{UP({NOME})}", "MARIO ROSSI"},
                                               });
  // With this DATANASCITA every call fails, even one that reads no field. UP, LW and CP replace
  // the message with their own "Costrutto … non valido".
  Check(MakeRecord({{"DATANASCITA", "1/2/1990"}}),
        {
            {"{UP(x)}", "Costrutto UP non valido", true},
            {"{LW(x)}", "Costrutto LW non valido", true},
            {"{CP(x)}", "Costrutto CP non valido", true},
            // The IF keeps the conversion error as it is.
            {"{IF(a == a ? x : y)}", "'1/' non è un valore intero valido", true},
        });
}

TEST(TemplateFunctions, NestingOrderAndTermination) {
  // Calls nest and the innermost runs first, so LW lowers the "SI" the inner UP produced. Only
  // capital names are calls: "{up(x)}", "{If(…)}" and a ")}" outside any call stay as text. An
  // opener whose ")}" never comes ends in "MACRO non terminata".
  Check(MakeRecord({{"NOME", "MARIO"}, {"COGNOME", "ROSSI"}}),
        {
            {"{UP({SUB({NOME} , 1 , 3)})}", "MAR"},
            {"{LW({IF({NOME} == mario ? {UP(si)} : no)})}", "si"},
            {"{UP({COGNOME}", "Errore: MACRO non terminata", true},
            {"{UP({SUB(xyz , 1 , 1)}", "Errore: MACRO non terminata", true},
            {"no functions )} here", "no functions )} here"},
            {"{up(x)} {If(a == a ? x : y)}", "{up(x)} {If(a == a ? x : y)}"},
            {"{UP(a)} )} {LW(B)}", "A )} b"},
        });
}

TEST(TemplateFunctions, ValuesFromTheCardAreEvaluatedToo) {
  // A value that holds a whole call is evaluated by a later round.
  Check(MakeRecord({{"SIGLA", "{UP(mi)}"}}), {{"{IF(a == a ? {SIGLA} : n)}", "MI"}});
}

TEST(TemplateFunctions, ACardValueThatCallsItselfStops) {
  // Every round puts the same call back: without a limit this never ends.
  Check(MakeRecord({{"SIGLA", "{UP({SIGLA})}"}}), {{"{UP({SIGLA})}", "Errore: MACRO non terminata", true}});
  // The same with a text that grows by one copy each round.
  Check(MakeRecord({{"SIGLA", "{UP({SIGLA})}{SIGLA}"}}), {{"{UP({SIGLA})}", "Errore: MACRO non terminata", true}});
}

TEST(TemplateFunctions, RoundLimitLeavesLongTemplatesAlone) {
  std::string templ, expected;
  for (int i = 0; i < MaxMacroRounds; ++i) {
    templ += "{UP(a)}";
    expected += "A";
  }
  EXPECT_EQ(ExpandTemplate(TCardRecord{}, templ, false), expected);
  // Each round evaluates one call, so one call beyond MaxMacroRounds throws even though nothing
  // loops.
  templ += "{UP(a)}";
  EXPECT_THROW(ExpandTemplate(TCardRecord{}, templ, false), ETemplateError);
}

TEST(TemplateFunctions, LastPosAndFindLastMacroOpener) {
  // LastPos(needle, text) returns the 1-based position of the last match, case-sensitive. It
  // returns 0 when there is no match, the needle is empty, or the needle is longer than the text.
  EXPECT_EQ(LastPos("ab", "abxab"), 4);
  EXPECT_EQ(LastPos("AB", "abxab"), 0);
  EXPECT_EQ(LastPos("", "abc"), 0);
  EXPECT_EQ(LastPos("abcd", "abc"), 0);
  EXPECT_EQ(LastPos("abc", "abc"), 1);
  // FindLastMacroOpener returns the 1-based position of the last "{" that begins a capital
  // function name followed by "(", or 0. In "{IF(x{SUB(y" that is 6, while "{up(" and a "{LW"
  // without "(" are not openers.
  EXPECT_EQ(FindLastMacroOpener("no opener"), 0);
  EXPECT_EQ(FindLastMacroOpener("{IF(x{SUB(y"), 6);
  EXPECT_EQ(FindLastMacroOpener("{CP(x)} {up(y)}"), 1);
  EXPECT_EQ(FindLastMacroOpener("x{LW("), 2);
  EXPECT_EQ(FindLastMacroOpener("x{LW"), 0);
}

TEST(TemplateFunctions, SingleStepsLeavePlaceholdersToTheExpander) {
  const TCardRecord rec = MakeRecord({{"NOME", "MARIO"}});
  // ProcessMacroFunctions resolves the calls and the placeholders inside them, so {NOME} inside LW
  // becomes "mario", but it leaves the bare {NOME} outside any call as it is. Each Macro* function
  // evaluates a single call of its kind.
  EXPECT_EQ(ProcessMacroFunctions(rec, "{NOME} {UP(a)} {LW({NOME})}", false), "{NOME} A mario");
  EXPECT_EQ(MacroSub(rec, "{SUB({NOME} , 2 , 3)}", false), "ARI");
  EXPECT_EQ(MacroIf(rec, "{IF({NOME} != X ? yes : no)}", false), "yes");
  EXPECT_EQ(MacroUp(rec, "{UP(ab)}", false), "AB");
  EXPECT_EQ(MacroLw(rec, "{LW(AB)}", false), "ab");
  EXPECT_EQ(MacroCp(rec, "{CP({NOME})}", false), "Mario");
}

}  // namespace

namespace {

// Each call's argument grows to most of a megabyte before it shrinks again: a thousand such
// rounds would keep the main thread busy for a long while, so the expansion gives up.
TEST(TemplateFunctions, CraftedValuesCannotKeepTheEvaluationBusy) {
  // The value under CODIFSCALE is 400 copies of {ETA}, and ETA is 280 copies of {SESSO}. One
  // {CODFISCALE} therefore grows to 400 × 280 = 112,000 copies of "{SESSO}", which is 784,000
  // characters.
  std::string codice, eta;
  for (int i = 0; i < 400; ++i) codice += "{ETA}";
  for (int i = 0; i < 280; ++i) eta += "{SESSO}";
  TCardRecord rec;
  rec.SetValue("CODIFSCALE", codice);
  rec.SetValue("ETA", eta);
  std::string templ;
  // The template holds as many calls as the round limit allows, so the size of what they expand to
  // is what must stop it, with the message kMsgEspansioneTroppoLunga.
  for (int i = 0; i < MaxMacroRounds; ++i) templ += "{IF(x == {CODFISCALE}x ? a : b)}";
  try {
    ExpandTemplate(rec, templ, false);
    FAIL();
  } catch (const ETemplateError& e) {
    EXPECT_STREQ(e.what(), kMsgEspansioneTroppoLunga);
  }
  // The same call a few times is fine.
  EXPECT_EQ(ExpandTemplate(rec, "{IF(x == {CODFISCALE}x ? a : b)}{IF(y != y ? a : b)}", false), "ab");
}

}  // namespace
