#pragma once
// File helpers of the configuration store: whole-file reads, atomic private writes, and the
// text encoding of our files (UTF-8 on disk, 8-bit in memory).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "os/PosixFile.h"

namespace cfgio {

// True when something exists at `path` (a file or a folder; a link counts by its target); false
// only for "no such file". Other failures (no permission on the folder) count as existing, so
// that the read which follows reports them.
bool Exists(const std::string& path);
// The largest file of the data folder that is read: a backup holds them all, so none is larger.
inline constexpr size_t kMaxDataFileBytes = 8 * 1024 * 1024;
// A file of the data folder, opened without waiting. Nothing, as for a missing file, when nothing
// is at `path` or when it is not a regular file of at most kMaxDataFileBytes (a FIFO, a device, a
// folder, a huge file: those are logged). Throws std::system_error when it cannot be opened or
// read.
std::optional<std::string> ReadDataFile(const std::string& path);
// At most `maxBytes` of a regular file into `out`, as ::ReadRegularFile reads it. Throws
// std::system_error when the file is missing or cannot be opened or read.
TReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out);

// A folder held open: files made and replaced through it stay in it whatever happens to its
// path meanwhile, and no link below it is followed.
class TFolder {
 public:
  // The folder at `path`; links in `path` itself are followed (the caller chose it).
  explicit TFolder(const std::string& path);
  // The folder `name` inside `parent`, made when missing. A link, or anything else that is not
  // a folder, throws std::system_error with ELOOP or ENOTDIR.
  TFolder(const TFolder& parent, const std::string& name);
  TFolder(TFolder&&) noexcept = default;
  TFolder& operator=(TFolder&&) = delete;
  int Fd() const { return fd_.get(); }
  const std::string& Path() const { return path_; }  // ends with '/'
  void Sync() const;                                 // makes its renames durable

 private:
  TFd fd_;
  std::string path_;
};

// Writes `bytes` to a new temp file (mode 0600, synced) in `folder`, under a name nobody can
// predict, and returns that name; the caller renames it into place (ReplaceWithTemp) or
// removes it. `target` names the file in messages. Throws std::system_error.
std::string WriteTempIn(const TFolder& folder, const std::string& target, std::string_view bytes);
// Renames the temp file over `name` (a link there is replaced, not followed); 0, or the errno
// of the failure, after which the temp file is gone.
int ReplaceWithTemp(const TFolder& folder, const std::string& tmp, const std::string& name);
// Replaces `path` with `bytes`: temp file (mode 0600) in the same folder, synced, renamed over.
// The folder must exist. Throws std::system_error; the old file then stays as it was.
void WriteFileAtomic(const std::string& path, std::string_view bytes);
// Creates the folder and any missing parent; throws std::system_error on failure.
void MakeFolder(const std::string& path);
// A std::system_error naming `path`, its message 8-bit Italian text, the reason included
// (ItalianErrnoCategory).
[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err);

// 8-bit text to the bytes of a file (UTF-8).
std::string TextToFile(std::string_view ansi);

// A decimal integer as the run-time library reads one: blanks before it, an optional sign,
// digits to the end. Values outside [lo, hi] are not integers.
std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi);

}  // namespace cfgio
