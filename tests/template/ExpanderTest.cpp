/*
 * Checks ExpandTemplate and the helpers beside it: every placeholder over a full and an empty
 * record with lowercase on and off, a worked template with functions, text that passes through,
 * and birth date forms and failures. It also covers names losing braces, replacement in row order,
 * TemplateStrToInt parsing and a bound on how far crafted values can grow the text. Records come
 * from FullRecord and MakeRecord in the template test support.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TemplateTestSupport.h"
#include "core/Ansi.h"
#include "template/TemplateExpander.h"

namespace {

// One row: a placeholder and the text each of the three expansions in the first test must give.
struct PlaceholderCase {
  const char* placeholder;
  const char* lowercaseOn;   // klowercase set
  const char* lowercaseOff;  // klowercase off
  const char* emptyRecord;   // over an empty record
};

// Every placeholder, in the order the expander replaces them.
const std::vector<PlaceholderCase> kPlaceholders = {
    {"{CODFISCALE}", "RSSMRA79T25H501D", "RSSMRA79T25H501D", ""},
    {"{COGNOME}", "De Rossi", "DE ROSSI", ""},
    {"{NOME}", "Mario", "MARIO", ""},
    {"{GG/MM/AA}", "25/12/79", "25/12/79", "00/00/00"},
    {"{GG/MM/AAAA}", "25/12/1979", "25/12/1979", "00/00/0000"},
    {"{GG}", "25", "25", "00"},
    {"{G}", "25", "25", "0 "},
    {"{MM}", "12", "12", "00"},
    {"{M}", "12", "12", "0 "},
    {"{AA}", "79", "79", "00"},
    {"{AAAA}", "1979", "1979", "0000"},
    {"{MESE}", "Dicembre", "Dicembre", ""},
    {"{MMM}", "Dic", "Dic", ""},
    {"{ETA}", "45", "45", ""},
    {"{SESSO}", "M", "M", ""},
    {"{CAP}", "00100", "00100", ""},
    {"{COMUNE}", "Roma", "ROMA", ""},
    {"{PROVINCIA}", "Prov Roma", "PROV ROMA", ""},
    {"{SIGLA}", "RM", "RM", ""},
    {"{REGIONE}", "Lazio", "LAZIO", ""},
    {"{RESIDENZA}", "Res X", "RES X", ""},
    {"{COMUNE_RESIDENZA}", "San Giovanni", "SAN GIOVANNI", ""},
    {"{PROV_RESIDENZA}", "MI", "MI", ""},
    {"{INDIRIZZO}", "Via Roma", "VIA ROMA", ""},
    {"{NUM_CIVICO}", "7B", "7B", ""},
    {"{CAP_RESIDENZA}", "20100", "20100", ""},
    {"{STATO_RESIDENZA}", "ITALIA", "ITALIA", ""},
    {"{STATO}", "Francia", "FRANCIA", ""},
    {"{NUMTESSERA}", "80380001", "80380001", ""},
    {"{SERIAL}", "ABC123", "ABC123", ""},
    {"{CODICE_SANITARIO}", "CS1", "CS1", ""},
    {"{CODICE_ENTE}", "CE2", "CE2", ""},
    {"{COMUNEOSTATO}", "Roma", "ROMA", ""},
    {"{L:GG/MM/AAAA}", "05/03/2025", "05/03/2025", ""},
    {"{L:GG/MM/AA}", "05/03/25", "05/03/25", ""},
    {"{L:HH:MM}", "14:07", "14:07", ""},
    {"{L:HH:MM:SS}", "14:07:09", "14:07:09", ""},
    {"{L:GG}", "05", "05", ""},
    {"{L:MM}", "03", "03", ""},
    {"{L:AA}", "25", "25", ""},
    {"{L:AAAA}", "2025", "2025", ""},
    {"{L:HHMMSS}", "140709", "140709", ""},
    {"{I:GG/MM/AAAA}", "15/01/2020", "15/01/2020", "00/00/0000"},
    {"{I:GG/MM/AA}", "15/01/20", "15/01/20", "00/00/00"},
    {"{I:GG}", "15", "15", "00"},
    {"{I:MM}", "01", "01", "00"},
    {"{I:AA}", "20", "20", "00"},
    {"{I:AAAA}", "2020", "2020", "0000"},
    {"{F:GG/MM/AAAA}", "31/12/2026", "31/12/2026", "00/00/0000"},
    {"{F:GG/MM/AA}", "31/12/26", "31/12/26", "00/00/00"},
    {"{F:GG}", "31", "31", "00"},
    {"{F:MM}", "12", "12", "00"},
    {"{F:AA}", "26", "26", "00"},
    {"{F:AAAA}", "2026", "2026", "0000"},
};

TEST(ExpandTemplate, EveryPlaceholderWithAndWithoutLowercaseAndOverAnEmptyRecord) {
  // Pins the table at 54 rows, so adding or dropping a row without changing this count fails the
  // test.
  ASSERT_EQ(kPlaceholders.size(), 54u);
  const TCardRecord full = FullRecord();
  const TCardRecord empty;
  for (const auto& c : kPlaceholders) {
    // The angle brackets show that an empty result leaves nothing between them and that the text
    // around the placeholder is kept.
    const std::string templ = std::string("<") + c.placeholder + ">";
    EXPECT_EQ(ExpandTemplate(full, templ, true), std::string("<") + c.lowercaseOn + ">") << c.placeholder;
    EXPECT_EQ(ExpandTemplate(full, templ, false), std::string("<") + c.lowercaseOff + ">") << c.placeholder;
    // Over an empty record the birth and I:/F: date forms give zeros, for example "00/00/0000",
    // and {G} or {M} give a zero and a blank. Text fields and the L: forms give nothing.
    EXPECT_EQ(ExpandTemplate(empty, templ, true), std::string("<") + c.emptyRecord + ">") << c.placeholder;
  }
}

TEST(ExpandTemplate, WorkedExample) {
  const TCardRecord rec = MakeRecord({{"CODIFSCALE", "VRDLGU80A01F205T"},
                                      {"COGNOME", "VERDI"},
                                      {"NOME", "LUIGI"},
                                      {"DATANASCITA", "01/01/1980"},
                                      {"SESSO", "M"},
                                      {"COMUNE", "MILANO"},
                                      {"SIGLA", "MI"},
                                      {"DATAORALETTURA", "05/03/2025 14:07:09"}});
  // Traced: {UP({COGNOME})} gives VERDI in both modes, and {SUB({NOME} , 1 , 1)} takes one letter
  // from position 1, "L". {G} gives "1 " for day 01, so "{G}{MMM}" reads "1 Gen". The IF picks
  // "nato" because SESSO is M, and {L:HH:MM} takes 14:07 from DATAORALETTURA.
  const std::string templ =
      "{UP({COGNOME})} {SUB({NOME} , 1 , 1)}. {G}{MMM} {AAAA} "
      "{IF({SESSO} == F ? nata : nato)} a {COMUNEOSTATO} ({SIGLA}) {L:HH:MM}";
  EXPECT_EQ(ExpandTemplate(rec, templ, true), "VERDI L. 1 Gen 1980 nato a Milano (MI) 14:07");
  // Only {COMUNEOSTATO} changes between the two modes: "Milano" with lowercase on, "MILANO" with
  // it off.
  EXPECT_EQ(ExpandTemplate(rec, templ, false), "VERDI L. 1 Gen 1980 nato a MILANO (MI) 14:07");
}

TEST(ExpandTemplate, TextThatIsNoPlaceholderStays) {
  const TCardRecord rec = FullRecord();
  struct Case {
    const char* templ;
    const char* expected;
  };
  // Placeholders match only in upper case, and tokens the expander does not know (keys, byte
  // codes, pauses) stay untouched.
  const Case cases[] = {
      {"{cognome}", "{cognome}"},                   // letter case counts
      {"{NOME}-{NOME}", "Mario-Mario"},             // every occurrence
      {"{NOME}{TAB}{ENTER}", "Mario{TAB}{ENTER}"},  // key tokens pass on
      {"A{13}{10}{WAIT5}", "A{13}{10}{WAIT5}"},     // so do byte and pause tokens
      {"", ""},
      {"{GG/MM/AA}|{GG/MM/AAAA}", "25/12/79|25/12/1979"},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandTemplate(rec, c.templ, true), c.expected) << c.templ;
}

TEST(ExpandTemplate, BirthDateForms) {
  struct Case {
    const char* date;
    const char* expected;  // {G}|{M}|{MESE}|{MMM}|{AA}|{GG/MM/AA}
  };
  // {G} and {M} drop a leading zero and pad with a blank to two characters ("01" gives "1 "). A
  // month outside 1 to 12 gives an empty {MESE} and {MMM}, while the numbers still show.
  const Case cases[] = {
      {"25/12/1979", "25|12|Dicembre|Dic|79|25/12/79"},
      {"01/01/1980", "1 |1 |Gennaio|Gen|80|01/01/80"},
      {"09/09/2001", "9 |9 |Settembre|Set|01|09/09/01"},
      {"31/13/2001", "31|13|||01|31/13/01"},  // no month 13
      {"00/00/0000", "0 |0 |||00|00/00/00"},
  };
  for (const auto& c : cases) {
    const TCardRecord rec = MakeRecord({{"DATANASCITA", c.date}});
    EXPECT_EQ(ExpandTemplate(rec, "{G}|{M}|{MESE}|{MMM}|{AA}|{GG/MM/AA}", false), c.expected) << c.date;
  }
}

TEST(ExpandTemplate, MalformedBirthDateFailsEveryExpansion) {
  // Each date breaks the two-digit day, month or four-digit year layout. The whole expansion fails
  // even when the template uses no date, as "plain text" shows.
  for (const char* date : {"1/2/1990", "ab/01/1990", "01/xy/1990", "1"}) {
    const TCardRecord rec = MakeRecord({{"DATANASCITA", date}, {"NOME", "MARIO"}});
    EXPECT_THROW(ExpandTemplate(rec, "plain text", true), EConvertError) << date;
    EXPECT_THROW(ExpandTemplate(rec, "{NOME}", true), EConvertError) << date;
  }
  try {
    // Even an empty template throws. The message quotes "1/", the first two characters of the
    // date, read as the day.
    ExpandTemplate(MakeRecord({{"DATANASCITA", "1/2/1990"}}), "", true);
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(AnsiToUtf8(e.what()), "'1/' non è un valore intero valido");
  }
}

TEST(ExpandTemplate, ComuneOStatoFallsBackToTheState) {
  // With no COMUNE row, {COMUNEOSTATO} takes STATO, in word capitals when lowercase is on and
  // unchanged when it is off.
  const TCardRecord rec = MakeRecord({{"STATO", "FRANCIA"}});
  EXPECT_EQ(ExpandTemplate(rec, "{COMUNEOSTATO}", true), "Francia");
  EXPECT_EQ(ExpandTemplate(rec, "{COMUNEOSTATO}", false), "FRANCIA");
  // A COMUNE that only holds braces still counts as present, and gives an empty name.
  const TCardRecord braces = MakeRecord({{"COMUNE", "{}"}, {"STATO", "FRANCIA"}});
  EXPECT_EQ(ExpandTemplate(braces, "[{COMUNEOSTATO}]", true), "[]");
}

TEST(ExpandTemplate, NamesLoseTheirBracesOtherValuesKeepThem) {
  // COGNOME loses its braces and takes word capitals, so "AB{C}" becomes "Abc". SIGLA is not
  // treated as a name and keeps "AB{C}" even with lowercase on.
  const TCardRecord rec = MakeRecord({{"COGNOME", "AB{C}"}, {"SIGLA", "AB{C}"}});
  EXPECT_EQ(ExpandTemplate(rec, "{COGNOME}", true), "Abc");
  EXPECT_EQ(ExpandTemplate(rec, "{COGNOME}", false), "ABC");
  EXPECT_EQ(ExpandTemplate(rec, "{SIGLA}", true), "AB{C}");
}

TEST(ExpandTemplate, ValuesAreSubjectToLaterRowsOnly) {
  // CODFISCALE comes first, so a placeholder in its value is replaced; SIGLA comes after NOME,
  // so "{NOME}" in it stays, while "{STATO}" (a later row) is replaced.
  const TCardRecord rec =
      MakeRecord({{"CODIFSCALE", "<{SIGLA}>"}, {"SIGLA", "{NOME}/{STATO}"}, {"NOME", "X"}, {"STATO", "FR"}});
  // "<{SIGLA}>" becomes "<{NOME}/{STATO}>" when the SIGLA row is replaced. Only the STATO row is
  // still to come, so the result is "<{NOME}/FR>".
  EXPECT_EQ(ExpandTemplate(rec, "{CODFISCALE}", false), "<{NOME}/FR>");
  // A value never replaces itself again.
  const TCardRecord self = MakeRecord({{"SIGLA", "{SIGLA}"}});
  EXPECT_EQ(ExpandTemplate(self, "{SIGLA}", false), "{SIGLA}");
}

TEST(KBTSValue, BracesRemovedAndWordCapitals) {
  const TCardRecord rec = MakeRecord({{"COGNOME", "DELL'ACQUA {ROSSI}"}, {"INDIRIZZO", "ROSSI-BIANCHI"}});
  // Key lookup ignores letter case. A word capital follows a blank or an apostrophe but not a
  // hyphen, hence "Rossi-bianchi", and a missing key gives an empty string.
  EXPECT_EQ(KBTSValue(rec, "COGNOME", true), "Dell'Acqua Rossi");
  EXPECT_EQ(KBTSValue(rec, "cognome", false), "DELL'ACQUA ROSSI");
  EXPECT_EQ(KBTSValue(rec, "INDIRIZZO", true), "Rossi-bianchi");
  EXPECT_EQ(KBTSValue(rec, "MISSING", true), "");
  // Accented letters are left alone.
  const TCardRecord accented = MakeRecord({{"NOME", "NICOL\xC0"}});
  EXPECT_EQ(KBTSValue(accented, "NOME", true), "Nicol\xC0");
}

TEST(GetNumTessera, TrimsControlCharactersAndBlanks) {
  // Tabs, blanks, CR and LF go from both ends, while the inner blank stays; an empty record gives
  // an empty number.
  EXPECT_EQ(GetNumTessera(MakeRecord({{"NUMTESSERA", "\t 8038 0001\r\n"}})), "8038 0001");
  EXPECT_EQ(GetNumTessera(TCardRecord{}), "");
}

TEST(TemplateStrToInt, ReadsLikeTheRunTimeLibrary) {
  struct Case {
    const char* text;
    bool ok;
    int32_t value;
  };
  // Leading blanks are allowed but trailing ones are not. "$", "x" and "0x" mark hex, and an
  // uppercase "X" fails. Hex is read as 32 bits unsigned, so "$FFFFFFFF" gives -1 while
  // "$100000000" overflows. Decimal must fit int32.
  const Case cases[] = {
      {"0", true, 0},
      {"09", true, 9},
      {"+7", true, 7},
      {"-5", true, -5},
      {"  12", true, 12},
      {"$0A", true, 10},
      {"x1f", true, 31},
      {"0x10", true, 16},
      {"-$10", true, -16},
      {"$FFFFFFFF", true, -1},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"2147483648", false, 0},
      {"$100000000", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"12 ", false, 0},
      {"1/", false, 0},
      {"X1", false, 0},
      {"1.0", false, 0},
      {"abc", false, 0},
  };
  for (const auto& c : cases) {
    int32_t value = 0;
    // value is checked only on success; after a failure its content is not part of the contract.
    EXPECT_EQ(TemplateStrToInt(c.text, value), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(value, c.value) << c.text;
    }
  }
}

TEST(ExpandTemplate, CraftedValuesCannotMultiplyTheTextWithoutEnd) {
  // Each row's value holds many copies of a later placeholder: the text would grow to
  // 40^6 times the template.
  std::string codice, eta, sesso, cap, sigla, serial;
  // Five levels of 40 copies lead to 40^5 = 102,400,000 copies of SERIAL's 10 characters, about a
  // billion characters from the 12-character template.
  for (int i = 0; i < 40; ++i) {
    codice += "{ETA}";
    eta += "{SESSO}";
    sesso += "{CAP}";
    cap += "{SIGLA}";
    sigla += "{SERIAL}";
    serial += "0123456789";
  }
  TCardRecord rec;
  // The rows follow the replacement order in kPlaceholders (CODFISCALE, ETA, SESSO, CAP, SIGLA,
  // SERIAL), so each inserted value's placeholders still have their rows to come.
  rec.SetValue("CODIFSCALE", codice);
  rec.SetValue("ETA", eta);
  rec.SetValue("SESSO", sesso);
  rec.SetValue("CAP", cap);
  rec.SetValue("SIGLA", sigla);
  rec.SetValue("SERIAL", serial);
  try {
    ExpandTemplate(rec, "{CODFISCALE}", false);
    FAIL();
  } catch (const ETemplateError& e) {
    // The expansion must stop with ETemplateError carrying kMsgEspansioneTroppoLunga; the FAIL
    // above catches a run that returns normally.
    EXPECT_STREQ(e.what(), kMsgEspansioneTroppoLunga);
  }
}

}  // namespace
