#pragma once
// The desktop's opener replaced for one test: while this object lives, PATH holds only a folder
// with a fake xdg-open that records its argument and exits with the given code (or no xdg-open at
// all), so no real browser is ever started by a test.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"

class FakeXdgOpen {
 public:
  static constexpr int kMissing = -1;

  explicit FakeXdgOpen(int exitCode) {
    if (const char* p = std::getenv("PATH")) hadPath_ = true, oldPath_ = p;
    if (exitCode != kMissing) {
      const std::string script = (dir_.path() / "xdg-open").string();
      std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << CallsFile() << "'\nexit " << exitCode << "\n";
      chmod(script.c_str(), 0700);
    }
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~FakeXdgOpen() {
    if (hadPath_) setenv("PATH", oldPath_.c_str(), 1);
    else unsetenv("PATH");
  }
  FakeXdgOpen(const FakeXdgOpen&) = delete;
  FakeXdgOpen& operator=(const FakeXdgOpen&) = delete;

  // The argument of each run, in order.
  std::vector<std::string> Calls() const {
    std::vector<std::string> calls;
    std::ifstream in(CallsFile());
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

 private:
  std::string CallsFile() const { return (dir_.path() / "calls.txt").string(); }

  TempDir dir_;
  std::string oldPath_;
  bool hadPath_ = false;
};
