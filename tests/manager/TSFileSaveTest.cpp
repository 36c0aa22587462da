// The file output in a temporary folder: replace and append, temporary names, names refused, and
// links, FIFOs, a failed rename and a full disk planted by someone else; an append that fails
// midway leaves no part of its card.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>

#include "NetTestUtil.h"
#include "TempDir.h"
#include "TempHome.h"
#include "outputs/TSFileSave.h"

namespace fs = std::filesystem;
using namespace nettest;

namespace {

ino_t Inode(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_ino;
}

std::set<std::string> Listing(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
  return names;
}

// Writes like the manager does, and waits for the write to be done.
void Save(const fs::path& folder, const std::string& name, const std::string& text, bool append = false) {
  TSenderChannel channel;
  channel.Post(std::make_unique<TThreadTSFileSaveClient>(folder.string(), name, text, append, 0));
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
}

// A fixed random part for the temporary names while it lives.
struct FixedTempPart {
  explicit FixedTempPart(std::string part) {
    SetTempNamePartForTests([part] { return part; });
  }
  ~FixedTempPart() { SetTempNamePartForTests(nullptr); }
};

}  // namespace

TEST(FileSave, TemporaryNames) {
  struct Case {
    std::string target;
    std::string temp;
  } cases[] = {
      {"x.txt", "x.R.dvx"}, {"x.dvx", "x.R.dv1"}, {"x.DVX", "x.R.dv1"}, {"x", "x.R.dvx"}, {"a.b.c", "a.b.R.dvx"},
  };
  for (const auto& c : cases) EXPECT_EQ(TThreadTSFileSaveClient::TempFileName(c.target, "R"), c.temp) << c.target;
  // A name near the folder's limit keeps the temporary one within it.
  std::string longTemp = TThreadTSFileSaveClient::TempFileName(std::string(251, 'a') + ".txt", "R");
  EXPECT_EQ(longTemp.size(), 255u);
  EXPECT_EQ(longTemp.substr(longTemp.size() - 6), ".R.dvx");
}

TEST(FileSave, EveryWriteUsesANewUnpredictableTemporaryName) {
  TempDir dir;
  int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, dir.path().c_str(), IN_CREATE), 0);
  Save(dir.path(), "card.txt", "one");
  Save(dir.path(), "card.txt", "two");
  std::vector<std::string> created;
  alignas(inotify_event) char buf[4096];
  ssize_t n;
  while ((n = ::read(watch, buf, sizeof buf)) > 0) {
    for (char* p = buf; p < buf + n;) {
      auto* ev = reinterpret_cast<inotify_event*>(p);
      if (ev->len) created.push_back(ev->name);
      p += sizeof(inotify_event) + ev->len;
    }
  }
  ::close(watch);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_NE(created[0], created[1]);
  for (const auto& name : created)
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(card\.[A-Za-z0-9]{12}\.dvx)"))) << name;
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"card.txt"});
}

TEST(FileSave, FileIsReplacedByRename) {
  TempDir dir;
  fs::path target = dir.path() / "card.txt";
  WriteFileBytes(target, "old content that is longer");
  ino_t before = Inode(target);
  Save(dir.path(), "card.txt", "new\r\n");
  EXPECT_EQ(ReadFileBytes(target), "new\r\n");
  EXPECT_NE(Inode(target), before);  // a new file took the name: never truncated in place
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"card.txt"});
}

TEST(FileSave, DvxTargetGoesThroughDv1) {
  TempDir dir;
  Save(dir.path(), "out.DVX", "abc");
  EXPECT_EQ(ReadFileBytes(dir.path() / "out.DVX"), "abc");
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"out.DVX"});
}

TEST(FileSave, AppendAddsAtTheEndOrCreates) {
  TempDir dir;
  fs::path target = dir.path() / "log.txt";
  Save(dir.path(), "log.txt", "one;", true);
  ino_t first = Inode(target);
  Save(dir.path(), "log.txt", "two;", true);
  EXPECT_EQ(ReadFileBytes(target), "one;two;");
  EXPECT_EQ(Inode(target), first);  // appended in place, no temporary file
}

TEST(FileSave, MissingFoldersAreCreated) {
  TempDir dir;
  Save(dir.path() / "a", "b/c.txt", "x");
  EXPECT_EQ(ReadFileBytes(dir.path() / "a" / "b" / "c.txt"), "x");
  Save(dir.path() / "a", "./b//d.txt", "y");
  EXPECT_EQ(ReadFileBytes(dir.path() / "a" / "b" / "d.txt"), "y");
}

TEST(FileSave, FolderThatCannotBeCreatedIsLogged) {
  LogWatch log;
  TempDir dir;
  WriteFileBytes(dir.path() / "plain", "a file, not a folder");
  Save(dir.path() / "plain" / "sub", "c.txt", "x");
  Save(dir.path(), "plain/sub/c.txt", "x");
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 2);
}

TEST(FileSave, CardsToOneFileLeaveTheLastOne) {
  TempDir dir;
  TSenderChannel channel;
  for (int i = 0; i < 16; ++i)
    channel.Post(std::make_unique<TThreadTSFileSaveClient>(dir.path().string(), "same.txt",
                                                           std::string(200000, static_cast<char>('a' + i)), false, 0));
  ASSERT_TRUE(WaitSenderThreadsIdle(20000));
  EXPECT_EQ(ReadFileBytes(dir.path() / "same.txt"), std::string(200000, 'a' + 15));
}

TEST(FileSave, NamesThatDoNotNameAFileInsideTheFolder) {
  struct Case {
    std::string name;
    std::vector<std::string> parts;  // empty: refused
  } cases[] = {
      {"card.txt", {"card.txt"}},
      {"sub/card.txt", {"sub", "card.txt"}},
      {"a..b.txt", {"a..b.txt"}},
      {"./sub//card.txt", {"sub", "card.txt"}},
      {"...", {"..."}},
      {"", {}},
      {".", {}},
      {"..", {}},
      {"sub/", {}},
      {"sub/.", {}},
      {"../card.txt", {}},
      {"sub/../../card.txt", {}},
      {"/etc/passwd", {}},
      {std::string("a\0b", 3), {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> parts;
    std::string error;
    EXPECT_EQ(SplitOutputFileName(c.name, parts, error), !c.parts.empty()) << c.name;
    EXPECT_EQ(parts, c.parts) << c.name;
    EXPECT_EQ(error.empty(), !c.parts.empty()) << c.name;
  }

  // Each refused name is one log line, and nothing is written or created.
  TempDir dir;
  fs::path out = dir.path() / "out";
  fs::create_directory(out);
  for (const auto& c : cases) {
    if (!c.parts.empty()) continue;
    LogWatch log;
    Save(out, c.name, "dati");
    EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1) << c.name;
  }
  EXPECT_TRUE(fs::is_empty(out));
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"out"});
}

TEST(FileSave, PlantedLinksAreNeverFollowed) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& out, const fs::path& victim)> plant;
    std::string name;
    bool append;
    bool refused;
  } cases[] = {
      {"link at the temporary name",
       [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out / "card.FISSO.dvx"); },
       "card.txt", false, true},
      {"link at the old fixed temporary name",
       [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out / "card.dvx"); }, "card.txt",
       false, false},
      {"link at the final name, appending",
       [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out / "card.txt"); }, "card.txt",
       true, true},
      {"dangling link at the final name, appending",
       [](const fs::path& out, const fs::path& victim) {
         fs::create_symlink(victim.parent_path() / "new.txt", out / "card.txt");
       },
       "card.txt", true, true},
      {"link at the final name, replacing",
       [](const fs::path& out, const fs::path& victim) { fs::create_symlink(victim, out / "card.txt"); }, "card.txt",
       false, false},
      {"link as the subfolder",
       [](const fs::path& out, const fs::path& victim) {
         fs::create_directory_symlink(victim.parent_path(), out / "sub");
       },
       "sub/victim.txt", false, true},
      {"link as the subfolder, appending",
       [](const fs::path& out, const fs::path& victim) {
         fs::create_directory_symlink(victim.parent_path(), out / "sub");
       },
       "sub/victim.txt", true, true},
  };
  FixedTempPart fixed("FISSO");
  for (const auto& c : cases) {
    TempDir dir;
    fs::path out = dir.path() / "out";
    fs::path elsewhere = dir.path() / "altrove";
    fs::create_directory(out);
    fs::create_directory(elsewhere);
    fs::path victim = elsewhere / "victim.txt";
    WriteFileBytes(victim, "segreto");
    c.plant(out, victim);
    LogWatch log;
    Save(out, c.name, "DATI DELLA TESSERA", c.append);

    EXPECT_EQ(ReadFileBytes(victim), "segreto") << c.what;
    EXPECT_EQ(Listing(elsewhere), std::set<std::string>{"victim.txt"}) << c.what;
    EXPECT_EQ(log.Count("FILE SAVE ERROR: "), c.refused ? 1 : 0) << c.what;
    if (!c.refused) {
      EXPECT_FALSE(fs::is_symlink(out / c.name)) << c.what;
      EXPECT_EQ(ReadFileBytes(out / c.name), "DATI DELLA TESSERA") << c.what;
    }
  }
}

TEST(FileSave, FifoAtTheFinalNameIsRefusedWhenAppending) {
  TempDir dir;
  ASSERT_EQ(::mkfifo((dir.path() / "card.txt").c_str(), 0600), 0);
  LogWatch log;
  Save(dir.path(), "card.txt", "dati", true);
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
}

TEST(FileSave, FailedRenameLeavesNoTemporaryFile) {
  TempDir dir;
  fs::create_directories(dir.path() / "card.txt" / "inside");  // a folder holds the name
  LogWatch log;
  Save(dir.path(), "card.txt", "dati");
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"card.txt"});
}

TEST(FileSave, FullDiskLeavesNoTemporaryFile) {
  TempDir dir;
  // A file size limit makes the write fail as a full disk would.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldSignal = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  LogWatch log;
  Save(dir.path(), "card.txt", std::string(65536, 'x'));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldSignal);
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

namespace {

// Lowers the file size limit while it lives: the kernel then takes the part of a write that fits
// and refuses the rest, as a disk that fills up in the middle of a card does.
struct FileSizeLimit {
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old);
    oldSignal = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    small.rlim_cur = bytes;
    ok = ::setrlimit(RLIMIT_FSIZE, &small) == 0;
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::signal(SIGXFSZ, oldSignal);
  }
  rlimit old{};
  sighandler_t oldSignal;
  bool ok;
};

// One card's record of `size` bytes, told apart by `n`.
std::string Record(int n, size_t size) {
  std::string r = "CODICE=" + std::to_string(n) + ";";
  r.resize(size - 1, static_cast<char>('a' + n % 26));
  return r + "\n";
}

}  // namespace

TEST(FileSave, AFailedAppendCutsTheFileBackToItsLengthBeforeThatCard) {
  TempDir dir;
  const fs::path target = dir.path() / "log.txt";
  const std::string before = Record(0, 3000);
  WriteFileBytes(target, before);
  const ino_t inode = Inode(target);
  LogWatch log;
  {
    FileSizeLimit limit(4096);  // about a third of the next card fits
    ASSERT_TRUE(limit.ok);
    Save(dir.path(), "log.txt", Record(1, 3000), true);
  }
  EXPECT_EQ(ReadFileBytes(target), before);
  EXPECT_EQ(Inode(target), inode);
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  const std::string line = log.Lines().back();
  EXPECT_NE(line.find("scrittura di " + target.string() + " non riuscita: "), std::string::npos) << line;
  EXPECT_NE(line.find("; il file \xE8 stato riportato com'era prima di questa lettura (3000 byte)"), std::string::npos)
      << line;

  // With room again, the next card follows the last whole one.
  Save(dir.path(), "log.txt", Record(2, 3000), true);
  EXPECT_EQ(ReadFileBytes(target), before + Record(2, 3000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);

  // Nothing of the card fits: the file is as it was, and the line says so.
  {
    FileSizeLimit limit(6000);
    ASSERT_TRUE(limit.ok);
    Save(dir.path(), "log.txt", Record(3, 3000), true);
  }
  EXPECT_EQ(ReadFileBytes(target), before + Record(2, 3000));
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 2);
  EXPECT_NE(log.Lines().back().find("; il file \xE8 rimasto com'era prima di questa lettura"), std::string::npos)
      << log.Lines().back();
}

// The same on a real full disk: a small tmpfs (skipped where it cannot be mounted).
TEST(FileSave, AppendingOnAFullDiskKeepsEveryCardWholeOrOut) {
  TempDir dir;
  const fs::path disk = dir.path() / "disco";
  fs::create_directory(disk);
  if (::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "tmpfs not mounted: " << std::strerror(errno);
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{disk};

  WriteFileBytes(disk / "riempitivo", std::string(40 * 1024, 'z'));  // most of the room taken
  LogWatch log;
  std::string whole;
  int n = 0;
  for (; n < 20 && log.Count("FILE SAVE ERROR: ") == 0; ++n) {
    Save(disk, "log.txt", Record(n, 3000), true);
    if (log.Count("FILE SAVE ERROR: ") == 0) whole += Record(n, 3000);
  }
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1) << "the disk never filled up";
  EXPECT_NE(log.Lines().back().find(std::strerror(ENOSPC)), std::string::npos) << log.Lines().back();
  EXPECT_EQ(ReadFileBytes(disk / "log.txt"), whole);

  // Room again: the next card follows the last whole one, not a fragment.
  fs::remove(disk / "riempitivo");
  Save(disk, "log.txt", Record(n, 3000), true);
  EXPECT_EQ(ReadFileBytes(disk / "log.txt"), whole + Record(n, 3000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
}
