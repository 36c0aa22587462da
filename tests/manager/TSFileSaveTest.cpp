// The file output in a temporary folder: replace and append, temporary names, names refused, and
// links, FIFOs, folders, devices, a failed rename and a full disk planted by someone else; an
// append that fails midway takes its card back out, but never another program's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "FileSizeLimit.h"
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
  // The reason in Italian, whatever the system's language.
  for (const std::string& line : log.Lines())
    EXPECT_NE(line.find(": non \xE8 una cartella"), std::string::npos) << line;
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
       false, true},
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
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The line names the file the user chose, not the temporary one.
  const std::string line = log.Lines().back();
  EXPECT_NE(line.find("scrittura di " + (dir.path() / "card.txt").string() + " non riuscita"), std::string::npos)
      << line;
  EXPECT_EQ(line.find(".dvx"), std::string::npos) << line;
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
  // Back to the limit before, for a step that stands for another program.
  void Lift() const { ::setrlimit(RLIMIT_FSIZE, &old); }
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

// A card that crosses the file size limit (`ulimit -f`), in a process that ignores SIGXFSZ as the
// program does: the write fails like one on a full disk, in both modes, with one line naming the
// target, and the process goes on. The same write in a process that does not ignore the signal
// is ended by it: the limit is really crossed.
TEST(FileSave, AFileSizeLimitFailsTheWriteAndEndsNothing) {
  constexpr rlim_t kLimit = 4096;
  const std::string before = Record(0, 3000);
  const std::string card = Record(1, 6000);  // crosses the limit appended or on its own
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "replace");
    TempDir dir;
    const fs::path target = dir.path() / "tessera.txt";
    auto write = [&] { TThreadTSFileSaveClient(dir.path().string(), "tessera.txt", card, append, 0).Execute(); };

    WriteFileBytes(target, before);
    EXPECT_EQ(RunUnderFileSizeLimit(kLimit, false, write).signal, SIGXFSZ);
    for (const auto& e : fs::directory_iterator(dir.path())) fs::remove(e.path());  // what the signal left

    WriteFileBytes(target, before);
    const TLimitedRun run = RunUnderFileSizeLimit(kLimit, true, write);
    EXPECT_TRUE(run.survived) << "signal " << run.signal;
    ASSERT_EQ(run.log.size(), 1u);
    const std::string& line = run.log[0];
    EXPECT_EQ(line.rfind("FILE SAVE ERROR: scrittura di " + target.string() +
                             " non riuscita: file troppo grande (limite di dimensione dei file superato)",
                         0),
              0u)
        << line;
    if (append) {
      EXPECT_NE(line.find("; il file \xE8 stato riportato com'era prima di questa lettura (3000 byte)"),
                std::string::npos)
          << line;
    }
    EXPECT_EQ(line.find(".dvx"), std::string::npos) << line;
    EXPECT_EQ(ReadFileBytes(target), before);
    EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"tessera.txt"});
  }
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
  EXPECT_NE(log.Lines().back().find("spazio esaurito sul disco"), std::string::npos) << log.Lines().back();
  // The card's room is asked for before it is written: none of it went in.
  EXPECT_NE(log.Lines().back().find("; il file \xE8 rimasto com'era prima di questa lettura"), std::string::npos)
      << log.Lines().back();
  EXPECT_EQ(ReadFileBytes(disk / "log.txt"), whole);

  // Room again: the next card follows the last whole one, not a fragment.
  fs::remove(disk / "riempitivo");
  Save(disk, "log.txt", Record(n, 3000), true);
  EXPECT_EQ(ReadFileBytes(disk / "log.txt"), whole + Record(n, 3000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 1);
}

namespace {

// What stands at a name: its kind, its inode and, for a link, where it points.
struct Entry {
  mode_t kind = 0;
  ino_t inode = 0;
  std::string linkTarget;
  bool operator==(const Entry&) const = default;
};

Entry EntryAt(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return {};
  Entry e{st.st_mode & S_IFMT, st.st_ino, {}};
  if (S_ISLNK(st.st_mode)) e.linkTarget = fs::read_symlink(p).string();
  return e;
}

bool MakeSocketFile(const fs::path& p) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", p.c_str());
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  ::close(fd);  // the socket's name stays in the folder
  return ok;
}

// A small tmpfs at `folder` while it lives: a disk that fills up for real.
struct SmallDisk {
  explicit SmallDisk(const fs::path& folder) : path(folder) {
    fs::create_directory(path);
    mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (!mounted) why = std::strerror(errno);
  }
  ~SmallDisk() {
    if (mounted) ::umount2(path.c_str(), MNT_DETACH);
  }
  fs::path path;
  bool mounted = false;
  std::string why;
};

// Hooks for one test, taken out again when it ends.
struct Hooks {
  explicit Hooks(TFileSaveTestHooks h) { SetFileSaveHooksForTests(std::move(h)); }
  ~Hooks() { SetFileSaveHooksForTests({}); }
};

void AppendBytes(const fs::path& p, const std::string& bytes) {
  int fd = ::open(p.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

}  // namespace

// A link, a FIFO, a folder, a device or a socket at the target's name is refused in both modes,
// with a line that names it, and left exactly as it was; nothing is made beside it.
TEST(FileSave, OnlyAPlainFileAtTheTargetIsWrittenInEitherMode) {
  struct Kind {
    const char* what;
    std::function<bool(const fs::path& target, const fs::path& victim)> plant;  // false: not possible here
  } kinds[] = {
      {"symbolic link to a file",
       [](const fs::path& t, const fs::path& v) {
         fs::create_symlink(v, t);
         return true;
       }},
      {"dangling symbolic link",
       [](const fs::path& t, const fs::path& v) {
         fs::create_symlink(v.parent_path() / "nuovo.txt", t);
         return true;
       }},
      {"symbolic link to a folder",
       [](const fs::path& t, const fs::path& v) {
         fs::create_directory_symlink(v.parent_path(), t);
         return true;
       }},
      {"FIFO", [](const fs::path& t, const fs::path&) { return ::mkfifo(t.c_str(), 0600) == 0; }},
      {"folder", [](const fs::path& t, const fs::path&) { return fs::create_directory(t); }},
      {"socket", [](const fs::path& t, const fs::path&) { return MakeSocketFile(t); }},
      // The numbers of /dev/null: harmless even if it were written. Needs the right to make devices.
      {"device",
       [](const fs::path& t, const fs::path&) { return ::mknod(t.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0; }},
  };
  for (const auto& k : kinds) {
    for (bool append : {false, true}) {
      const std::string what = std::string(k.what) + (append ? ", appending" : ", replacing");
      TempDir dir;
      const fs::path out = dir.path() / "out", elsewhere = dir.path() / "altrove";
      fs::create_directory(out);
      fs::create_directory(elsewhere);
      const fs::path victim = elsewhere / "victim.txt", target = out / "card.txt";
      WriteFileBytes(victim, "segreto");
      if (!k.plant(target, victim)) {
        std::cout << "not tried here: " << what << " (" << std::strerror(errno) << ")\n";
        continue;
      }
      const Entry before = EntryAt(target);
      LogWatch log;
      Save(out, "card.txt", "DATI DELLA TESSERA", append);

      ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1) << what;
      const std::string line = log.Lines().back();
      EXPECT_NE(line.find(target.string()), std::string::npos) << what << ": " << line;
      EXPECT_EQ(line.find(".dvx"), std::string::npos) << what << ": " << line;
      EXPECT_EQ(EntryAt(target), before) << what;
      EXPECT_EQ(Listing(out), std::set<std::string>{"card.txt"}) << what;
      EXPECT_EQ(ReadFileBytes(victim), "segreto") << what;
      EXPECT_EQ(Listing(elsewhere), std::set<std::string>{"victim.txt"}) << what;
    }
  }
}

// Something put at the target's name while the card is being written is refused just the same.
TEST(FileSave, WhatAppearsAtTheTargetWhileReplacingIsLeftAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& target, const fs::path& victim)> plant;
  } cases[] = {
      {"a link in place of the old file",
       [](const fs::path& t, const fs::path& v) {
         fs::remove(t);
         fs::create_symlink(v, t);
       }},
      {"a folder in place of the old file",
       [](const fs::path& t, const fs::path&) {
         fs::remove(t);
         fs::create_directory(t);
       }},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path out = dir.path() / "out", victim = dir.path() / "victim.txt", target = out / "card.txt";
    fs::create_directory(out);
    WriteFileBytes(victim, "segreto");
    WriteFileBytes(target, "VECCHIA");
    Entry planted;
    Hooks hooks({.afterFailedAppend = {}, .beforeRename = [&] {
                   c.plant(target, victim);
                   planted = EntryAt(target);
                 }});
    LogWatch log;
    Save(out, "card.txt", "DATI DELLA TESSERA");
    ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1) << c.what;
    EXPECT_NE(log.Lines().back().find(target.string()), std::string::npos) << log.Lines().back();
    EXPECT_EQ(EntryAt(target), planted) << c.what;
    EXPECT_EQ(Listing(out), std::set<std::string>{"card.txt"}) << c.what;
    EXPECT_EQ(ReadFileBytes(victim), "segreto") << c.what;
  }
}

// Appending to a file not there yet: when another program makes it while our card is being
// written, the card goes at its end and nothing of the other program's is replaced.
TEST(FileSave, AppendingToAFileAnotherProgramMakesMeanwhileKeepsItsBytes) {
  TempDir dir;
  const fs::path target = dir.path() / "log.txt";
  Hooks hooks({.afterFailedAppend = {}, .beforeRename = [&] { WriteFileBytes(target, "ALTRO 1\n"); }});
  LogWatch log;
  Save(dir.path(), "log.txt", "CARTA;", true);
  EXPECT_EQ(ReadFileBytes(target), "ALTRO 1\nCARTA;");
  EXPECT_EQ(Listing(dir.path()), std::set<std::string>{"log.txt"});
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 0);
}

// Replacing on a disk that fills up: the old file stays, nothing is left beside it, and the line
// names the file the user chose.
TEST(FileSave, ReplacingOnAFullDiskKeepsTheOldFileAndNamesIt) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disco");
  if (!disk.mounted) GTEST_SKIP() << "tmpfs not mounted: " << disk.why;
  const fs::path target = disk.path / "card.txt";
  WriteFileBytes(target, "VECCHIA");
  WriteFileBytes(disk.path / "riempitivo", std::string(52 * 1024, 'z'));
  LogWatch log;
  Save(disk.path, "card.txt", std::string(16 * 1024, 'x'));
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  const std::string line = log.Lines().back();
  EXPECT_NE(line.find("scrittura di " + target.string() + " non riuscita: spazio esaurito sul disco"),
            std::string::npos)
      << line;
  EXPECT_EQ(line.find(".dvx"), std::string::npos) << line;
  EXPECT_EQ(ReadFileBytes(target), "VECCHIA");
  EXPECT_EQ(Listing(disk.path), (std::set<std::string>{"card.txt", "riempitivo"}));
}

// What another program does to the shared file between our failed write and our look at it: the
// card is taken back only while the file still ends where it ends; otherwise the file is left
// alone, never cut into the other program's bytes nor grown, and the line says what became of it.
TEST(FileSave, AFailedAppendTakesBackOnlyItsOwnBytes) {
  const std::string before = Record(0, 3000), card = Record(1, 3000);
  const std::string ours = card.substr(0, 4096 - before.size());  // what fits below the limit
  const std::string leftAlone = " (byte da 3000 a 4096)";
  struct Case {
    const char* what;
    std::function<void(const fs::path& target)> meanwhile;
    std::string after;  // the file afterwards
    std::string said;   // the end of the line
  } cases[] = {
      {"nobody", [](const fs::path&) {}, before,
       "il file \xE8 stato riportato com'era prima di questa lettura (3000 byte)"},
      {"another program appends a line", [](const fs::path& t) { AppendBytes(t, "ALTRO 1\n"); },
       before + ours + "ALTRO 1\n",
       "un altro programma ha scritto nel file dopo questa lettura, quindi il file non \xE8 stato accorciato e ne "
       "contiene una parte" +
           leftAlone},
      {"a consumer empties the file", [](const fs::path& t) { fs::resize_file(t, 0); }, "",
       "un altro programma ha accorciato il file durante la scrittura, quindi il file non \xE8 stato toccato"},
      {"a consumer empties it and another program appends a line",
       [](const fs::path& t) {
         fs::resize_file(t, 0);
         AppendBytes(t, "ALTRO 1\n");
       },
       "ALTRO 1\n",
       "un altro programma ha accorciato il file durante la scrittura, quindi il file non \xE8 stato toccato"},
      {"a consumer that locks it for a moment (flock)",
       [](const fs::path& t) {
         int fd = ::open(t.c_str(), O_RDONLY | O_CLOEXEC);
         ASSERT_EQ(::flock(fd, LOCK_EX), 0);
         std::thread([fd] {
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
           ::close(fd);
         }).detach();
       },
       before, "il file \xE8 stato riportato com'era prima di questa lettura (3000 byte)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path target = dir.path() / "log.txt";
    WriteFileBytes(target, before);
    LogWatch log;
    {
      FileSizeLimit limit(4096);
      ASSERT_TRUE(limit.ok);
      Hooks hooks({.afterFailedAppend =
                       [&] {
                         limit.Lift();  // the other program has its own limits
                         c.meanwhile(target);
                       },
                   .beforeRename = {}});
      Save(dir.path(), "log.txt", card, true);
    }
    EXPECT_EQ(ReadFileBytes(target), c.after) << c.what;
    ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1) << c.what;
    const std::string line = log.Lines().back();
    EXPECT_NE(line.find("scrittura di " + target.string() + " non riuscita: "), std::string::npos) << line;
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), c.said.size())), c.said) << c.what;
  }
}

// A program that keeps its lock on the file: after a second the card's part is left where it
// is, and the line says where.
TEST(FileSave, AFailedAppendLeavesALockedFileAlone) {
  TempDir dir;
  const fs::path target = dir.path() / "log.txt";
  const std::string before = Record(0, 3000), card = Record(1, 3000);
  WriteFileBytes(target, before);
  int held = -1;
  LogWatch log;
  {
    FileSizeLimit limit(4096);
    ASSERT_TRUE(limit.ok);
    Hooks hooks({.afterFailedAppend =
                     [&] {
                       held = ::open(target.c_str(), O_RDWR | O_CLOEXEC);
                       ::lockf(held, F_LOCK, 0);
                     },
                 .beforeRename = {}});
    Save(dir.path(), "log.txt", card, true);
  }
  ::close(held);
  EXPECT_EQ(ReadFileBytes(target), before + card.substr(0, 4096 - before.size()));
  ASSERT_EQ(log.Count("FILE SAVE ERROR: "), 1);
  const std::string line = log.Lines().back();
  EXPECT_NE(line.find("; il file \xE8 bloccato da un altro programma, quindi non \xE8 stato accorciato e contiene una "
                      "parte di questa lettura (byte da 3000 a 4096)"),
            std::string::npos)
      << line;
}

namespace {

// The helper program that shares the file (FileSharerHelper.cpp), started before our file size
// limit is lowered so that its own writes never fail.
struct FileSharer {
  FileSharer(const fs::path& shared, const fs::path& kept, const char* mode) {
    int in[2], out[2];
    ok = ::pipe2(in, O_CLOEXEC) == 0 && ::pipe2(out, O_CLOEXEC) == 0;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string a = shared.string(), b = kept.string(), m = mode;
    const char* helper = KORVANE_FILE_SHARER_HELPER;
    char* argv[] = {const_cast<char*>(helper), a.data(), b.data(), m.data(), nullptr};
    ok = ok && ::posix_spawn(&pid, helper, &actions, nullptr, argv, environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    toHelper = in[1];
    fromHelper = out[0];
  }
  // Stops it; the number of lines it appended, or -1.
  long Stop() {
    ::close(std::exchange(toHelper, -1));
    std::string said;
    char buf[64];
    ssize_t n;
    while (WaitReadable(fromHelper, 10000) && (n = ::read(fromHelper, buf, sizeof buf)) > 0)
      said.append(buf, static_cast<size_t>(n));
    int status = 0;
    ::waitpid(std::exchange(pid, -1), &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || said.empty()) return -1;
    return std::stol(said);
  }
  ~FileSharer() {
    if (toHelper >= 0) ::close(toHelper);
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    ::close(fromHelper);
  }
  bool ok = false;
  pid_t pid = -1;
  int toHelper = -1, fromHelper = -1;
};

// What became of another program's lines and of our cards when both wrote to one file.
struct SharedRun {
  long lines = -1;  // the other program's
  long lost = 0, doubled = 0;
  bool filler = false;  // a NUL byte anywhere: the file was grown with nothing
  int failed = 0, takenBack = 0, leftAlone = 0;
};

// Another program appends lines to `folder`/condiviso.txt and, every fiftieth line, collects the
// file and empties it, while we append 300 cards of 3000 bytes with the file size limit at
// `limit` bytes.
SharedRun ShareTheFile(const fs::path& folder, const fs::path& kept, const char* mode, rlim_t limit) {
  SharedRun run;
  const fs::path shared = folder / "condiviso.txt";
  FileSharer other(shared, kept, mode);
  if (!other.ok) return run;
  LogWatch log;
  {
    FileSizeLimit fileSize(limit);
    if (!fileSize.ok) return run;
    for (int i = 0; i < 300; ++i) Save(folder, "condiviso.txt", Record(i, 3000), true);
  }
  run.lines = other.Stop();
  const std::string all = ReadFileBytes(kept) + ReadFileBytes(shared);
  run.filler = all.find('\0') != std::string::npos;
  for (long n = 0; n < run.lines; ++n) {
    char line[32];
    std::snprintf(line, sizeof line, "ALTRO %06ld\n", n);
    const size_t first = all.find(line);
    if (first == std::string::npos) {
      ++run.lost;
    } else if (all.find(line, first + 1) != std::string::npos) {
      ++run.doubled;
    }
  }
  run.failed = log.Count("FILE SAVE ERROR: ");
  for (const auto& l : log.Lines()) {
    if (l.find("riportato com'era") != std::string::npos) ++run.takenBack;
    if (l.find("un altro programma") != std::string::npos) ++run.leftAlone;
  }
  std::cout << run.lines << " lines of the other program (" << mode << "); of our 300 cards " << run.failed
            << " failed, " << run.takenBack << " taken back, " << run.leftAlone << " left to the other program\n";
  return run;
}

}  // namespace

// Most of our appends fail midway (a file size limit), while another program appends lines and
// collects and empties the file, taking the usual advisory locks: none of its lines is lost or
// doubled, and no byte of the file is ever a filler.
TEST(FileSave, AnotherProgramThatLocksLosesNothingWhileOurAppendsFailMidway) {
  TempDir dir;
  const SharedRun run = ShareTheFile(dir.path(), dir.path() / "raccolto.txt", "lock", 4096);
  ASSERT_GT(run.lines, 0);
  EXPECT_EQ(run.lost, 0) << "of " << run.lines;
  EXPECT_EQ(run.doubled, 0) << "of " << run.lines;
  EXPECT_FALSE(run.filler);
  EXPECT_GT(run.takenBack, 0) << "no append failed midway";
}

// A disk that is full most of the time, shared with a program that takes no lock at all: our
// cards go in whole or not at all (their room is asked for first), so there is nothing to take
// back and nothing of the other program's is ever touched.
TEST(FileSave, AnotherProgramLosesNothingOnAFullDisk) {
  TempDir dir;
  SmallDisk disk(dir.path() / "disco");
  if (!disk.mounted) GTEST_SKIP() << "tmpfs not mounted: " << disk.why;
  WriteFileBytes(disk.path / "riempitivo", std::string(56 * 1024, 'z'));
  const SharedRun run = ShareTheFile(disk.path, dir.path() / "raccolto.txt", "nolock", RLIM_INFINITY);
  ASSERT_GT(run.lines, 0);
  EXPECT_EQ(run.lost, 0) << "of " << run.lines;
  EXPECT_EQ(run.doubled, 0) << "of " << run.lines;
  EXPECT_FALSE(run.filler);
  EXPECT_GT(run.failed, 0) << "the disk never filled up";
}
