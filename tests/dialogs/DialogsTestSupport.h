#pragma once
// The dialogs' tests drive modal dialogs through their real exec (WhenModal) and record the
// program's message boxes.
#include <string>
#include <vector>

#include "WhenModal.h"
#include "os/TSOSInterface.h"

namespace dlgtest {

using qttest::WhenModal;

// Records the program's message boxes (8-bit text) instead of showing them.
class MessageRecorder {
 public:
  MessageRecorder() {
    TTS_LinuxInterface::SetDesktopHooks([this](const std::string& m) { messages.push_back(m); }, [] { return false; });
  }
  ~MessageRecorder() { TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr); }
  std::vector<std::string> messages;
};

}  // namespace dlgtest
