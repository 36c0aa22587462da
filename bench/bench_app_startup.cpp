// Start-up and idle cost of the real program, with the badge reader (a pseudo-terminal) and both
// smart-card readers configured:
//   - start-up: from exec to the menu ready with the tables loaded (the program prints "ready"
//     when KORVANE3_READY=1), several runs;
//   - idle: CPU time used over a quiet period (default 60 s) as % of one core, and the resident
//     memory (current and peak).
// Usage: bench_app_startup [--runs N] [--seconds S] [--use-display]. Starts a private Xvfb (a
// shared display's traffic would be counted as the program's), or with --use-display $DISPLAY.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "config/ConfigStore.h"

extern char** environ;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

pid_t Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&fa, stdoutFd, STDOUT_FILENO);
  int devnull = ::open("/dev/null", O_WRONLY);
  posix_spawn_file_actions_adddup2(&fa, devnull, STDERR_FILENO);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(devnull);
  return pid;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 100; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Starts the program and waits for its "ready" line; returns the pid and the time it took.
pid_t StartProgram(double& ms) {
  int p[2];
  if (::pipe(p) != 0) return -1;
  auto t0 = Clock::now();
  pid_t pid = Spawn({KORVANE3_EXE}, p[1]);
  ::close(p[1]);
  std::string got;
  pollfd pfd{p[0], POLLIN, 0};
  while (got.find('\n') == std::string::npos && ::poll(&pfd, 1, 10000) == 1) {
    char buf[64];
    ssize_t n = ::read(p[0], buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  ::close(p[0]);
  if (got.rfind("ready", 0) != 0) {
    Stop(pid);
    return -1;
  }
  return pid;
}

// CPU time of every thread of the process, in nanoseconds (scheduler accounting, finer than
// the clock ticks of /proc/<pid>/stat).
double CpuNs(pid_t pid) {
  double total = 0;
  std::error_code ec;
  for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(t.path() / "schedstat");
    double run = 0;
    if (in >> run) total += run;
  }
  return total;
}

long StatusKb(pid_t pid, const char* key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atol(line.c_str() + std::strlen(key));
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5, seconds = 60;
  bool useDisplay = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--use-display") == 0) useDisplay = true;
    else if (i + 1 < argc && std::strcmp(argv[i], "--runs") == 0) runs = std::max(1, std::atoi(argv[++i]));
    else if (i + 1 < argc && std::strcmp(argv[i], "--seconds") == 0) seconds = std::max(1, std::atoi(argv[++i]));
  }

  pid_t xvfb = -1;
  if (!useDisplay || !std::getenv("DISPLAY") || !*std::getenv("DISPLAY")) {
    int n = 120;
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(n))) ++n;
    std::string disp = ":" + std::to_string(n);
    xvfb = Spawn({"Xvfb", disp, "-noreset", "-nolisten", "tcp"}, -1);
    for (int i = 0; i < 100 && !fs::exists("/tmp/.X11-unix/X" + std::to_string(n)); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    setenv("DISPLAY", disp.c_str(), 1);
  }

  // A throw-away home with a configuration: badge reader on a pseudo-terminal, both smart-card
  // readers, no network output.
  char tmpl[] = "/tmp/korvane-bench-XXXXXX";
  const std::string home = ::mkdtemp(tmpl);
  fs::create_directories(home + "/Public/Drova");
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
  setenv("KORVANE3_READY", "1", 1);
  int master = -1, slave = -1;
  char name[128] = {};
  termios raw{};
  cfmakeraw(&raw);
  if (::openpty(&master, &slave, name, &raw, nullptr) != 0) {
    std::fprintf(stderr, "openpty non riuscito\n");
    return 1;
  }
  TTSCfg cfg;
  SetCfgDefaults(cfg);
  cfg.usebru = true;
  cfg.selectedcom = std::string(name).substr(5);
  cfg.usesmartcard = true;
  cfg.selectedreader = "Lettore PC/SC 1";
  cfg.selectedreaderNFC = "Lettore PC/SC 2";
  cfg.sendemutas = false;
  TTSConfigStore(home + "/Public/Drova/").SaveConfig(cfg);

  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    double ms = 0;
    pid_t pid = StartProgram(ms);
    if (pid < 0) {
      std::fprintf(stderr, "il programma non si e' avviato\n");
      return 1;
    }
    times.push_back(ms);
    Stop(pid);
  }
  std::sort(times.begin(), times.end());
  std::printf("start-up to menu ready (tables loaded): min %.1f ms, median %.1f ms, max %.1f ms (%d runs)\n",
              times.front(), times[times.size() / 2], times.back(), runs);

  double ms = 0;
  pid_t pid = StartProgram(ms);
  if (pid < 0) return 1;
  std::this_thread::sleep_for(std::chrono::seconds(3));  // past the first start of the service
  double c0 = CpuNs(pid);
  auto t0 = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  double c1 = CpuNs(pid);
  double wall = std::chrono::duration<double>(Clock::now() - t0).count();
  double cpu = 100.0 * (c1 - c0) / 1e9 / wall;
  long rss = StatusKb(pid, "VmRSS:"), hwm = StatusKb(pid, "VmHWM:");
  std::printf("idle over %.0f s: CPU %.2f %% of one core, resident %.1f MB (peak %.1f MB)\n", wall, cpu, rss / 1024.0,
              hwm / 1024.0);
  Stop(pid);

  ::close(master);
  ::close(slave);
  std::error_code ec;
  fs::remove_all(home, ec);
  if (xvfb > 0) Stop(xvfb);
  return 0;
}
