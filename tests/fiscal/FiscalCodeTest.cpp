#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/CardRecord.h"
#include "core/Clock.h"
#include "fiscal/UCodFisc.h"

namespace {

// The check letter of the first 15 characters, so the codes below are ones a real card carries.
char CheckLetter(const std::string& c15) {
  static const int odd[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                              20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  int sum = 0;
  for (size_t i = 0; i < 15; ++i) {
    char ch = c15[i];
    int v = ch >= '0' && ch <= '9' ? ch - '0' : ch - 'A';
    sum += i % 2 == 0 ? odd[v] : v;
  }
  return static_cast<char>('A' + sum % 26);
}
std::string Code(const std::string& c15) { return c15 + CheckLetter(c15); }

// Small table: a municipality, a suppressed one without a postcode, a foreign state.
const std::vector<std::string> kComuni = {
    "H501;ROMA;RM;00118;ROMA;12",
    "A002;ABBADIA SOPRA ADDA;CO;;COMO;3",
    "Z404;STATI UNITI D'AMERICA;EE;;;99",
};

class FiscalCode : public ::testing::Test {
 protected:
  void SetUp() override {
    SetToday(2026, 12, 13);
    LoadComuni(kComuni);
  }
  void TearDown() override {
    SetClockForTests(nullptr, nullptr);
    FreeComuni();
  }
  static void SetToday(int y, int m, int d) {
    SetClockForTests([=] { return TDateTime{y, m, d, 10, 30, 0, 0}; });
  }
  static TCardRecord WithCode(const std::string& code) {
    TCardRecord r;
    r.SetValue("CODIFSCALE", code);
    return r;
  }
};

}  // namespace

TEST(FiscalCodeHelper, KnownCheckLetter) { EXPECT_EQ(Code("RSSMRA80A01H501"), "RSSMRA80A01H501U"); }

// The check character of a code, against this file's own computation, and what a code needs for
// it to be right: 16 characters, letters and digits at their places, omocode letters as they stand.
TEST(FiscalCheck, CheckCharacterAndWellFormedCodes) {
  for (const std::string c15 : {"RSSMRA80A01H501", "BNCLRA85T41Z404", "VRDGPP27E10A002", "RSSMRAULALMHRLM",
                                "RSSMRA8LA01H50M", "ZZZZZZ99T71Z999", "AAAAAA00A00A000"})
    EXPECT_EQ(FiscalCheckChar(c15), CheckLetter(c15)) << c15;
  EXPECT_EQ(FiscalCheckChar("RSSMRA80A01H501U"), 'U');  // only the first fifteen count
  EXPECT_EQ(FiscalCheckChar("RSSMRA80A01H50"), 0);
  EXPECT_EQ(FiscalCheckChar("RSSMRA80a01H501"), 0);
  EXPECT_EQ(FiscalCheckChar("RSSMRA80A01H50-"), 0);

  struct Case {
    std::string code;
    bool ok;
  } cases[] = {
      {"RSSMRA80A01H501U", true},       {"RSSMRA80A01H501A", false},  // another letter
      {Code("RSSMRA8LA01H50M"), true},                                // omocodia: the letters as they stand
      {"RSSMRA8LA01H50MU", false},       // the check letter of the code with its digits restored
      {Code("RSSMRAULALMHRLM"), true},   // every digit a letter
      {Code("RSSMR480A01H501"), false},  // a digit where a letter goes
      {Code("RSSMRA8OA01H501"), false},  // the letter O is not a digit
      {Code("RSSMRA80101H501"), false},  // the month is a letter
      {Code("RSSMRA80A01H5A1"), false},  // A stands for no digit
      {Code("RSSMRA80A011501"), false},  // the birthplace begins with a letter
      {"RSSMRA80A01H5012", false},       // the check character is a letter
      {"rssmra80a01h501u", false},       // upper case only
      {"RSSMRA80A01H501", false},        // 15 characters
      {"RSSMRA80A01H501UX", false},      // 17
      {" RSSMRA80A01H501", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(FiscalCodeCheckOk(c.code), c.ok) << c.code;
}

TEST_F(FiscalCode, DecodesRealCodes) {
  struct Case {
    std::string code, fullName;
    std::string cognome, nome, data, sesso, eta, comune, cap, provincia, sigla, regione, stato;
  };
  const Case cases[] = {
      {"RSSMRA80A01H501U", "ROSSI MARIO", "ROSSI", "MARIO", "01/01/1980", "M", "46", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
      // a woman born abroad: only the state
      {Code("BNCLRA85T41Z404"), "BIANCHI LAURA", "BIANCHI", "LAURA", "01/12/1985", "F", "41", "", "", "", "", "",
       "STATI UNITI D'AMERICA"},
      // a municipality suppressed long ago, no postcode
      {Code("VRDGPP27E10A002"), "VERDI GIUSEPPE", "VERDI", "GIUSEPPE", "10/05/1927", "M", "99", "ABBADIA SOPRA ADDA",
       "", "COMO", "CO", "LOMBARDIA", "ITALIA"},
      // decoding leaves the check letter to the badge reader's road (the chip's code is taken as
      // the chip holds it)
      {"RSSMRA80A01H501A", "ROSSI MARIO", "ROSSI", "MARIO", "01/01/1980", "M", "46", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
      // a cadastral code the table lacks: decoded, no birthplace
      {Code("RSSMRA80A01Z999"), "ROSSI MARIO", "ROSSI", "MARIO", "01/01/1980", "M", "46", "", "", "", "", "", ""},
      // letters standing for digits (a second holder with the same code)
      {Code("RSSMRAULALMHRLM"), "ROSSI MARIO", "ROSSI", "MARIO", "01/01/1980", "M", "46", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
      {Code("RSSMRA8LA01H50M"), "ROSSI MARIO", "ROSSI", "MARIO", "01/01/1980", "M", "46", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
      {Code("RSSMRA80A4MH501"), "ROSSI MARIA", "ROSSI", "MARIA", "01/01/1980", "F", "46", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
      // 29 February of a leap year of the 2000s
      {Code("RSSMRA00B69H501"), "ROSSI MARIA", "ROSSI", "MARIA", "29/02/2000", "F", "26", "ROMA", "00118", "ROMA", "RM",
       "LAZIO", "ITALIA"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TCardRecord r = WithCode(c.code);
    ASSERT_EQ(FillFromFiscalCode(c.fullName, r, true), 0);
    EXPECT_EQ(r.Value("CODIFSCALE"), c.code);  // kept as read, letters included
    EXPECT_EQ(r.Value("COGNOME"), c.cognome);
    EXPECT_EQ(r.Value("NOME"), c.nome);
    EXPECT_EQ(r.Value("DATANASCITA"), c.data);
    EXPECT_EQ(r.Value("SESSO"), c.sesso);
    EXPECT_EQ(r.Value("ETA"), c.eta);
    EXPECT_EQ(r.Value("COMUNE"), c.comune);
    EXPECT_EQ(r.Value("CAP"), c.cap);
    EXPECT_EQ(r.Value("PROVINCIA"), c.provincia);
    EXPECT_EQ(r.Value("SIGLA"), c.sigla);
    EXPECT_EQ(r.Value("REGIONE"), c.regione);
    EXPECT_EQ(r.Value("STATO"), c.stato);
    for (size_t i = 0; i < r.Count(); ++i) EXPECT_FALSE(r.ValueAt(i).empty()) << r.Name(i);
  }
}

TEST_F(FiscalCode, WritesKeysInOrder) {
  TCardRecord r = WithCode("RSSMRA80A01H501U");
  r.SetValue("ALTRO", "x");
  ASSERT_EQ(FillFromFiscalCode("ROSSI MARIO", r, true), 0);
  EXPECT_EQ(r.Lines(),
            (std::vector<std::string>{"CODIFSCALE=RSSMRA80A01H501U", "ALTRO=x", "COMUNE=ROMA", "CAP=00118",
                                      "PROVINCIA=ROMA", "SIGLA=RM", "REGIONE=LAZIO", "STATO=ITALIA", "NOME=MARIO",
                                      "COGNOME=ROSSI", "DATANASCITA=01/01/1980", "SESSO=M", "ETA=46"}));
}

TEST_F(FiscalCode, UndecodableCodesLeaveTheRecordAlone) {
  struct Case {
    std::string code;
    int result;
  };
  const Case cases[] = {
      {"RSSMRA80A01H501", -1},                              // 15 characters
      {"RSSMRA80A01H501UX", -1},                            // 17
      {" RSSMRA80A01H501U", -1},                            // not trimmed here
      {"RSSMRA80A40H501Z", -2},                             // day 40: neither a man's nor a woman's day
      {"RSSMRA80A00H501V", -2},                             // day 0
      {"RSSMRA80A32H501C", -2},  {"RSSMRA80A72H501G", -2},  // 72 - 40 = 32
      {"RSSMRA80D31H501D", -2},                             // 31 April
      {"RSSMRA01B29H501Z", -2},                             // 29 February 2001
      {"RSSMRA80a01H501U", -2},                             // month letters respect case
      {"RSSMRA80F01H501G", -2},                             // not a month letter
      {"RSSMRA8OA01H501I", -2},                             // the letter O is not a digit
      {"RSSMRA8lA01H501U", -2},                             // nor is a lower-case l
      {"RSSMRA-1A01H501U", -2},                             // whole numbers are digits only
      {"RSSMRA+5A01H501U", -2},  {"RSSMRA 5A01H501U", -2}, {"RSSMRA$AA01H501U", -2},
      {"RSSMRA80A-1H501U", -2},  {"RSSMRA80A 1H501U", -2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    TCardRecord r = WithCode(c.code);
    r.SetValue("COMUNE", "PRIMA");
    const auto before = r.Lines();
    EXPECT_EQ(FillFromFiscalCode("ROSSI MARIO", r, true), c.result);
    EXPECT_EQ(r.Lines(), before);
  }
  TCardRecord empty;
  EXPECT_EQ(FillFromFiscalCode("ROSSI MARIO", empty, true), -1);
  EXPECT_EQ(empty.Count(), 0u);
}

TEST_F(FiscalCode, CenturyRuleAroundToday) {
  struct Case {
    std::string c15;
    bool century;
    std::string data;
    std::string eta;
  };
  const Case cases[] = {
      {"RSSMRA05A01H501", true, "01/01/2005", "21"},
      {"RSSMRA26T13H501", true, "13/12/2026", "0"},   // born today
      {"RSSMRA26T14H501", true, "14/12/1926", "99"},  // tomorrow: a century ago
      {"RSSMRA26S30H501", true, "30/11/2026", "0"},
      {"RSSMRA26T53H501", true, "13/12/2026", "0"},  // a woman's day, reduced before the rule
      {"RSSMRA26T54H501", true, "14/12/1926", "99"},
      {"RSSMRA30A01H501", true, "01/01/1930", "96"},
      {"RSSMRA00B29H501", true, "29/02/2000", "26"},
      {"RSSMRA05A01H501", false, "01/01/1905", "121"},
      {"RSSMRA00B28H501", false, "28/02/1900", "126"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.c15);
    TCardRecord r = WithCode(Code(c.c15));
    ASSERT_EQ(FillFromFiscalCode("ROSSI MARIO", r, c.century), 0);
    EXPECT_EQ(r.Value("DATANASCITA"), c.data);
    EXPECT_EQ(r.Value("ETA"), c.eta);
  }
  // Without the rule 1900 is not a leap year.
  TCardRecord r = WithCode(Code("RSSMRA00B29H501"));
  EXPECT_EQ(FillFromFiscalCode("ROSSI MARIO", r, false), -2);
}

TEST_F(FiscalCode, YearAfterTodayDoesNotDecode) {
  SetToday(1979, 6, 1);
  TCardRecord r = WithCode("RSSMRA80A01H501U");
  EXPECT_EQ(FillFromFiscalCode("ROSSI MARIO", r, false), -2);
  EXPECT_EQ(r.Count(), 1u);
}

TEST_F(FiscalCode, SplitsFullName) {
  struct Case {
    std::string fullName, c6, cognome, nome;
  };
  const Case cases[] = {
      {"ROSSI MARIO", "XXXXXX", "ROSSI", "MARIO"},  // two words: no test
      {"ROSSI   MARIO", "RSSMRA", "ROSSI", "MARIO"},
      {"  ROSSI MARIO  ", "RSSMRA", "ROSSI", "MARIO"},
      {"DE LUCA MARIO", "DLCMRA", "DE LUCA", "MARIO"},  // first choice fails
      {"ROSSI MARIA LUISA", "RSSMLS", "ROSSI", "MARIA LUISA"},
      {"DI GIOVANNI ANNA MARIA", "DGVNMR", "DI GIOVANNI", "ANNA MARIA"},
      {"ROSSI MARIA LUISA ANNA", "RSSMLS", "ROSSI", "MARIA LUISA ANNA"},  // second choice
      {"DE LA CRUZ JUAN CARLOS", "XXXXXX", "DE LA CRUZ", "JUAN CARLOS"},  // neither: three words
      {"ROSSI", "RSSXXX", "ROSSI", ""},
      {"", "RSSMRA", "", ""},
      {"ROSSI   ", "RSSXXX", "ROSSI ", ""},  // one word: the compacted text, not trimmed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fullName);
    TCardRecord r = WithCode(Code(c.c6 + "80A01H501"));
    ASSERT_EQ(FillFromFiscalCode(c.fullName, r, true), 0);
    EXPECT_EQ(r.Value("COGNOME"), c.cognome);
    EXPECT_EQ(r.Value("NOME"), c.nome);
    EXPECT_EQ(r.Has("NOME"), !c.nome.empty());
    EXPECT_EQ(r.Has("COGNOME"), !c.cognome.empty());
  }
}

TEST(BirthplaceCode, DigitsRestored) {
  EXPECT_EQ(BirthplaceCode("RSSMRA80A01H501U"), "H501");
  EXPECT_EQ(BirthplaceCode("RSSMRAULALMHRLMX"), "H501");
  EXPECT_EQ(BirthplaceCode("RSSMRA80A01LRLMW"), "L501");  // the letter itself is never a digit
  EXPECT_EQ(BirthplaceCode("RSSMRA80A01h5o1U"), "h5o1");  // lower case and O are not digits
  EXPECT_EQ(BirthplaceCode("RSSMRA80A01H501"), "");
}

TEST(NameCode, Examples) {
  struct Case {
    std::string s, n, code;
  };
  const Case cases[] = {
      {"ROSSI", "MARIO", "RSSMRA"},
      {"DE", "LUCA MARIO", "DEXLMR"},
      {"DE LUCA", "MARIO", "DLCMRA"},
      {"BIANCHI", "GIANFRANCO", "BNCGFR"},
      {"FO", "LI", "FOXLIX"},
      {"DELL'ACQUA", "ANNA", "DLLNNA"},
      {"rossi", "mario", "XXXXXX"},  // lower case is not recognised
      {"", "", "XXXXXX"},
  };
  for (const auto& c : cases) EXPECT_EQ(NameCode(c.s, c.n), c.code) << c.s << "/" << c.n;
}

namespace {
std::string ToTrack(const std::string& code) {
  std::string out;
  for (char c : code) {
    int v = c >= '0' && c <= '9' ? c - '0' : c - 54;
    out += static_cast<char>('0' + v / 10);
    out += static_cast<char>('0' + v % 10);
  }
  return out;
}
}  // namespace

TEST(TrackToFiscalCode, PairsToCharacters) {
  EXPECT_EQ(ToTrack("RSSMRA80").substr(0, 16), "2829292328110800");
  EXPECT_EQ(TrackToFiscalCode(ToTrack("RSSMRA80A01H501U")), "RSSMRA80A01H501U");
  std::string t = ToTrack("RSSMRA80A01H501U");
  EXPECT_EQ(TrackToFiscalCode(t.substr(0, 31)), "");
  EXPECT_EQ(TrackToFiscalCode(t + "0"), "");
  EXPECT_EQ(TrackToFiscalCode(""), "");
  for (const char* pair : {"2A", "-1", "+1", " 1", "$1"}) {
    std::string bad = t;
    bad.replace(10, 2, pair);
    EXPECT_EQ(TrackToFiscalCode(bad), "") << pair;
  }
}

TEST(AgeInYears, BirthdayCounts) {
  struct Case {
    TDateTime today;
    TDateTime birth;
    int age;
  };
  const Case cases[] = {
      {{2026, 2, 28}, {2000, 2, 29}, 25}, {{2026, 3, 1}, {2000, 2, 29}, 26}, {{2028, 2, 29}, {2000, 2, 29}, 28},
      {{2026, 5, 10}, {1980, 5, 10}, 46}, {{2026, 5, 9}, {1980, 5, 10}, 45}, {{2026, 4, 30}, {1980, 5, 1}, 45},
  };
  for (const auto& c : cases) {
    SetClockForTests([&] { return c.today; });
    TDateTime birth = c.birth;
    birth.hour = 23;  // the time part does not matter
    EXPECT_EQ(AgeInYears(birth), c.age) << c.today.year << "-" << c.today.month << "-" << c.today.day;
  }
  SetClockForTests(nullptr, nullptr);
}
