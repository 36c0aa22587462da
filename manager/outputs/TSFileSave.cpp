#include "outputs/TSFileSave.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <utility>

#include "core/Ansi.h"
#include "log/UTSLog.h"
#include "os/PosixFile.h"
#include "outputs/OutputErrors.h"

namespace fs = std::filesystem;

namespace {

constexpr size_t kNameMax = 255;  // bytes of one name in a folder

std::function<std::string()>& TempPartOverride() {
  static std::function<std::string()> part;
  return part;
}

// Twelve characters from 62, drawn from the kernel's random source: about 71 bits.
std::string UniquePart() {
  if (TempPartOverride()) return TempPartOverride()();
  std::string part;
  if (int err = RandomNamePart(part)) throw SystemError("nome del file temporaneo non generato", err);
  return part;
}

// The temporary file in `dir`: removed when this goes, unless kept.
class TTempFileGuard {
 public:
  TTempFileGuard(int dir, std::string name) : dir_(dir), name_(std::move(name)) {}
  ~TTempFileGuard() {
    if (!kept_) ::unlinkat(dir_, name_.c_str(), 0);
  }
  TTempFileGuard(const TTempFileGuard&) = delete;
  TTempFileGuard& operator=(const TTempFileGuard&) = delete;
  void Keep() { kept_ = true; }

 private:
  int dir_;
  std::string name_;
  bool kept_ = false;
};

// A path for messages: UTF-8 on disk, 8-bit in the log.
std::string Shown(const std::string& path) { return Utf8ToAnsi(path); }

std::runtime_error LinkRefused(const std::string& path) {
  return std::runtime_error("collegamento simbolico non ammesso: " + Shown(path));
}

bool IsSymlink(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

void WriteAll(int fd, const std::string& data, const std::string& path) {
  if (int err = WriteAllFd(fd, data)) throw SystemError("scrittura di " + Shown(path) + " non riuscita", err);
}

// Adds `data` at the end of the open file, whose length was `oldSize`: the card is there whole or
// not at all. On a failure (a full disk, a deferred write error) the file is cut back to
// `oldSize`, so that the next card does not follow a fragment, and the message says so.
void AppendData(int fd, off_t oldSize, const std::string& data, const std::string& path) {
  int err = WriteAllFd(fd, data);
  // A write may be taken and fail later on its way to the disk: learn it while the card can
  // still be taken back. Once synced, the card is in the file whole.
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  if (err == 0) return;
  std::string outcome;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size <= oldSize) {
    outcome = "il file è rimasto com'era prima di questa lettura";
  } else if (::ftruncate(fd, oldSize) == 0) {
    outcome = "il file è stato riportato com'era prima di questa lettura (" + std::to_string(oldSize) + " byte)";
  } else {
    const int cutErr = errno;
    outcome = "il file non è stato riportato com'era prima di questa lettura (" + SystemErrorText(cutErr) +
              ") e ne contiene una parte";
  }
  throw std::runtime_error("scrittura di " + Shown(path) + " non riuscita: " + SystemErrorText(err) + "; " +
                           Utf8ToAnsi(outcome));
}

// The subfolder `name` of `dir`, created when missing; a symbolic link there is refused.
int OpenSubfolder(int dir, const std::string& name, const std::string& path) {
  if (::mkdirat(dir, name.c_str(), 0777) != 0 && errno != EEXIST)
    throw SystemError("impossibile creare la cartella " + Shown(path), errno);
  int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    if (IsSymlink(dir, name)) throw LinkRefused(path);
    throw SystemError("impossibile aprire la cartella " + Shown(path), err);
  }
  return fd;
}

}  // namespace

TThreadTSFileSaveClient::TThreadTSFileSaveClient(std::string aFolder, std::string aFileName, std::string adatatowrite,
                                                 bool aappend, uint64_t AHandle)
    : fFolder(std::move(aFolder)),
      fFileName(std::move(aFileName)),
      fWhandle(AHandle),
      fdataTowrite(std::move(adatatowrite)),
      fappend(aappend) {}

std::string TThreadTSFileSaveClient::TempFileName(const std::string& name, const std::string& uniquePart) {
  fs::path p(name);
  std::string stem = p.stem().string();
  std::string tail = "." + uniquePart + (AnsiSameText(p.extension().string(), ".dvx") ? ".dv1" : ".dvx");
  // A long target name would make the temporary one too long for the folder: its stem is cut.
  if (stem.size() + tail.size() > kNameMax) stem.resize(tail.size() < kNameMax ? kNameMax - tail.size() : 0);
  return stem + tail;
}

void TThreadTSFileSaveClient::Execute() {
  if (fdataTowrite.empty()) return;
  try {
    WriteData();
  } catch (const std::exception& e) {
    LogMessage(std::string(ErrorPrefix()) + e.what());
  }
}

void TThreadTSFileSaveClient::WriteData() {
  std::vector<std::string> parts;
  std::string error;
  if (!SplitOutputFileName(fFileName, parts, error)) throw std::runtime_error(error);
  if (fFolder.empty()) throw std::runtime_error("impossibile creare la cartella di " + Shown(fFileName));

  // The output folder is the user's own choice: it may be reached through links.
  std::error_code ec;
  fs::create_directories(fFolder, ec);
  if (ec) throw SystemError("impossibile creare la cartella " + Shown(fFolder), ec.value());
  std::string path = fFolder;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  TFd dir(::open(fFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) throw SystemError("impossibile aprire la cartella " + Shown(fFolder), errno);

  // Below it, each step is opened from the one before without following a link.
  const std::string leaf = parts.back();
  parts.pop_back();
  for (const std::string& part : parts) {
    path += "/" + part;
    dir = TFd(OpenSubfolder(dir.get(), part, path));
  }
  path += "/" + leaf;

  if (fappend) {
    int raw = ::openat(dir.get(), leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    int err = errno;
    if (raw >= 0) {
      TFd fd(raw);
      struct stat st {};
      // A FIFO or a device must not hold the file output up or take the card.
      if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        throw std::runtime_error(Shown(path) + Utf8ToAnsi(" non è un file ordinario"));
      AppendData(fd.get(), st.st_size, fdataTowrite, path);
      return;
    }
    if (IsSymlink(dir.get(), leaf)) throw LinkRefused(path);
    if (err != ENOENT) throw SystemError("impossibile aprire " + Shown(path), err);
  }

  // A new file that nobody can have prepared: exclusive, under a name nobody can predict.
  std::string temp;
  const auto nextName = [&] { return TempFileName(leaf, UniquePart()); };
  TFd fd(CreateNewFileAt(dir.get(), nextName, 0644, temp));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == EEXIST) throw std::runtime_error("impossibile creare un file temporaneo accanto a " + Shown(path));
    throw SystemError("impossibile creare " + Shown(temp) + " accanto a " + Shown(path), err);
  }
  TTempFileGuard guard(dir.get(), temp);
  WriteAll(fd.get(), fdataTowrite, temp);
  if (int err = fd.Close()) throw SystemError("scrittura di " + Shown(temp) + " non riuscita", err);
  // rename replaces the old file in one step: there is never a moment without it.
  if (::renameat(dir.get(), temp.c_str(), dir.get(), leaf.c_str()) != 0)
    throw SystemError("impossibile rinominare " + Shown(temp) + " in " + Shown(path), errno);
  guard.Keep();
}

bool SplitOutputFileName(const std::string& name, std::vector<std::string>& parts, std::string& error) {
  parts.clear();
  error.clear();
  if (name.find('\0') != std::string::npos) {
    error = "nome file non valido (contiene un carattere nullo)";
    return false;
  }
  if (name.empty()) {
    error = "nome file vuoto";
    return false;
  }
  if (name.front() == '/') {
    error = "nome file non valido (percorso assoluto): " + Shown(name);
    return false;
  }
  size_t start = 0;
  for (;;) {
    size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part == "..") {
      error = "nome file non valido (esce dalla cartella di destinazione): " + Shown(name);
      parts.clear();
      return false;
    }
    if (slash == std::string::npos) {
      if (part.empty() || part == ".") {
        error = "nome file non valido: " + Shown(name);
        parts.clear();
        return false;
      }
      parts.push_back(part);
      return true;
    }
    if (!part.empty() && part != ".") parts.push_back(part);
    start = slash + 1;
  }
}

void SetTempNamePartForTests(std::function<std::string()> part) { TempPartOverride() = std::move(part); }
