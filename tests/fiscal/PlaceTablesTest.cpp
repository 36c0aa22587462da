/*
 * Tests the place tables that fill a card's birthplace: the comuni list (six ';' fields per row)
 * and the states list (four ',' fields), lookups by code, and the text reader that feeds both.
 * LoadComuni and LoadStati each replace their whole table, FindComune, FindStato, StateName and
 * SetBirthplace read whichever table was loaded last, and FreeComuni/FreeStati empty them. The
 * tables live outside any test object, so the fixture frees both after every test to keep one
 * test's rows out of the next.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TempHome.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "fiscal/UCodFisc.h"

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

namespace {

class PlaceTables : public ::testing::Test {
 protected:
  void TearDown() override {
    FreeComuni();
    FreeStati();
  }
  // Fills a fresh record through SetBirthplace and joins its lines, each followed by '|', so a
  // failed lookup that adds nothing gives "". When `found` is given, it receives the lookup
  // result.
  static std::string Birthplace(std::string_view code, bool* found = nullptr) {
    TCardRecord r;
    bool f = SetBirthplace(code, r);
    if (found) *found = f;
    std::string out;
    for (const auto& l : r.Lines()) out += l + "|";
    return out;
  }
};

}  // namespace

TEST_F(PlaceTables, ComuniSkipsLinesThatAreNotSixFields) {
  LoadComuni({
      "A001;ABANO TERME;PD;35031;PADOVA;5",
      "A002;FIVE;CO;;COMO",         // five fields
      "A003;SEVEN;TO;;TORINO;1;X",  // seven
      "",
      "A004;SAN;PIETRO;CO;;COMO;3",  // ';' inside a name
      "a005;minuscolo;xx;1;prov;2",
      "Z112;GERMANIA;EE;;;99",
      "Z113;VUOTA;EE;;;",    // empty region: a state
      "Z114;TESTO;EE;;;X",   // not a number: a state
      "Z115;SEGNO;EE;;;+5",  // signed: not a number here
      "A009;ABBAZIA;FU;;FIUME;0",
      "A010;VENTUNO;XX;12345;NESSUNA;21",
  });
  // Eight rows survive: A001, A005, Z112 to Z115, A009 and A010. The empty line, the five- and
  // seven-field rows, and A004 (seven fields, because its name holds a ';') are dropped.
  EXPECT_EQ(ComuniList().size(), 8u);
  bool found = false;
  EXPECT_EQ(Birthplace("A001", &found),
            "COMUNE=ABANO TERME|CAP=35031|PROVINCIA=PADOVA|SIGLA=PD|REGIONE=VENETO|STATO=ITALIA|");
  EXPECT_TRUE(found);
  for (const char* gone : {"A002", "A003", "A004", ""}) {
    EXPECT_EQ(Birthplace(gone, &found), "") << gone;
    EXPECT_FALSE(found);
  }
  // Region 2 appears as "VAL D'AOSTA", and a lower-case code still finds the row.
  EXPECT_EQ(Birthplace("A005"), "COMUNE=minuscolo|CAP=1|PROVINCIA=prov|SIGLA=xx|REGIONE=VAL D'AOSTA|STATO=ITALIA|");
  EXPECT_EQ(Birthplace("z112", &found), "STATO=GERMANIA|");  // letter case ignored
  EXPECT_TRUE(found);
  // These rows, whose region is 99, empty, non-numeric or signed, give only STATO with the row's
  // name.
  EXPECT_EQ(Birthplace("Z113"), "STATO=VUOTA|");
  EXPECT_EQ(Birthplace("Z114"), "STATO=TESTO|");
  EXPECT_EQ(Birthplace("Z115"), "STATO=SEGNO|");
  // Regions 0 and 21 give an Italian comune with no REGIONE line.
  EXPECT_EQ(Birthplace("A009"), "COMUNE=ABBAZIA|PROVINCIA=FIUME|SIGLA=FU|STATO=ITALIA|");
  EXPECT_EQ(Birthplace("A010"), "COMUNE=VENTUNO|CAP=12345|PROVINCIA=NESSUNA|SIGLA=XX|STATO=ITALIA|");
}

TEST_F(PlaceTables, UnknownCodeRemovesBirthplaceKeys) {
  LoadComuni({"H501;ROMA;RM;00118;ROMA;12"});
  TCardRecord r;
  r.SetValue("CODIFSCALE", "X");
  // All six birthplace keys are preset so the test can show that a failed lookup strips them and
  // leaves unrelated keys such as CODIFSCALE alone.
  for (const char* k : {"COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO"}) r.SetValue(k, "vecchio");
  EXPECT_FALSE(SetBirthplace("H502", r));
  EXPECT_EQ(r.Lines(), Lines{"CODIFSCALE=X"});
  FreeComuni();
  // After FreeComuni a code that was known before is no longer found.
  EXPECT_FALSE(SetBirthplace("H501", r));
}

TEST_F(PlaceTables, RepeatedCodeFirstRowWinsAndReloadReplaces) {
  // A001 appears three times under different letter case. The first of these rows is the one kept,
  // and the list is sorted by key with the file's order preserved among equal keys.
  LoadComuni({"B001;SECONDA;BB;2;B;1", "A001;PRIMA;AA;1;A;1", "a001;DOPPIA;AA;1;A;1", "A001;TERZA;AA;1;A;1"});
  ASSERT_NE(FindComune("A001"), nullptr);
  EXPECT_EQ(FindComune("A001")->Comune, "PRIMA");
  EXPECT_EQ(FindComune("a001")->Comune, "PRIMA");
  EXPECT_EQ(ComuniList().front().data.Comune, "PRIMA");  // sorted, file order among equals
  EXPECT_EQ(ComuniList().back().key, "B001");
  // A second load drops every earlier row instead of merging.
  LoadComuni({"C001;ALTRA;CC;3;C;1"});
  EXPECT_EQ(ComuniList().size(), 1u);
  EXPECT_EQ(FindComune("A001"), nullptr);
}

TEST_F(PlaceTables, StatiTakesOnlyNumberedFourFieldLines) {
  LoadStati({
      "ID,STATO,ISO2,ISO3",  // header: not a number
      "0,ZERO,ZZ,ZZZ", "-5,NEGATIVO,NG,NEG", " 5,BLANK,BL,BLK",
      "8,CONGO, REPUBBLICA,CG,COG",  // a comma inside the name
      "380,ITALIA,IT,ITA", "250,FRANCIA,FR,FRA", "999,PROVA,00,000",
      "251,FRANCIA BIS,FR,fra",  // repeated alpha-3: the first row wins
  });
  // Only ITALIA, FRANCIA, PROVA and FRANCIA BIS are kept. The header, ids 0, -5 and " 5", and the
  // five-field CONGO row are rejected.
  EXPECT_EQ(StatiList().size(), 4u);
  struct Case {
    std::string code, name;
  };
  // Three letters match alpha-3 in any letter case, two letters match alpha-2 only as written
  // ("it" fails), and plain digits match the id with leading zeros allowed ("0380"). "000" and
  // "00" reach PROVA through its code fields. Signs, blanks and other lengths find nothing.
  const Case cases[] = {
      {"ITA", "ITALIA"},  {"ita", "ITALIA"},  {"FRA", "FRANCIA"},
      {"IT", "ITALIA"},   {"it", ""},         {"380", "ITALIA"},
      {"0380", "ITALIA"}, {"250", "FRANCIA"}, {"251", "FRANCIA BIS"},
      {"000", "PROVA"},   {"00", "PROVA"},    {"01", ""},
      {"", ""},           {"ZZZ", ""},        {"NEG", ""},
      {"ITAL", ""},       {"I", ""},          {"-380", ""},
      {"+380", ""},       {" 380", ""},       {"8", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(StateName(c.code), c.name) << c.code;
  ASSERT_NE(FindStato("fra"), nullptr);
  // "fra" finds id 250, not 251, because the first row with a repeated alpha-3 wins.
  EXPECT_EQ(FindStato("fra")->id, 250);
  EXPECT_EQ(FindStato("ITA")->codice2, "IT");
  // Loading an empty list clears the states table.
  LoadStati({});
  EXPECT_EQ(StateName("ITA"), "");
}

TEST(ReadTextLines, LineEndsBomAndEncoding) {
  TempDir dir;
  struct Case {
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\rb\r", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"a\n\rb", {"a", "", "b"}},  // LF then CR: two line ends
      {"\xEF\xBB\xBFH501;ROMA\r\n", {"H501;ROMA"}},
      {"", {}},
      {"\n", {""}},
      {"FORL\xC3\x8C", {"FORL\xCC"}},                    // UTF-8 becomes the 8-bit form
      {"FORL\xCC\nCANT\xD9", {"FORL\xCC", "CANT\xD9"}},  // already 8-bit: kept
  };
  // n is incremented before the read, so the failure trace shows the 1-based case number.
  int n = 0;
  for (const auto& c : cases) {
    fs::path p = dir.path() / ("f" + std::to_string(n++) + ".csv");
    WriteFileBytes(p, c.bytes);
    // Line ends may be LF, CRLF or CR, a leading byte-order mark is dropped, and a final line end
    // does not add an empty line.
    EXPECT_EQ(ReadTextLines(p.string()), c.lines) << n;
  }
  try {
    ReadTextLines((dir.path() / "manca.csv").string());
    FAIL() << "no error for a missing file";
  } catch (const std::runtime_error& e) {
    // The error text carries both the fixed message and the file name.
    EXPECT_NE(std::string(e.what()).find("Impossibile leggere il file "), std::string::npos);
    EXPECT_NE(std::string(e.what()).find("manca.csv"), std::string::npos);
  }
  EXPECT_THROW(ReadTextLines(dir.path().string()), std::runtime_error);  // a folder
}

TEST_F(PlaceTables, LoadsFolderWrittenOnAnotherSystem) {
  TempDir dir;
  // The header row is not counted among the comuni, and the CRLF line ends and leading mark are
  // removed before parsing.
  WriteFileBytes(dir.path() / "comuni.csv",
                 "\xEF\xBB\xBF"
                 "CODICE;COMUNE;SIGLA;CAP;PROVINCIA;REGIONE\r\nH501;ROMA;RM;00118;ROMA;12\r\n");
  WriteFileBytes(dir.path() / "stati_iso.csv", "ID,STATO,ISO2,ISO3\r380,ITALIA,IT,ITA\r");
  LoadTablesFromFolder(dir.path().string());
  EXPECT_EQ(ComuniList().size(), 1u);
  EXPECT_EQ(Birthplace("H501"), "COMUNE=ROMA|CAP=00118|PROVINCIA=ROMA|SIGLA=RM|REGIONE=LAZIO|STATO=ITALIA|");
  EXPECT_EQ(StateName("ITA"), "ITALIA");

  // One file missing: the other still loads, and the error names the missing one.
  fs::remove(dir.path() / "stati_iso.csv");
  // The comuni table is emptied here, so the size check after the throw proves comuni.csv was
  // reloaded even though stati_iso.csv was missing.
  FreeComuni();
  try {
    // The trailing '/' shows that a folder path ending in a separator is accepted.
    LoadTablesFromFolder(dir.path().string() + "/");
    FAIL() << "no error for a missing table";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("stati_iso.csv"), std::string::npos) << e.what();
    EXPECT_EQ(std::string(e.what()).find("comuni.csv"), std::string::npos) << e.what();
  }
  EXPECT_EQ(ComuniList().size(), 1u);
}

TEST_F(PlaceTables, ShippedTables) {
  LoadTablesFromFolder(std::string(KORVANE_SOURCE_DIR) + "/data");
  EXPECT_EQ(ComuniList().size(), 10715u);
  EXPECT_EQ(StatiList().size(), 249u);
  EXPECT_EQ(Birthplace("H501"), "COMUNE=ROMA|CAP=00118|PROVINCIA=ROMA|SIGLA=RM|REGIONE=LAZIO|STATO=ITALIA|");
  EXPECT_EQ(Birthplace("F205"), "COMUNE=MILANO|CAP=20121|PROVINCIA=MILANO|SIGLA=MI|REGIONE=LOMBARDIA|STATO=ITALIA|");
  EXPECT_EQ(Birthplace("Z404"), "STATO=STATI UNITI D'AMERICA|");
  EXPECT_EQ(StateName("ITA"), "ITALIA");
  EXPECT_EQ(StateName("380"), "ITALIA");
  EXPECT_EQ(StateName("IT"), "ITALIA");
  // Every row is usable: a region the program knows, and a state name for the foreign ones.
  for (const auto& e : ComuniList()) {
    int32_t r = -1;
    // Every shipped row must have a digits-only region of 0 to 20 or 99 and a four-character code.
    ASSERT_TRUE(ParseDigits(e.data.Regione, r)) << e.key;
    EXPECT_TRUE((r >= 0 && r <= 20) || r == 99) << e.key;
    EXPECT_EQ(e.key.size(), 4u) << e.key;
  }
}
