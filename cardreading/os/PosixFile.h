#pragma once
// File descriptors and the few steps on them that the configuration store and the file output
// both take when they write inside a folder held open: an owner that closes, a whole write, and
// a new file under a name nobody can predict. Errors come back as errno values: each caller words
// its own message.
#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

// An open file descriptor, closed when it goes.
class TFd {
 public:
  explicit TFd(int fd = -1) : fd_(fd) {}
  ~TFd() { Close(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  TFd(TFd&& o) noexcept;
  TFd& operator=(TFd&& o) noexcept;
  int get() const { return fd_; }
  // Closes now; 0, or the close's error number.
  int Close();

 private:
  int fd_;
};

// Writes all of `bytes` to `fd`; 0, or the error number.
int WriteAllFd(int fd, std::string_view bytes);

// Twelve characters of [A-Za-z0-9] from the kernel's random source (about 71 bits) into `out`;
// 0, or the error number.
int RandomNamePart(std::string& out);

// Creates a new file in the folder `dir` (exclusive, never through a link, with `mode`), under
// the names `nameFor` gives, tried until one is free (at most 16). The descriptor, with the name
// in `name`; -1 with errno set when it can't (EEXIST when every name was taken).
int CreateNewFileAt(int dir, const std::function<std::string()>& nameFor, mode_t mode, std::string& name);
