#pragma once
// The error texts of the network and file outputs: the system's reason in Italian, as 8-bit text.
#include <stdexcept>
#include <string>

#include "core/ErrnoText.h"

// `what` + ": " + the reason for the error number `err` (SystemErrorText).
inline std::runtime_error SystemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + SystemErrorText(err));
}
