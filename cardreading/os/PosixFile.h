#pragma once
// File descriptors and the few steps on them that the configuration store and the file output
// both take when they write inside a folder held open: an owner that closes, a whole write, and
// a new file under a name nobody can predict; and the one bounded read of a file that must never
// wait. Errors come back as errno values: each caller words its own message.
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

// How a bounded read of a file ended.
enum class TReadResult { Ok, Missing, NotRegular, TooLarge };
// At most `maxBytes` of the regular file at `path` into `out` (a link is followed). Opened
// without waiting and checked on the opened descriptor, so a FIFO or a device is refused at once
// and never read. Missing: nothing at `path` (ENOENT, ENOTDIR). 0 with the result in `result`
// (`out` empty unless Ok), or the error number of a failed open or read.
int ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, TReadResult& result);

// Twelve characters of [A-Za-z0-9] from the kernel's random source (about 71 bits) into `out`;
// 0, or the error number.
int RandomNamePart(std::string& out);

// Creates a new file in the folder `dir` (exclusive, never through a link, with `mode`), under
// the names `nameFor` gives, tried until one is free (at most 16). The descriptor, with the name
// in `name`; -1 with errno set when it can't (EEXIST when every name was taken).
int CreateNewFileAt(int dir, const std::function<std::string()>& nameFor, mode_t mode, std::string& name);
