#pragma once
// The event log: stamped one-line messages from any thread, held until the management window
// takes them; with the debug option each line is also appended to a daily file.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Exceptions.h"

class TTSTempLog {
 public:
  // Stamps `amsg` (CR -> blank, LF dropped) and stores it; with the debug option also appends
  // it to the daily file, and then a file that can't be written throws after the line is stored.
  void AddToLog(std::string_view amsg);
  // Appends every pending line to `s`, in logged order, and empties the pending list.
  void GetLogs(std::vector<std::string>& s);

 private:
  std::mutex fLock;
  std::vector<std::string> fLogs;
};

// The one log. It lives until the process ends: sender threads that outlive the windows may
// still log while the program closes.
extern TTSTempLog* const TempLog;

// While true, every line is also appended to the daily debug file. Set from the configuration.
extern std::atomic<bool> DebugLogEnabled;

// Adds one line from any thread. Never throws: a debug file that can't be written loses only
// its copy of the line (reported once on the standard error). Does nothing after ShutdownLog.
void LogMessage(std::string_view amsg) noexcept;
// Moves the pending lines to the end of `s` (which is not cleared first).
void TakeLogLines(std::vector<std::string>& s);
// The end of the program: from now on LogMessage and TakeLogLines do nothing.
void ShutdownLog();

// Data folder + "debuglog" + yyyymmdd + ".txt" for the current date.
std::string LogFileName();
// Appends one stamped line (8-bit) to the debug file as UTF-8, creating it readable by its owner
// only; throws std::system_error when the file can't be opened or written.
void AppendLogFile(const std::string& line);
// The stamped line for `amsg` as the log stores it.
std::string StampLogLine(std::string_view amsg);
