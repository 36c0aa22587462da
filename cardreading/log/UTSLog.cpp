#include "UTSLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "core/Ansi.h"
#include "core/Clock.h"
#include "os/TSOSInterface.h"

namespace {
// Null until the log below is made: a static object's constructor in another file may log
// before that, and then nothing happens. Constant-initialised, so it is null from the start.
constinit std::atomic<TTSTempLog*> gLog{nullptr};
std::atomic<bool> gLogClosed{false};
std::atomic<bool> gFileErrorReported{false};

TTSTempLog* MakeLog() {
  auto* log = new TTSTempLog;  // never freed, see UTSLog.h
  gLog.store(log);
  return log;
}
}  // namespace

TTSTempLog* const TempLog = MakeLog();
std::atomic<bool> DebugLogEnabled{false};

std::string StampLogLine(std::string_view amsg) { return StampLogLine(amsg, Now()); }

std::string StampLogLine(std::string_view amsg, const TDateTime& when) {
  std::string line = FormatDateTime("dd/mm/yyyy hh:nn:ss ", when);
  line.reserve(line.size() + amsg.size());
  for (char c : amsg) {
    if (c == '\r') line.push_back(' ');
    else if (c != '\n') line.push_back(c);
  }
  return line;
}

std::string LogFileName() { return LogFileName(Now()); }

std::string LogFileName(const TDateTime& when) {
  return TTS_LinuxInterface::DataPath() + "debuglog" + FormatDateTime("yyyymmdd", when) + ".txt";
}

void AppendLogFile(const std::string& line) { AppendLogFile(line, Now()); }

void AppendLogFile(const std::string& line, const TDateTime& when) {
  std::string name = LogFileName(when);
  // Never waits: a FIFO or a device put at the file's name would hold every thread that logs.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), name);
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    throw std::runtime_error(name + ": non è un file regolare");  // for the standard error: UTF-8
  }
  std::string text = AnsiToUtf8(line) + "\n";
  size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw std::system_error(err, std::generic_category(), name);
}

void TTSTempLog::AddToLog(std::string_view amsg) {
  // One reading of the clock for the stamp and the file: a line stamped 23:59:59 goes into that
  // day's file even when midnight passes in between.
  TDateTime when = Now();
  std::string line = StampLogLine(amsg, when);
  std::lock_guard lock(fLock);
  fLogs.push_back(line);
  if (DebugLogEnabled.load()) AppendLogFile(line, when);
}

void TTSTempLog::GetLogs(std::vector<std::string>& s) {
  std::lock_guard lock(fLock);
  s.insert(s.end(), fLogs.begin(), fLogs.end());
  fLogs.clear();
}

void LogMessage(std::string_view amsg) noexcept {
  TTSTempLog* log = gLog.load();
  if (!log || gLogClosed.load()) return;
  try {
    log->AddToLog(amsg);
    gFileErrorReported.store(false);
  } catch (const std::exception& e) {
    // Only the file's copy is lost; say so once per run of failures, not once per line.
    if (!gFileErrorReported.exchange(true))
      std::fprintf(stderr, "Korvane3: impossibile scrivere il file di debug: %s\n", e.what());
  } catch (...) {
  }
}

void TakeLogLines(std::vector<std::string>& s) {
  TTSTempLog* log = gLog.load();
  if (!log || gLogClosed.load()) return;
  log->GetLogs(s);
}

void ShutdownLog() { gLogClosed.store(true); }
