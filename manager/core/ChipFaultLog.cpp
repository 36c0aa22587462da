/*
 * Keeps, for each of the two reader slots, the line last logged for an ongoing service fault and
 * for an ongoing reader fault. A line is written only when that stored line changes, or when the
 * fault clears. Forget empties both slots and writes nothing.
 */
#include "core/ChipFaultLog.h"

#include "log/UTSLog.h"

void TChipFaultLog::ServiceFailed(int index, const std::string& message) {
  const std::string line = "SmartCard: " + message;
  if (service[index] == line) return;
  service[index] = line;
  // When the other slot already logged this same line, it is not written again, so a shared
  // service fault appears once.
  if (service[1 - index] != line) LogMessage(line);
}

void TChipFaultLog::ServiceAnswered(int index) {
  if (service[index].empty()) return;
  service[index].clear();
  if (service[1 - index].empty()) LogMessage(kServiceBack);
}

void TChipFaultLog::ReaderFailed(int index, const std::string& name, const std::string& message) {
  const std::string line = name + " ERROR: " + message;
  if (reader[index] == line) return;
  reader[index] = line;
  LogMessage(line);
}

void TChipFaultLog::ReaderAnswered(int index, const std::string& name) {
  if (reader[index].empty()) return;
  reader[index].clear();
  LogMessage(name + kReaderBack);
}

void TChipFaultLog::Forget(int index) {
  service[index].clear();
  reader[index].clear();
}
