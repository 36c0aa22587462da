#pragma once
// The program's own failures. Messages are 8-bit (Windows-1252) text shown to the user.
#include <cstdint>
#include <stdexcept>
#include <string>

// Shown in a box but not written to the event log (bad settings, a bad backup file).
class EDontLogException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// PC/SC and card-protocol failures. A failed PC/SC call carries its result code, so callers
// decide on the code, never on the message's text.
class ESmartCardException : public std::runtime_error {
 public:
  // A failure that is not a PC/SC result: a card's status word, a short reply, a missing library.
  explicit ESmartCardException(const std::string& message) : std::runtime_error(message) {}
  // A PC/SC call that returned `code`.
  ESmartCardException(const std::string& message, std::uint32_t code) : std::runtime_error(message), code_(code) {}

  // The PC/SC result code; 0 when the failure is not a PC/SC call's.
  std::uint32_t Code() const noexcept { return code_; }

 private:
  std::uint32_t code_ = 0;
};
