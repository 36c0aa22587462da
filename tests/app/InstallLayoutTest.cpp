// The installed tree: the command on the PATH leads to the program, the program finds its tables
// and its help page where it looks for them, and the desktop finds the menu entry and the icons.
// Debian finds the copyright file, the changelog and the manual page; the command started without
// a graphical session says so in Italian and ends with 1.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TempHome.h"
#include "UMainKorvane.h"
#include "dialogs/WebLinks.h"

namespace fs = std::filesystem;

namespace {

// Width and height from a PNG file's header; 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& file) {
  const std::string b = ReadFileBytes(file);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&b](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

// A gzip file as Debian wants it: no time stamp in its header. Its content, through gzip itself.
::testing::AssertionResult Gunzip(const fs::path& file, std::string& text) {
  const std::string b = ReadFileBytes(file);
  if (b.size() < 10 || b[0] != '\x1f' || b[1] != '\x8b') return ::testing::AssertionFailure() << file << ": not gzip";
  if (b.compare(4, 4, std::string(4, '\0')) != 0) return ::testing::AssertionFailure() << file << ": time stamp";
  FILE* p = popen(("gzip -dc '" + file.string() + "'").c_str(), "r");
  if (!p) return ::testing::AssertionFailure() << "popen";
  char buf[4096];
  text.clear();
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (pclose(p) != 0) return ::testing::AssertionFailure() << file << ": gzip -dc failed";
  return ::testing::AssertionSuccess();
}

struct TRunResult {
  bool exited = false;  // ended by itself, not by a signal
  int code = -1;
  std::string err;
};

// Runs `exe` with exactly the environment `env` and collects its standard error. A run that has
// not ended within a minute hangs: it is killed and reported as not exited.
TRunResult RunWithEnv(const fs::path& exe, const std::vector<std::string>& env) {
  std::vector<char*> argv{const_cast<char*>(exe.c_str()), nullptr};
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  TRunResult r;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return r;
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(fds[1], 2);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool hung = true;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{fds[0], POLLIN, 0};
    if (poll(&pfd, 1, 1000) <= 0) continue;
    char buf[4096];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n <= 0) {
      hung = false;
      break;
    }
    r.err.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (hung) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exited = !hung && WIFEXITED(status);
  if (r.exited) r.code = WEXITSTATUS(status);
  return r;
}

// A display number no X server serves here.
std::string UnservedDisplay() {
  int n = 900;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n)) || fs::exists("/tmp/.X" + std::to_string(n) + "-lock")) ++n;
  return ":" + std::to_string(n);
}

class InstallLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    const std::string cmd = std::string("'") + KORVANE_CMAKE_COMMAND + "' --install '" + KORVANE_BINARY_DIR +
                            "' --prefix '" + prefix_->path().string() + "' >/dev/null";
    installed_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }
  static fs::path Prefix() { return prefix_->path(); }

  static inline TempDir* prefix_ = nullptr;
  static inline bool installed_ = false;
};

TEST_F(InstallLayout, CommandLeadsToTheProgramThatFindsItsTablesAndHelpPage) {
  const fs::path command = Prefix() / "bin/korvane3";
  ASSERT_TRUE(fs::is_symlink(command));
  const fs::path exe = fs::canonical(command);
  EXPECT_EQ(exe, fs::canonical(Prefix() / "lib/korvane3/korvane3"));
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);

  // The program works its folders out from its own folder, as /proc/self/exe names it.
  const TAppPaths paths = ComputeAppPaths(exe.parent_path().string());
  EXPECT_TRUE(fs::is_regular_file(paths.respath + "comuni.csv"));
  EXPECT_TRUE(fs::is_regular_file(paths.respath + "stati_iso.csv"));
  const std::string page = ReadFileBytes(paths.helppath + kHelpPageName);
  EXPECT_NE(page.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_EQ(page, ReadFileBytes(fs::path(KORVANE_SOURCE_DIR) / "app/help" / kHelpPageName));
}

TEST_F(InstallLayout, MenuEntryAndIconsInTheHicolorTheme) {
  const std::string entry = ReadFileBytes(Prefix() / "share/applications/korvane3.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=korvane3\n", "\nIcon=korvane3\n",
                           "\nTerminal=false\n", "\nCategories="})
    EXPECT_NE(entry.find(line), std::string::npos) << line;

  const fs::path theme = Prefix() / "share/icons/hicolor";
  for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(theme / dir / "apps/korvane3.png"), std::make_pair(size, size)) << dir;
  }
  EXPECT_NE(ReadFileBytes(theme / "scalable/apps/korvane3.svg").find("<svg"), std::string::npos);
}

TEST_F(InstallLayout, CopyrightChangelogAndManualPageWhereDebianLooksForThem) {
  const fs::path doc = Prefix() / "share/doc/korvane3";
  const std::string copyright = ReadFileBytes(doc / "copyright");
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u);
  EXPECT_NE(copyright.find("\nFiles: data/comuni.csv data/stati_iso.csv\n"), std::string::npos);
  // Every source the tables were built from, as the table of SOURCES.md names it.
  std::istringstream sources(ReadFileBytes(fs::path(KORVANE_SOURCE_DIR) / "data/SOURCES.md"));
  int rows = 0;
  for (std::string line; std::getline(sources, line);) {
    if (line.rfind("| `", 0) != 0) continue;
    const std::string name = line.substr(3, line.find('`', 3) - 3);
    ++rows;
    EXPECT_NE(copyright.find(name), std::string::npos) << name;
  }
  EXPECT_GT(rows, 0);

  std::string changelog;
  ASSERT_TRUE(Gunzip(doc / "changelog.gz", changelog));
  EXPECT_EQ(changelog.rfind(std::string("korvane3 (") + KORVANE_VERSION + ") ", 0), 0u) << changelog;
  std::string manPage;
  ASSERT_TRUE(Gunzip(Prefix() / "share/man/man1/korvane3.1.gz", manPage));
  EXPECT_EQ(manPage.rfind(".TH KORVANE3 1 ", 0), 0u);
  EXPECT_NE(manPage.find("\n.SH NOME\nkorvane3 \\- "), std::string::npos);
}

// Started from a text console, over ssh or by a service: no X display to open. Qt would abort
// with its own English text; the program says what it needs and ends with 1.
TEST_F(InstallLayout, CommandWithoutGraphicalSessionSaysSoAndEndsWithOne) {
  const TempDir home;
  const fs::path run = home.path() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> base{"HOME=" + home.path().string(), "XDG_RUNTIME_DIR=" + run.string(),
                                      "PATH=/usr/bin:/bin"};
  const std::string unserved = UnservedDisplay();
  const std::string noDisplay = "Korvane3: serve una sessione grafica (X11); la variabile DISPLAY non è impostata.\n";
  struct Case {
    const char* what;
    std::vector<std::string> env;
    std::string err;  // the whole standard error, or the line it must end with
    bool whole;
  } cases[] = {
      {"no DISPLAY", {}, noDisplay, true},
      {"no DISPLAY, empty", {"DISPLAY="}, noDisplay, true},
      {"no DISPLAY, xcb asked for", {"QT_QPA_PLATFORM=xcb"}, noDisplay, true},
      {"a display nobody serves",
       {"DISPLAY=" + unserved, "QT_QPA_PLATFORM=xcb"},
       "Korvane3: serve una sessione grafica (X11); impossibile aprire il display " + unserved + ".\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> env = base;
    env.insert(env.end(), c.env.begin(), c.env.end());
    const TRunResult r = RunWithEnv(Prefix() / "bin/korvane3", env);
    EXPECT_TRUE(r.exited) << r.err;
    EXPECT_EQ(r.code, 1);
    if (c.whole) EXPECT_EQ(r.err, c.err);
    else
      EXPECT_TRUE(r.err.size() >= c.err.size() && r.err.compare(r.err.size() - c.err.size(), c.err.size(), c.err) == 0)
          << r.err;
    EXPECT_EQ(r.err.find("Reinstalling"), std::string::npos);
    EXPECT_FALSE(fs::exists(home.path() / "Public")) << "nothing written without a session";
  }
}

}  // namespace
