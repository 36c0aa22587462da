#pragma once
// The program's own failures. Messages are 8-bit (Windows-1252) text shown to the user.
#include <stdexcept>
#include <string>

// Shown in a box but not written to the event log (bad settings, a bad backup file).
class EDontLogException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PC/SC and card-protocol failures.
class ESmartCardException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
