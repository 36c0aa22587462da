#pragma once
// The error texts of the network and file outputs: the system's reason as 8-bit text.
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/Ansi.h"

inline std::string SystemErrorText(int err) { return Utf8ToAnsi(std::system_category().message(err)); }

// `what` + ": " + the system's reason for `err`.
inline std::runtime_error SystemError(const std::string& what, int err) {
  return std::runtime_error(what + ": " + SystemErrorText(err));
}
