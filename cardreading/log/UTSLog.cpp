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
#include "core/ErrnoText.h"
#include "os/PosixFile.h"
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
  TFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw std::system_error(errno, ItalianErrnoCategory(), Utf8ToAnsi(name));
  struct stat st;
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
    throw std::runtime_error(Utf8ToAnsi(name + ": non è un file regolare"));
  TAppendedRange range;
  int err = AppendAllFd(fd.get(), AnsiToUtf8(line) + "\n", range);
  // A write that stops midway (a file size limit, a full disk) would leave half a line for the
  // next one to run into: its part is cut off again, only while the file still ends with it
  // (another copy of the program, on another display, may log to the same file).
  if (err != 0 && range.begin >= 0 && range.inOnePiece && ::fstat(fd.get(), &st) == 0 && st.st_size == range.end) {
    [[maybe_unused]] const int cut = ::ftruncate(fd.get(), range.begin);  // failing, the error below stands
  }
  if (int closeErr = fd.Close(); err == 0) err = closeErr;
  if (err != 0) throw std::system_error(err, ItalianErrnoCategory(), Utf8ToAnsi(name));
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
      std::fprintf(stderr, "Korvane3: impossibile scrivere il file di debug: %s\n", AnsiToUtf8(e.what()).c_str());
  } catch (...) {
  }
}

void TakeLogLines(std::vector<std::string>& s) {
  TTSTempLog* log = gLog.load();
  if (!log || gLogClosed.load()) return;
  log->GetLogs(s);
}

void ShutdownLog() { gLogClosed.store(true); }
