/*
 * Calls TakeLogLines, then cuts the fixed 20-character stamp from each line long enough to have
 * one.
 */
#include "LogLines.h"

#include "log/UTSLog.h"

std::vector<std::string> TakeLogMessages() {
  // "dd/mm/yyyy hh:nn:ss " before each message
  constexpr size_t kStamp = 20;
  std::vector<std::string> lines;
  TakeLogLines(lines);
  for (auto& l : lines)
    if (l.size() >= kStamp) l = l.substr(kStamp);
  return lines;
}
