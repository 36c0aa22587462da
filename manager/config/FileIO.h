#pragma once
// File helpers of the configuration store: whole-file reads, atomic private writes, and the
// text encoding of our files (UTF-8 on disk, 8-bit in memory).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cfgio {

// True when something exists at `path` (a file or a folder; a link counts by its target); false
// only for "no such file". Other failures (no permission on the folder) count as existing, so
// that the read which follows reports them.
bool Exists(const std::string& path);
// The whole file; throws std::system_error ("Impossibile leggere il file ...") on failure.
std::string ReadWholeFile(const std::string& path);
// Replaces `path` with `bytes`: temp file (mode 0600) in the same folder, synced, renamed over.
// The folder must exist. Throws std::system_error; the old file then stays as it was.
void WriteFileAtomic(const std::string& path, std::string_view bytes);
// Writes `bytes` to a new temp file (mode 0600, synced) in the folder of `target` and returns its
// path; the caller renames it into place or removes it. Throws std::system_error.
std::string WriteTempBeside(const std::string& target, std::string_view bytes);
// Creates the folder and any missing parent; throws std::system_error on failure.
void MakeFolder(const std::string& path);
// A std::system_error with an 8-bit Italian message naming `path`.
[[noreturn]] void ThrowFileError(const char* what, const std::string& path, int err);

// 8-bit text to the bytes of a file (UTF-8).
std::string TextToFile(std::string_view ansi);

// A decimal integer as the run-time library reads one: blanks before it, an optional sign,
// digits to the end. Values outside [lo, hi] are not integers.
std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi);

}  // namespace cfgio
