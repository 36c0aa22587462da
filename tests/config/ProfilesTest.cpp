// "profiles.pcf" and the profiles' template files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ConfigTestUtil.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// Each test gets a fresh data folder and an empty list; Entries flattens the list into (name,
// shortcut) pairs for ElementsAre.
class Profiles : public DataFolderFixture, public ::testing::Test {
 protected:
  fs::path Pcf() const { return Path("profiles.pcf"); }
  fs::path Pfx(const std::string& utf8name) const { return Path("Profili/" + utf8name + ".pfx"); }
  std::vector<std::pair<std::string, int32_t>> Entries() const {
    std::vector<std::pair<std::string, int32_t>> out;
    for (const auto& p : list) out.emplace_back(p.name, p.shortcut);
    return out;
  }
  TProfileList list;
};

using Entry = std::pair<std::string, int32_t>;

TEST_F(Profiles, ListFileLinesAreSplitAtTheFirstComma) {
  WriteFileBytes(Pcf(),
                 "0,Ambulatorio\n16449,Nome, con virgole \nsenza virgola\n\n,vuoto\r"
                 "70000,grande\r\nabc,testo\n-1,meno\n0,\n");
  // The stale entry proves that loading replaces the list rather than appending to it.
  list.Add("stale");
  store.LoadProfiles(list);
  // Lines without a comma and empty lines are dropped, and a bare "\r" also ends a line. A
  // non-number code becomes 0, and codes keep their low 16 bits: 70000 gives 70000 - 65536 = 4464
  // and -1 gives 65535. Text after the first comma is kept as written, trailing space included.
  EXPECT_THAT(Entries(), ElementsAre(Entry{"Ambulatorio", 0}, Entry{"Nome, con virgole ", 16449}, Entry{"vuoto", 0},
                                     Entry{"grande", 4464}, Entry{"testo", 0}, Entry{"meno", 65535}, Entry{"", 0}));
}

TEST_F(Profiles, MissingListFileGivesAnEmptyList) {
  list.Add("stale");
  store.LoadProfiles(list);
  EXPECT_TRUE(list.Empty());
}

TEST_F(Profiles, SaveAndLoadKeepOrderCodesAndNames) {
  // 0x4000 + 'Z' = 16384 + 90 = 16474 and 0xC000 + 'P' = 49152 + 80 = 49232, as the file text
  // below shows.
  list.Add("Zeta", 0x4000 + 'Z');
  list.Add(Utf8ToAnsi("Perù"), 0xC000 + 'P');
  list.Add("alfa", 0);
  list.Add("alfa", -5);  // duplicates are allowed
  store.SaveProfiles(list);
  // Names are written in UTF-8 although the list holds 8-bit text, and the -5 code is written as
  // it stands.
  EXPECT_EQ(ReadFileBytes(Pcf()), "16474,Zeta\n49232,Per\xC3\xB9\n0,alfa\n-5,alfa\n");
  EXPECT_EQ(FileMode(Pcf()), 0600u);
  TProfileList back;
  store.LoadProfiles(back);
  // Reading back turns -5 into 65536 - 5 = 65531, so the original entry is adjusted before the
  // lists are compared.
  list.SetShortcut(3, 65531);  // the file keeps the low 16 bits
  EXPECT_TRUE(back == list);

  // An empty list still writes the file, leaving it empty.
  store.SaveProfiles(TProfileList());
  EXPECT_EQ(ReadFileBytes(Pcf()), "");
}

TEST_F(Profiles, NamesCompareWithoutLetterCase) {
  list.Add("Medico");
  list.Add("Altro");
  EXPECT_EQ(list.IndexOf("MEDICO"), 0);
  EXPECT_EQ(list.IndexOf("altro"), 1);
  EXPECT_EQ(list.IndexOf("nessuno"), -1);
  // Profile names fold the case of accented letters too, unlike AnsiSameText, which folds only
  // ASCII; the unaccented "CITTA" does not match.
  list.Add(Utf8ToAnsi("Città"));
  EXPECT_EQ(list.IndexOf(Utf8ToAnsi("CITTÀ")), 2);
  EXPECT_EQ(list.IndexOf("CITTA"), -1);
  EXPECT_TRUE(SameProfileName(Utf8ToAnsi("ŒUVRE ŠÝ"), Utf8ToAnsi("œuvre šý")));
  // These two bytes sit 0x20 apart like an upper and lower case pair, but they are not letters and
  // must not match.
  EXPECT_FALSE(SameProfileName("\xD7", "\xF7"));  // multiplication and division signs
}

TEST_F(Profiles, SaveProfileAddsUpdatesAndKeepsShortcuts) {
  fs::remove_all(Path("Profili"));
  // A shortcut of -1 on a new profile stores 0.
  store.SaveProfile(list, "Nuovo", -1, {"{NOME}", "{TAB}"});
  EXPECT_TRUE(fs::is_directory(Path("Profili")));  // created on the first profile operation
  EXPECT_THAT(Entries(), ElementsAre(Entry{"Nuovo", 0}));
  EXPECT_EQ(ReadFileBytes(Pfx("Nuovo")), "{NOME}\n{TAB}\n");
  EXPECT_EQ(FileMode(Pfx("Nuovo")), 0600u);

  store.SaveProfile(list, "Nuovo", 0x4041, {"A"});
  store.SaveProfile(list, "Secondo", 0x4042, {});
  store.SaveProfile(list, "Nuovo", -1, {"B"});  // keeps the code, rewrites the template
  EXPECT_THAT(Entries(), ElementsAre(Entry{"Nuovo", 0x4041}, Entry{"Secondo", 0x4042}));
  EXPECT_EQ(ReadFileBytes(Pfx("Nuovo")), "B\n");
  EXPECT_EQ(ReadFileBytes(Pfx("Secondo")), "");
  // The codes 0x4041 and 0x4042 appear in decimal as 16449 and 16450.
  EXPECT_EQ(ReadFileBytes(Pcf()), "16449,Nuovo\n16450,Secondo\n");
}

TEST_F(Profiles, ACaseVariantUpdatesTheStoredEntryAndItsFile) {
  store.SaveProfile(list, "Medico", 0x4041, {"uno"});
  store.SaveProfile(list, "MEDICO", -1, {"due"});
  // The first spelling stays in the list and names the single template file.
  EXPECT_THAT(Entries(), ElementsAre(Entry{"Medico", 0x4041}));
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("Medico.pfx"));
  std::vector<std::string> lines;
  std::string keyb;
  store.LoadProfilo(list, "Medico", lines, keyb);
  EXPECT_THAT(lines, ElementsAre("due"));
  store.LoadProfilo(list, "medico", lines, keyb);  // found under any case
  EXPECT_THAT(lines, ElementsAre("due"));
}

TEST_F(Profiles, LoadProfiloSetsTheKeyboardTemplate) {
  store.SaveProfile(list, "P", -1, {"{COGNOME}", "{TAB}", "{NOME}"});
  std::vector<std::string> lines{"old"};
  std::string keyb;
  store.LoadProfilo(list, "P", lines, keyb);
  EXPECT_THAT(lines, ElementsAre("{COGNOME}", "{TAB}", "{NOME}"));
  // The keyboard template joins the lines with no separator.
  EXPECT_EQ(keyb, "{COGNOME}{TAB}{NOME}");

  // A missing file leaves the editor's lines, and the template follows them.
  lines = {"x", "y"};
  // Without a file, the template is rebuilt from the caller's lines, so it becomes "xy".
  store.LoadProfilo(list, "Assente", lines, keyb);
  EXPECT_THAT(lines, ElementsAre("x", "y"));
  EXPECT_EQ(keyb, "xy");
}

// A profile template written by hand in UTF-8 with characters the code page lacks: '?' for them in
// the lines, the characters named; saving the same lines leaves the file as it is.
TEST_F(Profiles, TemplateFileWithCharactersTheProgramCannotKeep) {
  store.SaveProfile(list, "Mano", -1, {"x"});
  const std::string byHand = "{COGNOME} \xCE\xA9\xCE\xBC\xCE\xAD\n\xC4\x80{ENTER}\n";  // Ωμέ, Ā
  // The bytes are written straight to disk, so they skip the conversion that SaveProfile would
  // apply.
  WriteFileBytes(Pfx("Mano"), byHand);
  std::vector<std::string> lines;
  std::string keyb;
  std::vector<std::string> unkept{"stale"};
  store.LoadProfilo(list, "Mano", lines, keyb, &unkept);
  // Each character the code page lacks becomes a single '?', however many bytes it takes in UTF-8.
  EXPECT_THAT(lines, ElementsAre("{COGNOME} ???", "?{ENTER}"));
  EXPECT_EQ(keyb, "{COGNOME} ????{ENTER}");
  // The list is replaced, not appended to, so "stale" is gone.
  EXPECT_THAT(unkept, ElementsAre("\xCE\xA9", "\xCE\xBC", "\xCE\xAD", "\xC4\x80"));

  // Saving lines unchanged from the last load leaves the hand-written UTF-8 bytes in place instead
  // of writing '?'.
  store.SaveProfile(list, "Mano", -1, lines);
  EXPECT_EQ(ReadFileBytes(Pfx("Mano")), byHand);
  lines.back() = "A{ENTER}";
  store.SaveProfile(list, "Mano", -1, lines);
  // Once a line differs, the whole file is rewritten from the lines, and the literal '?'
  // characters are kept.
  EXPECT_EQ(ReadFileBytes(Pfx("Mano")), "{COGNOME} ???\nA{ENTER}\n");
  store.LoadProfilo(list, "Mano", lines, keyb, &unkept);
  EXPECT_TRUE(unkept.empty());

  // Without a file the caller's lines stay, and so does what it said of them.
  unkept = {"\xCE\xA9"};
  lines = {"?"};
  // A missing file touches neither the lines nor the list of unkept characters.
  store.LoadProfilo(list, "Assente", lines, keyb, &unkept);
  EXPECT_THAT(unkept, ElementsAre("\xCE\xA9"));
}

TEST_F(Profiles, RenameAndDeleteTemplateFiles) {
  store.SaveProfile(list, "Vecchio", -1, {"v"});
  store.RenameProfileData("Vecchio", "Nuovo");
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("Nuovo.pfx"));
  EXPECT_EQ(ReadFileBytes(Pfx("Nuovo")), "v\n");

  // A rename that changes only letter case still renames the file on disk.
  store.RenameProfileData("Nuovo", "NUOVO");  // case only
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("NUOVO.pfx"));
  store.RenameProfileData("nuovo", "Finale");  // old name found under any case
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("Finale.pfx"));

  store.RenameProfileData("Assente", "Altro");  // missing file: nothing happens
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("Finale.pfx"));

  store.DeleteProfileData("FINALE");
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre());
  store.DeleteProfileData("Finale");  // already gone: ignored
  // A name with a path part must return without throwing.
  store.DeleteProfileData("../tesserasanitaria");
}

TEST(ProfileNames, UnusableFileNamesAreRefused) {
  // Blank names, dot names, slashes and control characters are refused, while a backslash, a comma
  // or a leading dot is accepted.
  for (const char* bad : {"", "   ", "\t", ".", "..", "a/b", "../x", "/abs", "a\nb", "a\rb", "x\x03"})
    EXPECT_FALSE(IsValidProfileName(bad)) << bad;
  // The embedded NUL needs an explicit length, because a plain C string would end at it.
  EXPECT_FALSE(IsValidProfileName(std::string("a\0b", 3)));
  for (const char* good : {"Medico", " spazi ", "a,b", "...", ".nascosto", "a\\b", "Citt\xE0"})
    EXPECT_TRUE(IsValidProfileName(good)) << good;
}

TEST_F(Profiles, UnusableNamesWriteNothing) {
  // A snapshot of the whole home shows that a refused call creates nothing, not even the Profili
  // folder.
  const auto before = TreeSnapshot(home.path());
  for (const char* bad : {"", "  ", "..", "../fuori", "a/b", "a\nb"}) {
    EXPECT_THROW(store.SaveProfile(list, bad, 0, {"x"}), EDontLogException) << bad;
    EXPECT_THROW(store.RenameProfileData("qualsiasi", bad), EDontLogException) << bad;
  }
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(TreeSnapshot(home.path()), before);

  list.Add("a\nb");
  // A bad name already in the list makes SaveProfiles throw before profiles.pcf is created.
  EXPECT_THROW(store.SaveProfiles(list), EDontLogException);
  EXPECT_FALSE(fs::exists(Pcf()));
}
