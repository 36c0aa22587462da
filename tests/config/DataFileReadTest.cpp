// Whatever sits at a data file's name, the store reads it without waiting: a FIFO, a device, a
// folder or a huge file reads as a missing file would, with one log line per reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "ConfigTestUtil.h"
#include "LogLines.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"

namespace fs = std::filesystem;

namespace {

// What the store gives back from one round of reads, as the start and a backup make them.
struct TRead {
  bool found = false;
  TTSCfg cfg;
  TProfileList profiles;
  std::vector<std::string> keyboard{"prima"};
  std::string backup;  // the backup's entry names, or the refusal
};

TRead ReadAll(const TTSConfigStore& store, const std::string& backupFile) {
  TRead r;
  r.found = store.LoadConfig(r.cfg);
  store.LoadProfiles(r.profiles);
  std::string joined;
  store.LoadProfilo(r.profiles, "Uno", r.keyboard, joined);
  try {
    store.BackupConfig(r.profiles, backupFile);
    for (const auto& e : ParseBackup(ReadFileBytes(backupFile), "f")) r.backup += e.name + ";";
  } catch (const EDontLogException& e) {
    r.backup = e.what();
  }
  return r;
}

}  // namespace

class DataFileRead : public DataFolderFixture, public ::testing::Test {
 protected:
  void WriteOurFiles() {
    fs::remove_all(data);
    fs::create_directories(Path("Profili"));
    WriteFileBytes(Path("tesserasanitaria.cf1"), "Uno\n0\n");
    for (const char* t : {"tcp.dfx", "udp.dfx", "file.dfx", "http.dfx"}) WriteFileBytes(Path(t), std::string(t) + "\n");
    WriteFileBytes(Path("profiles.pcf"), "7,Uno\n");
    WriteFileBytes(Path("Profili/Uno.pfx"), "{NOME}\n");
  }
};

TEST_F(DataFileRead, AnythingButARegularFileOfSaneSizeReadsAsMissingAtOnce) {
  struct Kind {
    const char* what;
    std::function<void(const fs::path&)> plant;
    const char* reason;
  } kinds[] = {
      {"FIFO", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "non è un file regolare"},
      {"device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "non è un file regolare"},
      {"folder", [](const fs::path& p) { fs::create_directory(p); }, "non è un file regolare"},
      {"9 MB",
       [](const fs::path& p) {
         WriteFileBytes(p, "x");
         fs::resize_file(p, 9u << 20);
       },
       "supera 8 MB"},
  };
  const char* const names[] = {"tesserasanitaria.cf1", "tcp.dfx",        "udp.dfx", "file.dfx", "http.dfx",
                               "profiles.pcf",         "Profili/Uno.pfx"};
  const std::string allEntries = "tesserasanitaria.cf1;tcp.dfx;http.dfx;file.dfx;udp.dfx;profiles.pcf;Profili/Uno.pfx;";
  const std::string backupFile = (home.path() / "copia.bkx").string();

  for (const auto& kind : kinds) {
    for (const std::string name : names) {
      SCOPED_TRACE(std::string(kind.what) + " at " + name);
      WriteOurFiles();
      fs::remove(Path(name));
      kind.plant(Path(name));
      TakeLogMessages();
      auto reading = std::async(std::launch::async, [&] { return ReadAll(store, backupFile); });
      // A hang detector only: the reads never wait for anything.
      if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        ADD_FAILURE() << "still reading";
        const int w = ::open(Path(name).c_str(), O_WRONLY | O_NONBLOCK);  // lets a reader of the FIFO go
        if (w >= 0) ::close(w);
      }
      const TRead r = reading.get();

      const bool cfg = name == "tesserasanitaria.cf1";
      EXPECT_EQ(r.found, !cfg);
      EXPECT_EQ(r.cfg.usesmartcard, cfg);  // the default, or the file's 0
      EXPECT_EQ(r.cfg.defaultprofile, cfg ? "" : "Uno");
      EXPECT_EQ(r.cfg.memototcp, name == "tcp.dfx" ? "" : "tcp.dfx\n");
      EXPECT_EQ(r.cfg.memotoudp, name == "udp.dfx" ? "" : "udp.dfx\n");
      EXPECT_EQ(r.cfg.memotofile, name == "file.dfx" ? "" : "file.dfx\n");
      EXPECT_EQ(r.cfg.memotohttp, name == "http.dfx" ? "" : "http.dfx\n");
      EXPECT_EQ(r.profiles.Count(), name == "profiles.pcf" ? 0 : 1);
      EXPECT_EQ(r.keyboard, std::vector<std::string>{name == "Profili/Uno.pfx" ? "prima" : "{NOME}"});
      if (cfg) {
        EXPECT_EQ(r.backup, kNoSavedSettings);
      } else {
        std::string expected = allEntries;
        expected.erase(expected.find(name + ";"), name.size() + 1);
        if (name == "profiles.pcf") expected.erase(expected.find("Profili/Uno.pfx;"));
        EXPECT_EQ(r.backup, expected);
      }

      // One line for each reading of it: the load, then the backup.
      const std::string line =
          Utf8ToAnsi("File \"" + Path(name).string() + "\" non letto (" + kind.reason + "): considerato assente");
      const auto lines = TakeLogMessages();
      EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 2) << ::testing::PrintToString(lines);
      EXPECT_EQ(lines.size(), 2u) << ::testing::PrintToString(lines);
    }
  }
}

// A file that is there but cannot be opened is still an error for the caller to show.
TEST_F(DataFileRead, AFileThatCannotBeOpenedIsAnError) {
  WriteOurFiles();
  fs::remove(Path("tcp.dfx"));
  fs::create_symlink("tcp.dfx", Path("tcp.dfx"));  // a loop
  TTSCfg c;
  EXPECT_THROW(store.LoadConfig(c), std::system_error);
}
