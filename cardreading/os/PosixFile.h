#pragma once
// File descriptors and the few steps on them that the configuration store and the file output
// both take when they write inside a folder held open: an owner that closes, a whole write, and
// a new file under a name nobody can predict; the one bounded read of a file that must never
// wait; and, for a file that other programs share, an append that learns where its bytes went and
// the advisory locks such programs may take. Errors come back as errno values: each caller words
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

// Where an append put its bytes in the file.
struct TAppendedRange {
  off_t begin = -1;        // offset of its first byte; -1: nothing was written
  off_t end = -1;          // offset just past its last byte
  bool inOnePiece = true;  // false: another program's bytes landed between two of its writes
};
// Writes all of `bytes` to `fd`, which was opened with O_APPEND, and notes in `range` where each
// write landed (the kernel puts each write at the end of the file as it then is, and leaves the
// descriptor's offset just past it); 0, or the error number of the write that failed, with
// `range` covering what was written before it.
int AppendAllFd(int fd, std::string_view bytes, TAppendedRange& range);

// Takes the advisory locks that programs sharing a file may take, exclusively and over the whole
// file: the flock() lock and the POSIX record lock (as an open file description lock, so no other
// descriptor of this process drops it). Nobody is bound by them; they keep out only programs that
// take them too. Tries for up to `waitMs` milliseconds without blocking; true when both are held.
// Closing the last descriptor of this open file releases them.
bool TryLockWholeFile(int fd, int waitMs);
void UnlockWholeFile(int fd);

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

// A write past the file size limit (`ulimit -f`, RLIMIT_FSIZE) raises SIGXFSZ, which ends the
// whole program by default, readers and HTTP server included. Ignored, the write fails with
// EFBIG instead and each writer handles it as a full disk. Called once at program start.
void IgnoreFileSizeSignal();
