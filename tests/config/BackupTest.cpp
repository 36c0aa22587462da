// Backup and restore of the configuration files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>
#include <system_error>

#include "ConfigTestUtil.h"
#include "FileSizeLimit.h"
#include "TempDir.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"
#include "log/UTSLog.h"

namespace fs = std::filesystem;
using ::testing::ElementsAre;

namespace {

const std::string N("\x02\x2A\x02\x2A", 4);  // name marker
const std::string M("\x03\x23\x03\x23", 4);  // content and end marker

// An entry is the name between the name marker and the content marker, then the content, closed by
// the content marker again; a backup is "*tsbkp*" followed by entries.
std::string Entry(const std::string& name, const std::string& content) { return N + name + M + content + M; }

}  // namespace

// Fixture with a data folder that already has "Profili"; the backup file lies in the home folder,
// outside the data folder.
class Backup : public DataFolderFixture, public ::testing::Test {
 protected:
  Backup() { fs::create_directories(Path("Profili")); }
  std::string BackupPath() const { return (home.path() / "copia.bkx").string(); }
  // Restores and expects `message` from a bad backup.
  void ExpectRefused(const std::string& bytes, const std::string& message) {
    WriteFileBytes(BackupPath(), bytes);
    const auto before = TreeSnapshot(home.path());
    try {
      store.RestoreConfig(BackupPath(), [](const std::string& m) { FAIL() << "box: " << m; });
      ADD_FAILURE() << "accepted: " << message;
    } catch (const EDontLogException& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(TreeSnapshot(home.path()), before) << message;
  }
  // Covers the awkward cases: an empty file, binary content that holds the name marker bytes, CR
  // LF line ends, and a profile name in UTF-8 on disk that the list holds in the 8-bit code page;
  // "Senza file" has no .pfx, so a backup has nothing to copy for it.
  void FillDataFolder() {
    WriteFileBytes(Path("tesserasanitaria.cf1"), "profilo\n1\n");
    WriteFileBytes(Path("tcp.dfx"), "{NOME}\n");
    WriteFileBytes(Path("http.dfx"), "");  // empty files count too
    WriteFileBytes(Path("file.dfx"), std::string("bin\0\xFF\x02\x2A\x02\x2A", 9));
    WriteFileBytes(Path("udp.dfx"), "Citt\xC3\xA0\r\n");
    WriteFileBytes(Path("profiles.pcf"), "0,Medico\n16449,Citt\xC3\xA0\n0,Senza file\n");
    WriteFileBytes(Path("Profili/Medico.pfx"), "{COGNOME}\n");
    WriteFileBytes(Path("Profili/Citt\xC3\xA0.pfx"), "x\n");
    list.Add("Medico");
    list.Add(Utf8ToAnsi("Città"), 16449);
    list.Add("Senza file");
  }
  TProfileList list;
  std::vector<std::string> boxes;
  // Collects every message restore reports, so a test can check that none was shown.
  std::function<void(const std::string&)> box = [this](const std::string& m) { boxes.push_back(m); };
};

// A backup with only the configuration file has one entry; restoring it rewrites that file alone
// and leaves tcp.dfx, which the backup lacks, untouched.
TEST_F(Backup, OnlyTheConfigurationFile) {
  WriteFileBytes(Path("tesserasanitaria.cf1"), "abc\n");
  store.BackupConfig(list, BackupPath());
  EXPECT_EQ(ReadFileBytes(BackupPath()), "*tsbkp*" + Entry("tesserasanitaria.cf1", "abc\n"));
  EXPECT_EQ(FileMode(BackupPath()), 0600u);

  WriteFileBytes(Path("tesserasanitaria.cf1"), "changed\n");
  WriteFileBytes(Path("tcp.dfx"), "stays\n");
  store.RestoreConfig(BackupPath(), box);
  EXPECT_EQ(ReadFileBytes(Path("tesserasanitaria.cf1")), "abc\n");
  EXPECT_EQ(ReadFileBytes(Path("tcp.dfx")), "stays\n");
  EXPECT_TRUE(boxes.empty());
}

// Before the first "Salva" there are no settings to back up: said so, and no file is written,
// even when templates or profiles are already there.
TEST_F(Backup, WithoutASavedConfigurationNothingIsWritten) {
  FillDataFolder();
  fs::remove(Path("tesserasanitaria.cf1"));
  EXPECT_FALSE(store.HasSavedConfig());
  try {
    store.BackupConfig(list, BackupPath());
    ADD_FAILURE() << "backup written";
  } catch (const EDontLogException& e) {
    EXPECT_EQ(e.what(), std::string(kNoSavedSettings));
  }
  EXPECT_FALSE(fs::exists(BackupPath()));
  WriteFileBytes(Path("tesserasanitaria.cf1"), "x\n");
  EXPECT_TRUE(store.HasSavedConfig());
}

// The backup file is written private (0600), like every file the store writes.
TEST_F(Backup, WrittenAndRestoredGivesByteIdenticalFiles) {
  FillDataFolder();
  store.BackupConfig(list, BackupPath());
  const std::string bytes = ReadFileBytes(BackupPath());
  // Fixed order, then the listed profiles that have a file.
  size_t at = 7;
  for (std::string name : {"tesserasanitaria.cf1", "tcp.dfx", "http.dfx", "file.dfx", "udp.dfx", "profiles.pcf",
                           "Profili/Medico.pfx", "Profili/Citt\xE0.pfx"}) {
    size_t p = bytes.find(N + name + M, at);
    ASSERT_NE(p, std::string::npos) << name;
    at = p + 1;
  }
  // The first "Senza file" sits 2 bytes into "0,Senza file", so no entry carries that name.
  EXPECT_EQ(bytes.find("Senza file"), bytes.find("0,Senza file") + 2);  // only inside profiles.pcf

  const auto saved = TreeSnapshot(data, false);
  for (const auto& f : {"tesserasanitaria.cf1", "tcp.dfx", "http.dfx", "file.dfx", "udp.dfx", "profiles.pcf"})
    WriteFileBytes(Path(f), "rovinato");
  fs::remove_all(Path("Profili"));  // a missing "Profili" folder is made again

  store.RestoreConfig(BackupPath(), box);
  EXPECT_TRUE(boxes.empty());
  for (const auto& f : {"tesserasanitaria.cf1", "tcp.dfx", "http.dfx", "file.dfx", "udp.dfx", "profiles.pcf"})
    EXPECT_EQ(FileMode(Path(f)), 0600u);
  EXPECT_EQ(TreeSnapshot(data, false), saved);
}

// The signature matches whatever its case, and bytes between it and the first name marker are
// skipped.
TEST_F(Backup, SignatureAnyCaseAndBytesBeforeTheFirstEntry) {
  WriteFileBytes(BackupPath(), "*TSBKP*junk" + Entry("udp.dfx", "u\n"));
  store.RestoreConfig(BackupPath(), box);
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), "u\n");
}

// Only the data folder's two names remain: no temporary file from the first write of udp.dfx.
TEST_F(Backup, LaterEntryOfTheSameNameWins) {
  WriteFileBytes(BackupPath(), "*tsbkp*" + Entry("udp.dfx", "1") + Entry("udp.dfx", "2"));
  store.RestoreConfig(BackupPath(), box);
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), "2");
  EXPECT_THAT(FolderNames(data), ElementsAre("Profili", "udp.dfx"));
}

// No signature or a wrong one gives "not a valid backup" and a signature with no entries gives "no
// data", both prefixed by the backup path in the 8-bit form; cut-off entries are "incomplete";
// trailing bytes and any name outside the fixed set (climbing up, absolute, nested, other
// extension, other case, empty) are "wrong".
TEST_F(Backup, BadBackupsChangeNothingInsideOrOutsideTheDataFolder) {
  FillDataFolder();
  const std::string f = Utf8ToAnsi(BackupPath());
  const std::string good = Entry("tcp.dfx", "nuovo\n");
  const std::string outside = (home.path() / "fuori.txt").string();
  struct Case {
    std::string bytes, message;
  } cases[] = {
      {"", f + Utf8ToAnsi(" Non è un file di backup valido")},
      {"*tsbk", f + Utf8ToAnsi(" Non è un file di backup valido")},
      {"#tsbkp*" + good, f + Utf8ToAnsi(" Non è un file di backup valido")},
      {"*tsbkp*", f + " Non contiene dati"},
      {"*tsbkp*" + M + "tcp.dfx" + M, f + " Non contiene dati"},
      {"*tsbkp*" + good + N + "udp.dfx", "Contenuto backup incompleto"},
      {"*tsbkp*" + good + N + "udp.dfx" + M + "taglia", "Contenuto backup incompleto"},
      {"*tsbkp*" + good + "garbage", "Contenuto backup errato"},
      {"*tsbkp*" + good + "\x02\x2A\x02", "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("../fuori.txt", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry(outside, "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("Profili/../fuori.pfx", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("Profili/a/b.pfx", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("altro/tcp.dfx", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("Profili/.pfx", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("Profili/x.txt", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("TCP.DFX", "x"), "Contenuto backup errato"},
      {"*tsbkp*" + good + Entry("", "x"), "Contenuto backup errato"},
      // A content holding the marker ends early and leaves its tail as garbage.
      {"*tsbkp*" + Entry("tcp.dfx", "a" + M + "b"), "Contenuto backup errato"},
  };
  for (const auto& k : cases) ExpectRefused(k.bytes, k.message);
  // The absolute-path entry never reached its target.
  EXPECT_FALSE(fs::exists(outside));
}

// A backup that cannot be opened throws std::system_error rather than EDontLogException, so it is
// handled as a file error.
TEST_F(Backup, UnreadableBackupFileIsAFileError) {
  const std::string missing = (home.path() / "assente.bkx").string();
  try {
    store.RestoreConfig(missing, box);
    ADD_FAILURE() << "restored";
  } catch (const std::system_error& e) {
    // The reason in Italian, whatever the system's language.
    EXPECT_EQ(e.what(), "Impossibile leggere il file \"" + missing + "\": file o cartella inesistente");
  }
}

// Under a file size limit (`ulimit -f`), in a process that ignores SIGXFSZ as the program does:
// each save that would write past the limit fails with its reason in Italian, and every file,
// in the data folder and out of it, is as it was: no half-written file, no temporary one left.
TEST_F(Backup, AFileSizeLimitRefusesEverySaveAndChangesNoFile) {
  // The backup to restore is made before the limit, with a 200-byte template, so restoring it must
  // write past 64 bytes.
  FillDataFolder();
  const std::string big(200, 'x');
  WriteFileBytes(Path("tcp.dfx"), big);
  const std::string restoreFrom = (home.path() / "da-ripristinare.bkx").string();
  store.BackupConfig(list, restoreFrom);  // with a template larger than the limit
  WriteFileBytes(Path("tcp.dfx"), "{NOME}\n");
  // The folder's own files are reset to small contents first, so only the writes below cross the
  // limit.
  constexpr rlim_t kLimit = 64;  // every file of the folder fits; each write below does not

  const struct {
    const char* name;
    std::function<void()> save;
  } saves[] = {
      {"Salva",
       [&] {
         TTSCfg cfg;
         SetCfgDefaults(cfg);
         store.SaveConfig(cfg);
       }},
      {"profile list",
       [&] {
         // The extra 200-character name makes the profile list too large to write.
         TProfileList more = list;
         more.Add(big);
         store.SaveProfiles(more);
       }},
      {"profile template", [&] { store.SaveProfileData(list, "Medico", {big}); }},
      {"backup", [&] { store.BackupConfig(list, BackupPath()); }},
      {"restore", [&] { store.RestoreConfig(restoreFrom, [](const std::string& m) { LogMessage("box: " + m); }); }},
  };
  for (const auto& s : saves) {
    SCOPED_TRACE(s.name);
    const auto before = TreeSnapshot(home.path());
    // Each save runs under the limit; the test expects it to survive, log exactly one line (the
    // failure, never "saved") carrying the Italian reason, and change nothing in the home tree.
    const TLimitedRun run = RunUnderFileSizeLimit(kLimit, true, [&] {
      try {
        s.save();
        LogMessage("saved");
      } catch (const std::exception& e) {
        LogMessage(e.what());
      }
    });
    EXPECT_TRUE(run.survived) << "signal " << run.signal;
    ASSERT_EQ(run.log.size(), 1u);
    EXPECT_NE(run.log[0].find("\": file troppo grande (limite di dimensione dei file superato)"), std::string::npos)
        << run.log[0];
    EXPECT_EQ(TreeSnapshot(home.path()), before);
  }
}

// A folder where tcp.dfx should go is reported once through the callback; restore goes on, writes
// udp.dfx, and leaves the folder in place.
TEST_F(Backup, AFileThatCannotBePutInPlaceIsReportedAndTheRestGoesOn) {
  fs::create_directory(Path("tcp.dfx"));  // a folder in the way
  WriteFileBytes(Path("udp.dfx"), "vecchio");
  WriteFileBytes(BackupPath(), "*tsbkp*" + Entry("tcp.dfx", "t") + Entry("udp.dfx", "nuovo"));
  store.RestoreConfig(BackupPath(), box);
  EXPECT_THAT(boxes, ElementsAre("Errore in sovrascrittura file tcp.dfx"));
  EXPECT_EQ(ReadFileBytes(Path("udp.dfx")), "nuovo");
  EXPECT_TRUE(fs::is_directory(Path("tcp.dfx")));
  EXPECT_THAT(FolderNames(data), ElementsAre("Profili", "tcp.dfx", "udp.dfx"));  // no temp file
}

// Contents that could not be split back into entries are refused with the file's name, and the
// previous backup stays byte for byte.
TEST_F(Backup, AContentThatCouldNotBeReadBackIsRefused) {
  WriteFileBytes(Path("tesserasanitaria.cf1"), "abc\n");
  WriteFileBytes(BackupPath(), "previous backup");
  for (std::string bad : {"a" + M + "b", std::string("fine\x03\x23", 6)}) {
    WriteFileBytes(Path("tcp.dfx"), bad);
    try {
      store.BackupConfig(list, BackupPath());
      ADD_FAILURE() << "backup written";
    } catch (const EDontLogException& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr("tcp.dfx"));
    }
    EXPECT_EQ(ReadFileBytes(BackupPath()), "previous backup");
  }
  // No file with this prefix is left in the home folder after the refused writes.
  EXPECT_THAT(FolderNames(home.path()), ::testing::Not(::testing::Contains(::testing::StartsWith(".korvane"))));
}

// Empty content, part of a marker, and two name markers as content all parse back unchanged;
// ComposeBackup refuses a name that climbs out of the folder.
TEST_F(Backup, ComposedBackupsParseBack) {
  std::vector<TBackupEntry> entries{
      {"tcp.dfx", ""}, {"Profili/x y.pfx", std::string("\x03\x23\x03", 3)}, {"profiles.pcf", N + N}};
  auto back = ParseBackup(ComposeBackup(entries), "f");
  ASSERT_EQ(back.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(back[i].name, entries[i].name);
    EXPECT_EQ(back[i].content, entries[i].content);
  }
  EXPECT_THROW(ComposeBackup({{"../x", ""}}), EDontLogException);
}

// A backup path whose folder does not exist throws std::system_error.
TEST_F(Backup, BackupFileThatCannotBeCreatedIsAFileError) {
  WriteFileBytes(Path("tesserasanitaria.cf1"), "abc\n");
  EXPECT_THROW(store.BackupConfig(list, (home.path() / "manca" / "b.bkx").string()), std::system_error);
}

// Backup files that are not plain files of a sane size: refused at once, before anything is read
// into memory, and nothing in the home folder changes.
TEST_F(Backup, OnlyARegularFileOfAtMostEightMegabytesIsRead) {
  FillDataFolder();
  TempDir elsewhere;  // the crafted files lie outside the home folder, which is compared whole
  const fs::path big = elsewhere.path() / "grande.bkx";
  // The header and markers push this file just past kMaxBackupBytes; the sparse file is far larger
  // on paper, though it holds only a few bytes.
  WriteFileBytes(big, "*tsbkp*" + Entry("tcp.dfx", std::string(kMaxBackupBytes, 'x')));
  const fs::path sparse = elsewhere.path() / "400mb.bkx";
  WriteFileBytes(sparse, "*tsbkp*" + Entry("tcp.dfx", "x"));
  fs::resize_file(sparse, 400u * 1024 * 1024);  // a hole: nothing is really written
  const fs::path fifo = elsewhere.path() / "fifo.bkx";
  // Reading a FIFO or /dev/zero would block or never end, so both must be refused by the file's
  // type alone.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path folder = elsewhere.path() / "cartella.bkx";
  fs::create_directory(folder);
  const std::string notRegular = Utf8ToAnsi(" Non è un file di backup valido: non è un file regolare");
  const std::string tooLarge = Utf8ToAnsi(" Non è un file di backup valido: supera 8 MB");
  struct Case {
    fs::path file;
    std::string message;
  } cases[] = {
      {big, big.string() + tooLarge},         {sparse, sparse.string() + tooLarge},
      {fifo, fifo.string() + notRegular},     {"/dev/zero", "/dev/zero" + notRegular},
      {folder, folder.string() + notRegular},
  };
  const auto before = TreeSnapshot(home.path());
  for (const auto& k : cases) {
    // Runs in another thread so a restore that hangs on the FIFO can be noticed; get() waits for
    // it in every case.
    auto restore = std::async(std::launch::async, [&] {
      try {
        store.RestoreConfig(k.file.string(), box);
        return std::string("accepted");
      } catch (const EDontLogException& e) {
        return std::string(e.what());
      }
    });
    // A hang detector only: a refusal comes at once.
    if (restore.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << k.file << " still being read";
      const int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader of the FIFO go
      if (w >= 0) ::close(w);
    }
    EXPECT_EQ(restore.get(), k.message);
    EXPECT_EQ(TreeSnapshot(home.path()), before) << k.file;
  }
  EXPECT_TRUE(boxes.empty());
  // The reader itself refuses the same sizes, and a backup too large to restore is not written.
  EXPECT_THROW(ParseBackup(ReadFileBytes(big), "f"), EDontLogException);
  EXPECT_THROW(ComposeBackup({{"tcp.dfx", std::string(kMaxBackupBytes, 'x')}}), EDontLogException);
}

// A symbolic link or a plain file at "Profili" stops the restore before any write, even of the
// configuration entry that comes first; both trees stay as they were.
TEST_F(Backup, AProfiliThatIsNotAFolderOfItsOwnRefusesTheRestoreBeforeAnythingIsWritten) {
  TempDir elsewhere;
  const fs::path outside = elsewhere.path() / "fuori";
  fs::create_directory(outside);
  WriteFileBytes(outside / "Medico.pfx", "di un altro");
  WriteFileBytes(Path("tesserasanitaria.cf1"), "vecchio\n");
  WriteFileBytes(BackupPath(), "*tsbkp*" + Entry("tesserasanitaria.cf1", "nuovo\n") +
                                   Entry("Profili/Medico.pfx", "dentro") + Entry("Profili/Nuovo.pfx", "x"));
  const std::string message =
      Utf8ToAnsi("Ripristino non eseguito: nella cartella dei dati \"Profili\" è un collegamento o non è una cartella");
  for (int planted = 0; planted < 2; ++planted) {
    fs::remove_all(Path("Profili"));
    if (planted == 0) fs::create_directory_symlink(outside, Path("Profili"));
    else WriteFileBytes(Path("Profili"), "un file");
    const auto home0 = TreeSnapshot(home.path());
    const auto outside0 = TreeSnapshot(elsewhere.path());
    try {
      store.RestoreConfig(BackupPath(), box);
      ADD_FAILURE() << "restored through " << planted;
    } catch (const EDontLogException& e) {
      EXPECT_EQ(e.what(), message);
    }
    EXPECT_EQ(TreeSnapshot(home.path()), home0);
    EXPECT_EQ(TreeSnapshot(elsewhere.path()), outside0);
  }
  EXPECT_EQ(ReadFileBytes(Path("tesserasanitaria.cf1")), "vecchio\n");
  // Without profile entries "Profili" is not touched, and the rest is restored.
  WriteFileBytes(BackupPath(), "*tsbkp*" + Entry("tesserasanitaria.cf1", "nuovo\n"));
  // "Profili" is still the planted file here, yet a backup without profile entries restores
  // normally.
  store.RestoreConfig(BackupPath(), box);
  EXPECT_EQ(ReadFileBytes(Path("tesserasanitaria.cf1")), "nuovo\n");
  EXPECT_TRUE(boxes.empty());
}

// Links at the names being restored are replaced by private regular files; the link target is
// never written, and no stray file appears beside it or in "Profili".
TEST_F(Backup, LinksPlantedAtTheRestoredNamesAreReplacedNotFollowed) {
  TempDir elsewhere;
  const fs::path target = elsewhere.path() / "bersaglio.txt";
  WriteFileBytes(target, "da non toccare");
  fs::create_symlink(target, Path("tesserasanitaria.cf1"));
  fs::create_symlink(target, Path("Profili/Medico.pfx"));
  WriteFileBytes(BackupPath(), "*tsbkp*" + Entry("tesserasanitaria.cf1", "cfg") + Entry("Profili/Medico.pfx", "pfx"));
  store.RestoreConfig(BackupPath(), box);
  EXPECT_TRUE(boxes.empty());
  EXPECT_EQ(ReadFileBytes(target), "da non toccare");
  for (const auto& [name, content] :
       {std::pair{"tesserasanitaria.cf1", "cfg"}, std::pair{"Profili/Medico.pfx", "pfx"}}) {
    EXPECT_FALSE(fs::is_symlink(Path(name))) << name;
    EXPECT_EQ(ReadFileBytes(Path(name)), content);
    EXPECT_EQ(FileMode(Path(name)), 0600u);
  }
  EXPECT_THAT(FolderNames(elsewhere.path()), ElementsAre("bersaglio.txt"));
  EXPECT_THAT(FolderNames(Path("Profili")), ElementsAre("Medico.pfx"));
}
