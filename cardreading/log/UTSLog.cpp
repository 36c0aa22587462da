#include "UTSLog.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/Ansi.h"
#include "core/Clock.h"
#include "os/TSOSInterface.h"

TTSTempLog* const TempLog = new TTSTempLog;  // never freed, see UTSLog.h
std::atomic<bool> DebugLogEnabled{false};

namespace {
std::atomic<bool> gLogClosed{false};
std::atomic<bool> gFileErrorReported{false};
}  // namespace

std::string StampLogLine(std::string_view amsg) {
  std::string line = FormatDateTime("dd/mm/yyyy hh:nn:ss ", Now());
  line.reserve(line.size() + amsg.size());
  for (char c : amsg) {
    if (c == '\r') line.push_back(' ');
    else if (c != '\n') line.push_back(c);
  }
  return line;
}

std::string LogFileName() {
  return TTS_LinuxInterface::DataPath() + "debuglog" + FormatDateTime("yyyymmdd", Now()) + ".txt";
}

void AppendLogFile(const std::string& line) {
  std::string name = LogFileName();
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), name);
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
  std::string line = StampLogLine(amsg);
  std::lock_guard lock(fLock);
  fLogs.push_back(line);
  if (DebugLogEnabled.load()) AppendLogFile(line);
}

void TTSTempLog::GetLogs(std::vector<std::string>& s) {
  std::lock_guard lock(fLock);
  s.insert(s.end(), fLogs.begin(), fLogs.end());
  fLogs.clear();
}

void LogMessage(std::string_view amsg) noexcept {
  if (gLogClosed.load()) return;
  try {
    TempLog->AddToLog(amsg);
    gFileErrorReported.store(false);
  } catch (const std::exception& e) {
    // Only the file's copy is lost; say so once per run of failures, not once per line.
    if (!gFileErrorReported.exchange(true))
      std::fprintf(stderr, "Korvane3: impossibile scrivere il file di debug: %s\n", e.what());
  } catch (...) {
  }
}

void TakeLogLines(std::vector<std::string>& s) {
  if (gLogClosed.load()) return;
  TempLog->GetLogs(s);
}

void ShutdownLog() { gLogClosed.store(true); }
