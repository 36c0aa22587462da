#pragma once
// The smart-card poll runs five times a second per reader, so a fault that lasts (no PC/SC
// service, a library without one of its functions, a reader whose state cannot be read) would
// write the same line at every poll. Each such fault is logged once when it starts, again only
// when it turns into another fault, and once when it ends.
#include <array>
#include <string>

class TChipFaultLog {
 public:
  // The PC/SC service or library failed for reader `index` (0 or 1): "SmartCard: " + message.
  // The line names no reader, so a fault both readers meet is written once.
  void ServiceFailed(int index, const std::string& message);
  // The service answered reader `index`. Once neither reader is left with a service fault,
  // kServiceBack is logged.
  void ServiceAnswered(int index);
  // Reader `index`'s state could not be read: `name` + " ERROR: " + message.
  void ReaderFailed(int index, const std::string& name, const std::string& message);
  // Reader `index`'s state was read: name + kReaderBack, when its fault had been logged.
  void ReaderAnswered(int index, const std::string& name);
  // A new reader object in slot `index` starts with no fault known, as it does with its own
  // "Nessun lettore presente".
  void Forget(int index);

  static constexpr const char* kServiceBack = "SmartCard: PC/SC di nuovo disponibile";
  static constexpr const char* kReaderBack = " lettore di nuovo disponibile";

 private:
  // The line logged for the fault still going on; empty while there is none.
  std::array<std::string, 2> service;
  std::array<std::string, 2> reader;
};
