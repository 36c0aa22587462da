#pragma once
// The event log: stamped one-line messages from any thread, held until the management window
// takes them; with the debug option each line is also appended to a daily file.
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"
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

// The one log, made while the program's static objects are initialised. It lives until the
// process ends: sender threads that outlive the windows may still log while the program closes.
extern TTSTempLog* const TempLog;

// While true, every line is also appended to the daily debug file. Set from the configuration.
extern std::atomic<bool> DebugLogEnabled;

// Adds one line from any thread. Never throws: a debug file that can't be written loses only
// its copy of the line (reported once on the standard error). Does nothing before the log is
// made (a static object's constructor) and after ShutdownLog.
void LogMessage(std::string_view amsg) noexcept;
// Moves the pending lines to the end of `s` (which is not cleared first); nothing before the log
// is made and after ShutdownLog.
void TakeLogLines(std::vector<std::string>& s);
// The end of the program: from now on LogMessage and TakeLogLines do nothing.
void ShutdownLog();

// Data folder + "debuglog" + yyyymmdd + ".txt" for the current date, or for `when`.
std::string LogFileName();
std::string LogFileName(const TDateTime& when);
// Appends one stamped line (8-bit) to the debug file of the current date (or of `when`, the
// moment the line was stamped) as UTF-8, creating it readable by its owner only; throws
// std::system_error (in Italian) when the file can't be opened or written, after taking back
// the part of the line a failed write left.
void AppendLogFile(const std::string& line);
void AppendLogFile(const std::string& line, const TDateTime& when);
// The stamped line for `amsg` as the log stores it, stamped now or at `when`.
std::string StampLogLine(std::string_view amsg);
std::string StampLogLine(std::string_view amsg, const TDateTime& when);
