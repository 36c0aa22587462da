// The configuration file, the template files, the one-line templates and the edit password.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <system_error>

#include "ConfigTestUtil.h"
#include "LogLines.h"
#include "core/Ansi.h"
#include "core/Util.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

// Every stored field as text, for whole-record comparisons (autostart is not stored).
std::vector<std::string> Describe(const TTSCfg& c) {
  auto b = [](bool v) { return std::string(v ? "1" : "0"); };
  return {c.defaultprofile,
          b(c.usesmartcard),
          c.selectedreader,
          c.selectedcom,
          b(c.usebru),
          b(c.sendemutas),
          b(c.pausechar),
          std::to_string(c.pausesec),
          b(c.klowercase),
          b(c.sendtcp),
          c.tcpip,
          std::to_string(c.tcpport),
          b(c.savefile),
          b(c.appendtofile),
          c.filefolder,
          c.filename,
          b(c.httpServer),
          std::to_string(c.httpport),
          c.memotofile,
          c.memototcp,
          c.memotohttp,
          c.memotoudp,
          b(c.modifichedisab),
          b(c.disabonclose),
          b(c.requirepwd),
          c.pwdmodifiche,
          b(c.soundlettura),
          b(c.sendudp),
          c.udpip,
          std::to_string(c.udpport),
          b(c.hideicon),
          b(c.usetimerinterread),
          std::to_string(c.timeinterread),
          b(c.ricalcolacheckid),
          b(c.advchiplog),
          c.selectedreaderNFC};
}

TTSCfg Defaults() {
  TTSCfg c;
  SetCfgDefaults(c);
  return c;
}

// A record with every field away from its default.
TTSCfg Unusual() {
  TTSCfg c;
  c.defaultprofile = Utf8ToAnsi("Profilo è 1");
  c.usesmartcard = false;
  c.selectedreader = "ACS ACR38U 00 00";
  c.selectedcom = "ttyUSB0";
  c.usebru = true;
  c.sendemutas = false;
  c.pausechar = true;
  c.pausesec = -7;
  c.klowercase = false;
  c.sendtcp = true;
  c.tcpip = "10.0.0.5";
  c.tcpport = 65535;
  c.savefile = true;
  c.appendtofile = true;
  c.filefolder = "/home/u/out/";
  c.filename = "{COGNOME}.txt";
  c.httpServer = true;
  c.httpport = 8080;
  c.memotofile = "F1\nF2\n";
  c.memototcp = "T\n";
  c.memotohttp = Utf8ToAnsi("Città\n\nH\n");
  c.memotoudp = "";
  c.modifichedisab = true;
  c.disabonclose = true;
  c.requirepwd = true;
  c.pwdmodifiche = "";
  c.soundlettura = true;
  c.sendudp = true;
  c.udpip = "10.0.0.6";
  c.udpport = 9;
  c.hideicon = true;
  c.usetimerinterread = true;
  c.timeinterread = 4000000000u;
  c.ricalcolacheckid = true;
  c.advchiplog = true;
  c.selectedreaderNFC = "NFC Reader";
  return c;
}

std::vector<std::string> FileLines(const fs::path& p) {
  std::vector<std::string> lines;
  SplitString(ReadFileBytes(p), lines, '\n');
  return lines;
}

}  // namespace

class ConfigFile : public DataFolderFixture, public ::testing::Test {
 protected:
  fs::path CfgPath() const { return Path("tesserasanitaria.cf1"); }
  bool Load(TTSCfg& c) {
    return store.LoadConfig(c, [this](int32_t d) { keyDelay = d; });
  }
  int32_t keyDelay = -1;
};

TEST_F(ConfigFile, MissingFileGivesDefaultsAndStillLoadsTemplates) {
  WriteFileBytes(Path("tcp.dfx"), "riga1\nriga2");
  TTSCfg c;
  EXPECT_FALSE(Load(c));
  EXPECT_EQ(keyDelay, 15);
  TTSCfg expected = Defaults();
  expected.memototcp = "riga1\nriga2\n";
  EXPECT_EQ(Describe(c), Describe(expected));
  EXPECT_TRUE(c.usesmartcard && c.sendemutas && c.klowercase && c.ricalcolacheckid);
  EXPECT_EQ(c.tcpip, "127.0.0.1");
  EXPECT_EQ(c.httpport, 80);
  EXPECT_EQ(c.timeinterread, 300u);
  EXPECT_EQ(c.pausesec, 15);
  EXPECT_FALSE(fs::exists(CfgPath()));  // loading writes nothing
}

TEST_F(ConfigFile, ShortAndEmptyFilesTakeTheMissingLineFallbacks) {
  TTSCfg c;
  WriteFileBytes(CfgPath(), "prof\n0\n1\n40\n1\n0\n");
  EXPECT_TRUE(Load(c));
  EXPECT_EQ(c.defaultprofile, "prof");
  EXPECT_FALSE(c.usesmartcard);
  EXPECT_TRUE(c.pausechar);
  EXPECT_EQ(c.pausesec, 40);
  EXPECT_EQ(keyDelay, 40);
  EXPECT_TRUE(c.usebru);
  EXPECT_FALSE(c.sendemutas);
  EXPECT_FALSE(c.klowercase);  // missing line: false, not the default
  EXPECT_EQ(c.httpport, 80);
  EXPECT_EQ(c.timeinterread, 300u);
  EXPECT_EQ(c.tcpip, "127.0.0.1");
  EXPECT_EQ(c.udpip, "127.0.0.1");
  EXPECT_TRUE(c.ricalcolacheckid);
  EXPECT_EQ(c.selectedreaderNFC, "");

  WriteFileBytes(CfgPath(), "");
  TTSCfg e;
  EXPECT_TRUE(Load(e));
  TTSCfg expected = Defaults();
  expected.klowercase = false;
  EXPECT_EQ(Describe(e), Describe(expected));
}

TEST_F(ConfigFile, LinesAreConvertedAsEachFieldReadsThem) {
  struct Case {
    int line;
    std::string text;
    std::function<bool(const TTSCfg&)> check;
  } cases[] = {
      {2, "true", [](auto& c) { return !c.usesmartcard; }},
      {2, " 1", [](auto& c) { return !c.usesmartcard; }},
      {2, "", [](auto& c) { return !c.usesmartcard; }},  // present but empty: not the fallback
      {3, "2", [](auto& c) { return !c.pausechar; }},
      {27, "2", [](auto& c) { return c.hideicon; }},
      {28, "-3", [](auto& c) { return c.usetimerinterread; }},
      {28, "x", [](auto& c) { return !c.usetimerinterread; }},
      {16, "65616", [](auto& c) { return c.httpport == 80; }},
      {16, "abc", [](auto& c) { return c.httpport == 80; }},
      {10, "-1", [](auto& c) { return c.tcpport == 65535; }},
      {26, " 42", [](auto& c) { return c.udpport == 42; }},
      {4, "letters", [](auto& c) { return c.pausesec == 15; }},
      {4, "99999999999", [](auto& c) { return c.pausesec == 15; }},
      {29, "abc", [](auto& c) { return c.timeinterread == 300u; }},
      {29, "4294967295", [](auto& c) { return c.timeinterread == 4294967295u; }},
      {30, "0", [](auto& c) { return c.ricalcolacheckid; }},
      {31, "5", [](auto& c) { return c.advchiplog; }},
      {31, "no", [](auto& c) { return !c.advchiplog; }},
      {32, "  \tLettore NFC \t ", [](auto& c) { return c.selectedreaderNFC == "Lettore NFC"; }},
      {9, " 1.2.3.4 ", [](auto& c) { return c.tcpip == " 1.2.3.4 "; }},  // only line 32 is trimmed
  };
  for (const auto& k : cases) {
    std::vector<std::string> lines(32, "0");
    lines[k.line - 1] = k.text;
    std::string text;
    for (auto& l : lines) text += l + "\n";
    WriteFileBytes(CfgPath(), text);
    TTSCfg c;
    ASSERT_TRUE(Load(c));
    EXPECT_TRUE(k.check(c)) << "line " << k.line << " = '" << k.text << "'";
  }
}

TEST_F(ConfigFile, LineBreaksMayBeLfCrOrCrLf) {
  TTSCfg a, b, c;
  WriteFileBytes(CfgPath(), "p\n1\n1\n20\n");
  ASSERT_TRUE(Load(a));
  WriteFileBytes(CfgPath(), "p\r1\r1\r20\r");
  ASSERT_TRUE(Load(b));
  WriteFileBytes(CfgPath(), "p\r\n1\r\n1\r\n20");
  ASSERT_TRUE(Load(c));
  EXPECT_EQ(Describe(a), Describe(b));
  EXPECT_EQ(Describe(a), Describe(c));
  EXPECT_EQ(b.pausesec, 20);
  EXPECT_TRUE(b.pausechar);
}

TEST_F(ConfigFile, SaveWritesThirtyTwoLinesThatReadBackTheSameRecord) {
  TTSCfg c = Unusual();
  c.selectedreaderNFC = "  NFC Reader ";
  store.SaveConfig(c);
  auto lines = FileLines(CfgPath());
  ASSERT_EQ(lines.size(), 33u);  // 32 lines, each ended by a line feed
  EXPECT_EQ(lines[32], "");
  EXPECT_EQ(lines[29], "1");
  EXPECT_EQ(lines[28], "4000000000");
  EXPECT_EQ(lines[3], "-7");
  EXPECT_EQ(lines[0], "Profilo \xC3\xA8 1");  // UTF-8 on disk
  EXPECT_EQ(ReadFileBytes(Path("http.dfx")), "Citt\xC3\xA0\n\nH\n");
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), "");
  for (const char* f : {"tesserasanitaria.cf1", "tcp.dfx", "udp.dfx", "file.dfx", "http.dfx"})
    EXPECT_EQ(FileMode(Path(f)), 0600u) << f;
  EXPECT_EQ(FolderNames(data).size(), 5u);  // no temp file left behind

  TTSCfg back;
  back.selectedreaderNFC = "stale";
  ASSERT_TRUE(Load(back));
  TTSCfg expected = Unusual();  // blanks around line 32 are dropped by reading
  EXPECT_EQ(Describe(back), Describe(expected));
}

TEST_F(ConfigFile, DefaultsRoundTrip) {
  TTSCfg c = Defaults();
  store.SaveConfig(c);
  TTSCfg back;
  ASSERT_TRUE(Load(back));
  EXPECT_EQ(Describe(back), Describe(Defaults()));
}

TEST_F(ConfigFile, LineBreaksInsideValuesCannotShiftTheLines) {
  TTSCfg c = Defaults();
  c.defaultprofile = "a\r\nb";
  c.filefolder = "x\ny";
  c.tcpip = "1.2.3.4\r";
  c.selectedreaderNFC = "r\n1";
  store.SaveConfig(c);
  auto lines = FileLines(CfgPath());
  ASSERT_EQ(lines.size(), 33u);
  TTSCfg back;
  ASSERT_TRUE(Load(back));
  EXPECT_EQ(back.defaultprofile, "a b");
  EXPECT_EQ(back.filefolder, "xy");
  EXPECT_EQ(back.tcpip, "1.2.3.4 ");
  EXPECT_EQ(back.selectedreaderNFC, "r1");
  EXPECT_EQ(back.httpport, 80);  // later lines stay in place
  EXPECT_TRUE(back.ricalcolacheckid);
}

TEST_F(ConfigFile, TemplatesFollowTheirFiles) {
  TTSCfg c = Defaults();
  c.memotoudp = "kept by defaults";
  WriteFileBytes(Path("file.dfx"), "x\ry\r\n\nz");
  ASSERT_FALSE(Load(c));
  EXPECT_EQ(c.memotoudp, "");  // missing file empties it
  EXPECT_EQ(c.memotofile, "x\ny\n\nz\n");
  c.memototcp = "A\r\nB";
  store.SaveConfig(c);
  EXPECT_EQ(ReadFileBytes(Path("tcp.dfx")), "A\nB\n");
  // A file written by an older 8-bit version is taken byte for byte.
  WriteFileBytes(Path("tcp.dfx"), "Citt\xE0\n");
  ASSERT_TRUE(Load(c));
  EXPECT_EQ(c.memototcp, "Citt\xE0\n");
}

// A template file written by hand (or restored) in UTF-8 with characters the code page lacks: read
// with '?' for them and said so in the log; saved unchanged, the file keeps them.
TEST_F(ConfigFile, TemplateFileWithCharactersTheProgramCannotKeep) {
  const std::string byHand = "CF={CODFISCALE} \xCE\xA9\xCE\xBC \xE6\x9D\xB1\xCE\xA9\r\nFine\n";  // Ωμ 東Ω
  WriteFileBytes(Path("udp.dfx"), byHand);
  WriteFileBytes(Path("tcp.dfx"), "Forl\xC3\xAC\n");
  TakeLogMessages();
  TTSCfg c = Defaults();
  Load(c);
  EXPECT_EQ(c.memotoudp, "CF={CODFISCALE} ?? ??\nFine\n");
  EXPECT_EQ(c.memototcp, "Forl\xEC\n");
  EXPECT_THAT(TakeLogMessages(), ElementsAre("Il file udp.dfx contiene caratteri che il programma non gestisce, "
                                             "mostrati e inviati come \"?\": U+03A9 U+03BC U+6771"));

  // Saved as read: the file stays as it was; the other templates are written as always.
  c.memotofile = "nuovo\n";
  store.SaveConfig(c);
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), byHand);
  EXPECT_EQ(ReadFileBytes(Path("file.dfx")), "nuovo\n");
  EXPECT_EQ(ReadFileBytes(Path("tcp.dfx")), "Forl\xC3\xAC\n");
  // Changed in the program: written as the program holds it.
  c.memotoudp = "CF={CODFISCALE} ?? ??\nFine";
  c.memotoudp += "!\n";
  store.SaveConfig(c);
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), "CF={CODFISCALE} ?? ??\nFine!\n");
  Load(c);
  EXPECT_TRUE(TakeLogMessages().empty());
}

TEST(TemplateLines, JoinedWithNothingBetween) {
  EXPECT_EQ(JoinTemplateLines({"A", "B"}), "AB");
  EXPECT_EQ(JoinTemplateLines({}), "");
  EXPECT_EQ(JoinTemplateLines({"{13}", "", "x "}), "{13}x ");
  EXPECT_THAT(SplitTextLines("a\r\rb\n"), ElementsAre("a", "", "b"));
  EXPECT_THAT(SplitTextLines(""), ElementsAre());
  EXPECT_EQ(JoinTextLines({"a", ""}), "a\n\n");
}

TEST_F(ConfigFile, UnreadableFilesAndFailedSavesReportAndKeepTheOldFiles) {
  // A folder where the configuration file should be: it reads as missing, and saving fails
  // before any template file is written.
  fs::create_directory(CfgPath());
  TTSCfg c = Defaults();
  EXPECT_FALSE(Load(c));
  EXPECT_THROW(store.SaveConfig(c), std::system_error);
  EXPECT_FALSE(fs::exists(Path("tcp.dfx")));
  fs::remove(CfgPath());

  // The configuration saved, then a template that can't be replaced: the error leaves SaveConfig
  // and no temp file stays.
  fs::create_directory(Path("udp.dfx"));
  c.pausesec = 33;
  EXPECT_THROW(store.SaveConfig(c), std::system_error);
  EXPECT_EQ(FileLines(CfgPath())[3], "33");
  EXPECT_TRUE(fs::exists(Path("tcp.dfx")));
  EXPECT_FALSE(fs::exists(Path("file.dfx")));
  EXPECT_THAT(FolderNames(data), ElementsAre("tcp.dfx", "tesserasanitaria.cf1", "udp.dfx"));
}

TEST_F(ConfigFile, EditPasswordIsStoredAsHashAndOldPlainLinesStillWork) {
  TTSCfg c = Defaults();
  c.requirepwd = true;
  c.pwdmodifiche = "segreto";
  store.SaveConfig(c);
  const std::string line = FileLines(CfgPath())[21];
  EXPECT_EQ(line.rfind("$argon2id$", 0), 0u);
  EXPECT_EQ(ReadFileBytes(CfgPath()).find("segreto"), std::string::npos);
  EXPECT_EQ(c.pwdmodifiche, line);  // the clear text does not stay in memory either

  TTSCfg back;
  ASSERT_TRUE(Load(back));
  EXPECT_TRUE(CheckEditPassword(back, "segreto"));
  EXPECT_FALSE(CheckEditPassword(back, "Segreto"));
  EXPECT_FALSE(CheckEditPassword(back, ""));
  store.SaveConfig(back);  // a hash is written as it is
  EXPECT_EQ(FileLines(CfgPath())[21], line);

  // A line written in plain text by an older configuration.
  auto lines = FileLines(CfgPath());
  lines[21] = "vecchia";
  std::string text;
  for (size_t i = 0; i < 32; ++i) text += lines[i] + "\n";
  WriteFileBytes(CfgPath(), text);
  TTSCfg old;
  ASSERT_TRUE(Load(old));
  EXPECT_TRUE(CheckEditPassword(old, "vecchia"));
  EXPECT_FALSE(CheckEditPassword(old, "nuova"));
  store.SaveConfig(old);
  EXPECT_TRUE(IsEditPasswordHash(FileLines(CfgPath())[21]));
  TTSCfg again;
  ASSERT_TRUE(Load(again));
  EXPECT_TRUE(CheckEditPassword(again, "vecchia"));

  // No password: nothing to hash, an empty answer unlocks.
  TTSCfg none = Defaults();
  store.SaveConfig(none);
  EXPECT_EQ(FileLines(CfgPath())[21], "");
  EXPECT_TRUE(CheckEditPassword(none, ""));
  EXPECT_FALSE(CheckEditPassword(none, "x"));
}

TEST_F(ConfigFile, SavedFileKeepsItsExactFormat) {
  // Line by line: positions, truth values as "1"/"0", numbers in decimal, texts unchanged.
  struct Case {
    TTSCfg cfg;
    std::string bytes;
  } cases[] = {
      {Defaults(),
       "\n1\n0\n15\n0\n1\n1\n0\n127.0.0.1\n0\n0\n0\n\n\n0\n80\n\n\n0\n0\n0\n\n0\n0\n127.0.0.1\n0\n0\n0\n300\n1\n0\n\n"},
      {Unusual(),
       "Profilo \xC3\xA8 1\n0\n1\n-7\n1\n0\n0\n1\n10.0.0.5\n65535\n1\n1\n/home/u/out/\n{COGNOME}.txt\n1\n8080\n"
       "ACS ACR38U 00 00\nttyUSB0\n1\n1\n1\n\n1\n1\n10.0.0.6\n9\n1\n1\n4000000000\n1\n1\nNFC Reader\n"},
  };
  for (auto& k : cases) {
    store.SaveConfig(k.cfg);
    EXPECT_EQ(ReadFileBytes(CfgPath()), k.bytes);
  }
  // A record that was never loaded (all zero) writes line 30 as "1" all the same.
  TTSCfg zero;
  store.SaveConfig(zero);
  EXPECT_EQ(FileLines(CfgPath())[29], "1");
}

TEST_F(ConfigFile, PlainPasswordIsHashedWhenLoadedAndOnlyItsLineChanges) {
  // Files as older versions or other editors left them.
  std::vector<std::string> base(32, "0");
  base[0] = "prof";
  base[26] = "2";  // read as true, and kept as it is
  base[21] = "@PWD@";
  auto join = [&](const std::vector<std::string>& lines, const std::string& eol, bool last) {
    std::string t;
    for (size_t i = 0; i < lines.size(); ++i) t += lines[i] + (i + 1 < lines.size() || last ? eol : "");
    return t;
  };
  std::vector<std::string> longer = base;
  longer.push_back("riga in piu'");
  std::vector<std::string> upTo22(base.begin(), base.begin() + 22);
  struct Case {
    std::string text, password;
  } cases[] = {
      {join(base, "\n", true), "vecchia"},
      {join(longer, "\r\n", true), "vecchia"},
      {join(base, "\r", false), "con spazi dentro"},
      {join(upTo22, "\n", false), "ultima riga"},
      {"\xEF\xBB\xBF" + join(base, "\n", true), "Citt\xC3\xA0"},  // UTF-8 with a BOM
      {join(base, "\n", true), "Citt\xE0"},                       // 8-bit
  };
  auto withPassword = [](std::string text, const std::string& pwd) { return text.replace(text.find("@PWD@"), 5, pwd); };
  for (const auto& k : cases) {
    const std::string before = withPassword(k.text, k.password);
    WriteFileBytes(CfgPath(), before);
    fs::permissions(CfgPath(), fs::perms(0644));
    TTSCfg c;
    ASSERT_TRUE(Load(c));
    ASSERT_TRUE(IsEditPasswordHash(c.pwdmodifiche)) << k.password;
    EXPECT_TRUE(CheckEditPassword(c, TextFileToAnsi(k.password))) << k.password;
    EXPECT_FALSE(CheckEditPassword(c, "altra"));
    // Every other byte as it was; the file private and replaced whole (no temp file left).
    const std::string after = ReadFileBytes(CfgPath());
    EXPECT_EQ(after, withPassword(k.text, c.pwdmodifiche)) << k.password;
    EXPECT_EQ(after.find(k.password), std::string::npos);
    EXPECT_EQ(FileMode(CfgPath()), 0600u);
    EXPECT_THAT(FolderNames(data), ElementsAre("tesserasanitaria.cf1"));
    // Loaded again: nothing more to do.
    TTSCfg again;
    ASSERT_TRUE(Load(again));
    EXPECT_EQ(again.pwdmodifiche, c.pwdmodifiche);
    EXPECT_EQ(ReadFileBytes(CfgPath()), after);
    // A backup made now carries no clear text.
    const std::string bkx = (home.path() / "copia.bkx").string();
    store.BackupConfig(TProfileList(), bkx);
    EXPECT_EQ(ReadFileBytes(bkx).find(k.password), std::string::npos);
  }
}
