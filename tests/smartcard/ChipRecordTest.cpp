// The card record built from the chip's field lists: the whole record of a card, the address
// split, the birth data fallback, validity dates, card number and state of residence.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "ChipCard.h"
#include "core/ChipRecord.h"
#include "core/Clock.h"
#include "fiscal/UCodFisc.h"

namespace {

using ::testing::ElementsAreArray;

// Builds records straight from the field lists, with no card or PC/SC, against the test tables and
// the fixed date.
class ChipRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadTestTables();
    // The fixed date keeps the ages of the cases stable: 51 for a birth on 15 March 1975, and 50
    // for one on 13 December 1976.
    SetClockForTests([] { return TestToday(); });
  }
  // Undoes SetUp, so the fixed date and the place tables do not carry into a later test.
  void TearDown() override {
    SetClockForTests(nullptr, nullptr);
    FreeComuni();
    FreeStati();
  }

  // Passes h.serial as the serial file's content, so NUMTESSERA and SERIAL both come from it.
  static TCardRecord Build(const TChipHolder& h) {
    TCardRecord rec;
    BuildChipRecord(PersonalFields(h), ExtendedFields(h), h.serial, rec);
    return rec;
  }
};

TEST_F(ChipRecordTest, FullCard) {
  TChipHolder h;
  EXPECT_THAT(Build(h).Lines(), ElementsAreArray(DefaultHolderLines()));
}

TEST_F(ChipRecordTest, ResidenceAddress) {
  struct Case {
    std::string what, address, cap, addressPersonal, residence;
    std::string indirizzo, numcivico, comune, prov, capres, residenza, stato;
  };
  // Each row gives the chip's address, postcode, personal-data address and residence code, then
  // the seven expected values; an empty expected postcode also means the line must be missing.
  const Case cases[] = {
      // two blanks: the chip's parts win over the table
      {"two blanks", "VIA ROMA  12 BOLOGNA BO", "40123", "", "A944", "VIA ROMA", "12", "BOLOGNA", "BO", "40123",
       "VIA ROMA  12 BOLOGNA BO", "ITALIA"},
      // comma: a two-letter province was parsed, so no postcode from the table
      {"comma", "VIA ROMA, 12 BOLOGNA BO", "", "", "A944", "VIA ROMA", "12", "BOLOGNA", "BO", "",
       "VIA ROMA, 12 BOLOGNA BO", "ITALIA"},
      {"single blanks", "VIA ROMA 12 BOLOGNA BO", "", "", "A944", "VIA ROMA", "12", "BOLOGNA", "BO", "40100",
       "VIA ROMA 12 BOLOGNA BO", "ITALIA"},
      {"number in the street name", "VIA 4 NOVEMBRE 7", "", "", "A944", "VIA 4 NOVEMBRE", "7", "BOLOGNA", "BO", "40100",
       "VIA 4 NOVEMBRE 7", "ITALIA"},
      {"street word before the number", "PIAZZA 2 GIUGNO", "", "", "A944", "PIAZZA 2 GIUGNO", "", "BOLOGNA", "BO",
       "40100", "PIAZZA 2 GIUGNO", "ITALIA"},
      {"letter after the number", "CORSO ITALIA 5 B", "", "", "A944", "CORSO ITALIA", "5", "BOLOGNA", "BO", "40100",
       "CORSO ITALIA 5 B", "ITALIA"},
      // 35 characters: possibly cut, so the table's place is used
      {"cut address", "VIA DANTE ALIGHIERI, 123 BOLOGNA BO", "", "", "A944", "VIA DANTE ALIGHIERI, 123", "123",
       "BOLOGNA", "BO", "40100", "VIA DANTE ALIGHIERI, 123 BOLOGNA BO", "ITALIA"},
      {"one-letter province", "VIA DANTE ALIGHIERI, 123 BOLOGNA B", "", "", "A944", "VIA DANTE ALIGHIERI", "123",
       "BOLOGNA", "BO", "40100", "VIA DANTE ALIGHIERI, 123 BOLOGNA B", "ITALIA"},
      {"no address", "", "", "", "A944", "", "", "BOLOGNA", "BO", "40100", "BOLOGNA BO", "ITALIA"},
      {"address from the personal data", "", "", "  VIA ROMA  12 BOLOGNA BO ", "A944", "VIA ROMA", "12", "BOLOGNA",
       "BO", "", "VIA ROMA  12 BOLOGNA BO", "ITALIA"},
      {"residence not in the table", "VIA VERDI 3", "", "", "X999", "VIA VERDI", "3", "", "", "", "VIA VERDI 3", ""},
      {"foreign residence", "MAIN STREET 5", "", "", "Z404", "MAIN STREET", "5", "", "", "", "MAIN STREET 5",
       "STATI UNITI D'AMERICA"},
      {"house number too near the start", "VIA 4", "", "", "X999", "VIA 4", "", "", "", "", "VIA 4", ""},
      // the town's name also in the street: the town is the one at the end
      {"town in the street name", "VIA ROMA 12 ROMA RM", "", "", "H501", "VIA ROMA", "12", "ROMA", "RM", "00100",
       "VIA ROMA 12 ROMA RM", "ITALIA"},
      {"lower-case province", "VIA ROMA 12 BOLOGNA bo", "", "", "A944", "VIA ROMA", "12", "BOLOGNA", "BO", "40100",
       "VIA ROMA 12 BOLOGNA bo", "ITALIA"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChipHolder h;
    h.address = c.address;
    h.cap = c.cap;
    h.addressPersonal = c.addressPersonal;
    h.residence = c.residence;
    // With the country cleared, the state of residence comes from the residence code alone: X999
    // gives none, Z404 a foreign state.
    h.country = "";
    const TCardRecord r = Build(h);
    EXPECT_EQ(r.Value("INDIRIZZO"), c.indirizzo);
    EXPECT_EQ(r.Value("NUMCIVICO"), c.numcivico);
    EXPECT_EQ(r.Value("COMUNERESIDENZA"), c.comune);
    EXPECT_EQ(r.Value("PROVRESIDENZA"), c.prov);
    EXPECT_EQ(r.Value("CAPRESIDENZA"), c.capres);
    EXPECT_EQ(r.Value("RESIDENZA"), c.residenza);
    EXPECT_EQ(r.Value("STATORESIDENZA"), c.stato);
    EXPECT_EQ(r.Has("CAPRESIDENZA"), !c.capres.empty());  // an empty value has no line
  }
}

TEST_F(ChipRecordTest, StateOfResidenceFromTheCountryCode) {
  const struct {
    std::string country, stato;
  } cases[] = {
      {"FRA", "FRANCIA"}, {" fra ", "FRANCIA"}, {"US", "STATI UNITI D'AMERICA"}, {"840", "STATI UNITI D'AMERICA"},
      {"XYZ", "ITALIA"},  {"", "ITALIA"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.country);
    TChipHolder h;
    h.country = c.country;
    EXPECT_EQ(Build(h).Value("STATORESIDENZA"), c.stato);
  }
}

TEST_F(ChipRecordTest, BirthData) {
  struct Case {
    std::string what, birthExt, birth, fiscalCode, sex;
    std::vector<std::string> expected;  // DATANASCITA, SESSO, ETA, COMUNE, NOME, COGNOME
  };
  // Where the chip's dates are missing or unusable, date and sex come from the fiscal code
  // instead: in "date that does not exist" the chip's sex F gives way to the code's M.
  const Case cases[] = {
      {"extended data",
       "19750315",
       "01011990",
       "RSSMRA75C15F205S",
       "M",
       {"15/03/1975", "M", "51", "MILANO", "MARIO", "ROSSI"}},
      {"personal data when the extended has none",
       "",
       "07121980",
       "RSSMRA75C15F205S",
       "F",
       {"07/12/1980", "F", "46", "MILANO", "MARIO", "ROSSI"}},
      {"birthday today counts",
       "19761213",
       "",
       "RSSMRA75C15F205S",
       "M",
       {"13/12/1976", "M", "50", "MILANO", "MARIO", "ROSSI"}},
      // sex, date and birthplace from the fiscal code
      {"no birth date", "", "", "BNCNNA80A41H501R", "", {"01/01/1980", "F", "46", "ROMA", "MARIO", "ROSSI"}},
      {"date that does not exist",
       "19750231",
       "",
       "RSSMRA75C15F205S",
       "F",
       {"15/03/1975", "M", "51", "MILANO", "MARIO", "ROSSI"}},
      {"not a number", "1975O315", "", "RSSMRA75C15F205S", "", {"15/03/1975", "M", "51", "MILANO", "MARIO", "ROSSI"}},
      {"too short", "197503", "", "RSSMRA75C15F205S", "", {"15/03/1975", "M", "51", "MILANO", "MARIO", "ROSSI"}},
      // the code does not decode either: no birth data, the birthplace stays
      {"nothing decodes", "", "", "RSSMRA7XC15F205K", "M", {"", "", "", "MILANO", "MARIO", "ROSSI"}},
      // letters standing for digits in the birthplace code
      {"duplicate-holder code",
       "19750315",
       "",
       "RSSMRA75C15F2L5D",
       "M",
       {"15/03/1975", "M", "51", "MILANO", "MARIO", "ROSSI"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChipHolder h;
    h.birthExt = c.birthExt;
    h.birth = c.birth;
    h.fiscalCode = c.fiscalCode;
    h.sex = c.sex;
    const TCardRecord r = Build(h);
    EXPECT_EQ(r.Value("DATANASCITA"), c.expected[0]);
    EXPECT_EQ(r.Value("SESSO"), c.expected[1]);
    EXPECT_EQ(r.Value("ETA"), c.expected[2]);
    EXPECT_EQ(r.Value("COMUNE"), c.expected[3]);
    EXPECT_EQ(r.Value("NOME"), c.expected[4]);
    EXPECT_EQ(r.Value("COGNOME"), c.expected[5]);
    EXPECT_EQ(r.Value("CODIFSCALE"), c.fiscalCode);
  }
}

// The extended file's fiscal code is used when the personal one is empty, and the birthplace
// follows it to ROMA.
TEST_F(ChipRecordTest, FiscalCodeFromTheExtendedDataWhenThePersonalHasNone) {
  TChipHolder h;
  h.fiscalCode = "";
  h.fiscalCodeExt = "BNCNNA80A41H501R";
  const TCardRecord r = Build(h);
  EXPECT_EQ(r.Value("CODIFSCALE"), "BNCNNA80A41H501R");
  EXPECT_EQ(r.Value("COMUNE"), "ROMA");
  EXPECT_EQ(r.Value("DATANASCITA"), "15/03/1975");  // the chip's date still wins
}

// With both chip dates empty the date comes from the fiscal code, yet the names stay the chip's: a
// two-word surname is kept whole.
TEST_F(ChipRecordTest, NamesFromTheFiscalCodeSplitWhenTheDateFallsBack) {
  TChipHolder h;
  h.birthExt = "";
  h.birth = "";
  h.surname = "DE LUCA";
  h.name = "MARIO";
  h.fiscalCode = "DLCMRA75C15F205D";
  const TCardRecord r = Build(h);
  EXPECT_EQ(r.Value("COGNOME"), "DE LUCA");
  EXPECT_EQ(r.Value("NOME"), "MARIO");
  EXPECT_EQ(r.Value("DATANASCITA"), "15/03/1975");
}

TEST_F(ChipRecordTest, ValidityDates) {
  struct Case {
    std::string what, from, to, issued, expires, inizio, fine;
  };
  // Extended dates are yyyymmdd and pass unchanged; personal ones are ddmmyyyy and are turned
  // round, so 05052005 becomes 20050505. A value of blanks counts as missing.
  const Case cases[] = {
      {"extended data, unchanged", "20200201", "20260201", "05052005", "05052011", "20200201", "20260201"},
      {"personal data turned round", "", "", "05052005", "06052011", "20050505", "20110506"},
      {"blank extended value", "  ", " ", "05052005", "06052011", "20050505", "20110506"},
      {"neither", "", "", "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChipHolder h;
    h.from = c.from;
    h.to = c.to;
    h.issued = c.issued;
    h.expires = c.expires;
    const TCardRecord r = Build(h);
    EXPECT_EQ(r.Value("INIZIO_VALIDITA"), c.inizio);
    EXPECT_EQ(r.Value("FINE_VALIDITA"), c.fine);
    EXPECT_EQ(r.Has("INIZIO_VALIDITA"), !c.inizio.empty());
  }
}

TEST_F(ChipRecordTest, CardNumber) {
  struct Case {
    std::string what, sector, nation, body, issuer, serial, numtessera;
  };
  // Traced: sector 80, nation 380, body 00120, then part of the serial (0000987654321000 gives
  // 987654321, 0000123 gives 123, 1234 gives nothing), then the Luhn digit. With the sector empty
  // the number starts 80380 and the issuer, 0030 written as 00030, takes the body's place.
  const Case cases[] = {
      {"issuer from the extended data", "80", "380", "00120", "0030", "0000987654321000", "80380001209876543211"},
      {"issuer from the personal data", "", "380", "00120", "0030", "0000987654321000", "80380000309876543210"},
      {"short serial", "80", "380", "00120", "0030", "0000123", "80380001201234"},
      {"serial of four characters", "80", "380", "00120", "0030", "1234", "80380001208"},
      {"no serial", "", "", "", "0030", "", "80380000309"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TChipHolder h;
    h.sector = c.sector;
    h.nation = c.nation;
    h.body = c.body;
    h.issuer = c.issuer;
    h.serial = c.serial;
    const TCardRecord r = Build(h);
    EXPECT_EQ(r.Value("NUMTESSERA"), c.numtessera);
    EXPECT_EQ(r.Value("SERIAL"), c.serial);
  }
}

TEST_F(ChipRecordTest, CardNumberWithALetterIsAConversionError) {
  TChipHolder h;
  h.nation = "IT";
  try {
    Build(h);
    FAIL() << "nessuna eccezione";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'I' is not a valid integer value");
  }
  h = TChipHolder();
  h.serial = "1234567890ABCDEF";
  EXPECT_THROW(Build(h), std::runtime_error);
}

// Traced for 12: from the right, 2 doubled is 4, plus 1 is 5, and 10 less 5 gives 5. For 59: 9
// doubled is 18, counted as 9, plus 5 is 14, giving 6. An empty payload gives 0.
TEST(LuhnCheckDigit, Examples) {
  EXPECT_EQ(LuhnCheckDigit("12"), 5);
  EXPECT_EQ(LuhnCheckDigit("59"), 6);
  EXPECT_EQ(LuhnCheckDigit("123"), 0);
  EXPECT_EQ(LuhnCheckDigit(""), 0);
  EXPECT_EQ(LuhnCheckDigit("7992739871"), 3);  // the textbook example
}

// Appends the check digit to prefixes of one to 24 digits and checks each whole number with a Luhn
// test written apart from the code under test.
TEST(LuhnCheckDigit, MakesAValidLuhnNumber) {
  // The usual check, from the right: every second digit doubled.
  auto valid = [](const std::string& n) {
    int sum = 0;
    for (size_t i = 0; i < n.size(); ++i) {
      // i counts from the right, so the check digit itself, at i 0, is never doubled.
      int v = n[n.size() - 1 - i] - '0';
      // A doubled digit over 9 loses 9, so 8 becomes 16 and then 7.
      if (i % 2 == 1) v = v * 2 > 9 ? v * 2 - 9 : v * 2;
      sum += v;
    }
    return sum % 10 == 0;
  };
  std::string n;
  uint32_t x = 12345;
  for (int len = 1; len <= 24; ++len) {
    // The fixed seed and step give the same digits at every run, so a failing number can be
    // repeated.
    x = x * 1103515245u + 12345u;
    n += static_cast<char>('0' + (x >> 16) % 10);
    const std::string full = n + std::to_string(LuhnCheckDigit(n));
    EXPECT_TRUE(valid(full)) << full;
  }
}

TEST(LuhnCheckDigit, NonDigitIsAConversionError) {
  // Letters, inner blanks and a minus sign all throw; "80x" below shows the message quoting the
  // bad character.
  for (const char* text : {"1A", "12 3", "-1"}) {
    SCOPED_TRACE(text);
    EXPECT_THROW(LuhnCheckDigit(text), std::runtime_error);
  }
  try {
    LuhnCheckDigit("80x");
    FAIL();
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "'x' is not a valid integer value");
  }
}

}  // namespace
