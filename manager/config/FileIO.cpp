/*
 * Reads and writes the data folder's files for the configuration store. ReadDataFile turns a
 * missing, non-regular or oversized file into "nothing" and throws only on real I/O errors.
 * WriteFileAtomic opens the parent as a TFolder, writes and syncs a temp file there (WriteTempIn),
 * renames it over the target (ReplaceWithTemp), then syncs the folder. That order leaves either
 * the old file or the complete new one on disk. ParseInteger reads the number lines of the
 * configuration.
 */
#include "config/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/Ansi.h"
#include "core/ErrnoText.h"
#include "log/UTSLog.h"
#include "os/PosixFile.h"

namespace fs = std::filesystem;

namespace cfgio {

bool Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  // ENOTDIR (a path through a regular file, such as "a.cf1/x") counts as absent, like ENOENT.
  return errno != ENOENT && errno != ENOTDIR;
}

void ThrowFileError(const char* what, const std::string& path, int err) {
  throw std::system_error(err, ItalianErrnoCategory(), Utf8ToAnsi(std::string(what) + " \"" + path + "\""));
}

namespace {

// A name for a temp file that nobody can predict.
std::string TempName(const std::string& target) {
  std::string part;
  if (int err = RandomNamePart(part)) ThrowFileError("Impossibile creare il file", target, err);
  return ".korvane-" + part;
}

std::string FolderPath(std::string path) {
  // A bare file name has an empty parent_path, so WriteFileAtomic("x.cf1") opens "./" here.
  if (path.empty()) path = ".";
  if (path.back() != '/') path += '/';
  return path;
}

}  // namespace

std::optional<std::string> ReadDataFile(const std::string& path) {
  std::string out;
  TReadResult result;
  if (int err = ::ReadRegularFile(path, kMaxDataFileBytes, out, result))
    ThrowFileError("Impossibile leggere il file", path, err);
  // Only an open or read error throws above; every other outcome except Ok returns nothing.
  switch (result) {
    case TReadResult::Ok:
      return out;
    case TReadResult::Missing:
      break;
    case TReadResult::NotRegular:
      LogMessage(Utf8ToAnsi("File \"" + path + "\" non letto (non è un file regolare): considerato assente"));
      break;
    case TReadResult::TooLarge:
      LogMessage(Utf8ToAnsi("File \"" + path + "\" non letto (supera 8 MB): considerato assente"));
      break;
  }
  return std::nullopt;
}
static_assert(kMaxDataFileBytes == 8 * 1024 * 1024, "the log line names the limit");

TReadResult ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out) {
  TReadResult result;
  int err = ::ReadRegularFile(path, maxBytes, out, result);
  // Unlike ReadDataFile, a missing file throws here, with ENOENT as its reason.
  if (err == 0 && result == TReadResult::Missing) err = ENOENT;
  if (err != 0) ThrowFileError("Impossibile leggere il file", path, err);
  return result;
}

TFolder::TFolder(const std::string& path) : path_(FolderPath(path)) {
  fd_ = TFd(::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd_.get() < 0) ThrowFileError("Impossibile aprire la cartella", path_, errno);
}

TFolder::TFolder(const TFolder& parent, const std::string& name) : path_(parent.Path() + name + "/") {
  // EEXIST is accepted so that an existing entry is opened; the O_NOFOLLOW and O_DIRECTORY flags
  // below then refuse a link or a non-folder.
  if (::mkdirat(parent.Fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
    ThrowFileError("Impossibile creare la cartella", path_, errno);
  fd_ = TFd(::openat(parent.Fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd_.get() < 0) ThrowFileError("Impossibile aprire la cartella", path_, errno);
}

void TFolder::Sync() const { ::fsync(fd_.get()); }

std::string WriteTempIn(const TFolder& folder, const std::string& target, std::string_view bytes) {
  std::string tmp;
  const auto nextName = [&] { return TempName(target); };
  TFd fd(CreateNewFileAt(folder.Fd(), nextName, 0600, tmp));
  if (fd.get() < 0) {
    // errno is saved before building the message, which may call functions that change it.
    const int err = errno;
    ThrowFileError("Impossibile creare il file", target, err);
  }
  int err = WriteAllFd(fd.get(), bytes);
  // The first error is kept: a failed write skips the fsync and the close.
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (err == 0) err = fd.Close();
  if (err != 0) {
    // On failure the temp file is removed, so no partly written file is left behind.
    fd.Close();
    ::unlinkat(folder.Fd(), tmp.c_str(), 0);
    ThrowFileError("Impossibile scrivere il file", target, err);
  }
  return tmp;
}

int ReplaceWithTemp(const TFolder& folder, const std::string& tmp, const std::string& name) {
  if (::renameat(folder.Fd(), tmp.c_str(), folder.Fd(), name.c_str()) == 0) return 0;
  // The errno of the rename is saved before unlinkat can change it.
  const int e = errno;
  ::unlinkat(folder.Fd(), tmp.c_str(), 0);
  return e;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const fs::path p(path);
  std::optional<TFolder> held;
  try {
    held.emplace(p.parent_path().string());
  } catch (const std::system_error& e) {
    // The error names the file the caller asked for rather than its folder, keeping the folder's
    // errno.
    ThrowFileError("Impossibile creare il file", path, e.code().value());  // the file is what the user named
  }
  const TFolder& folder = *held;
  const std::string name = p.filename().string();
  const std::string tmp = WriteTempIn(folder, path, bytes);
  if (int e = ReplaceWithTemp(folder, tmp, name)) ThrowFileError("Impossibile sostituire il file", path, e);
  // Without this, a crash could undo the rename even though the file's data was synced.
  folder.Sync();
}

void MakeFolder(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ThrowFileError("Impossibile creare la cartella", path, ec.value());
}

std::string TextToFile(std::string_view ansi) { return AnsiToUtf8(ansi); }

std::optional<int64_t> ParseInteger(std::string_view s, int64_t lo, int64_t hi) {
  size_t i = 0;
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // A text of only blanks or a sign has no digits and is not an integer.
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    // Anything after the digits, trailing blanks included, makes the text not an integer.
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    // The cap, 2^33, keeps v far from int64 overflow and still above every 32-bit value.
    // "99999999999" stops here once its running value passes 8589934592.
    if (v > int64_t(1) << 33) return std::nullopt;
  }
  if (neg) v = -v;
  // With hi = UINT32_MAX, "4294967295" is accepted; with INT32_MAX it is not, and the caller falls
  // back.
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace cfgio
