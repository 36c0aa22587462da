#include "outputs/TSFileSave.h"

#include <fcntl.h>
#include <stdio.h>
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

TFileSaveTestHooks& TestHooks() {
  static TFileSaveTestHooks hooks;
  return hooks;
}

// How long a failed append waits for another program's lock before it leaves the file alone.
constexpr int kLockWaitMs = 1000;

// A path for messages: UTF-8 on disk, 8-bit in the log.
std::string Shown(const std::string& path) { return Utf8ToAnsi(path); }
// An accented text of ours, for the log.
std::string A(const char* utf8) { return Utf8ToAnsi(utf8); }

std::runtime_error LinkRefused(const std::string& path) {
  return std::runtime_error("collegamento simbolico non ammesso: " + Shown(path));
}

std::runtime_error NotPlainFile(const std::string& path, mode_t mode) {
  const char* kind = S_ISDIR(mode)                    ? "una cartella"
                     : S_ISFIFO(mode)                 ? "una FIFO"
                     : S_ISCHR(mode) || S_ISBLK(mode) ? "un dispositivo"
                     : S_ISSOCK(mode)                 ? "un socket"
                                                      : "un oggetto speciale";
  return std::runtime_error(Shown(path) + A(" non è un file ordinario (è ") + kind + ")");
}

bool IsSymlink(int dir, const std::string& name) {
  struct stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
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

// What stands at the target's name: true a plain file, false nothing. Anything else (a symbolic
// link, a FIFO, a folder, a device, a socket) is refused in both modes and left as it is.
bool PlainFileThere(int dir, const std::string& leaf, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return false;
    throw SystemError("impossibile esaminare " + Shown(path), errno);
  }
  if (S_ISLNK(st.st_mode)) throw LinkRefused(path);
  if (!S_ISREG(st.st_mode)) throw NotPlainFile(path, st.st_mode);
  return true;
}

std::string Offsets(const TAppendedRange& range) {
  return " (byte da " + std::to_string(range.begin) + " a " + std::to_string(range.end) + ")";
}

// Takes a failed append's bytes back out of the file when that touches nobody else's: only while
// the file still ends exactly where they end, so the cut never takes another program's bytes and
// never makes the file longer. Says, for the log line, what became of the file.
std::string TakeBack(int fd, const TAppendedRange& range) {
  if (range.begin < 0) return A("il file è rimasto com'era prima di questa lettura");
  if (!range.inOnePiece)
    return A(
        "un altro programma ha scritto nel file in mezzo a questa lettura, quindi il file non è stato "
        "accorciato e ne contiene delle parti");
  // Programs that lock the file (flock or a record lock) are kept out while we look and cut;
  // the others take no lock and we take nothing from them.
  if (!TryLockWholeFile(fd, kLockWaitMs))
    return A("il file è bloccato da un altro programma, quindi non è stato accorciato e contiene una parte di "
             "questa lettura") +
           Offsets(range);
  struct Unlock {
    int fd;
    ~Unlock() { UnlockWholeFile(fd); }
  } unlock{fd};
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const std::string why = SystemErrorText(errno);
    return A("il file non è stato accorciato (") + why + A(") e contiene una parte di questa lettura") + Offsets(range);
  }
  if (st.st_size > range.end)
    return A("un altro programma ha scritto nel file dopo questa lettura, quindi il file non è stato accorciato e "
             "ne contiene una parte") +
           Offsets(range);
  if (st.st_size < range.end)
    return A("un altro programma ha accorciato il file durante la scrittura, quindi il file non è stato toccato");
  // The file ends where this card ends: cutting it off takes nothing else. Linux has no "cut
  // only while the length is still this", so a program that takes no lock could still add to or
  // empty the file in the instant between the look above and the cut below.
  if (::ftruncate(fd, range.begin) != 0) {
    const std::string why = SystemErrorText(errno);
    return A("il file non è stato riportato com'era prima di questa lettura (") + why + A(") e ne contiene una parte") +
           Offsets(range);
  }
  return A("il file è stato riportato com'era prima di questa lettura (") + std::to_string(range.begin) + " byte)";
}

std::runtime_error AppendFailed(const std::string& path, int err, const std::string& outcome) {
  return std::runtime_error("scrittura di " + Shown(path) + " non riuscita: " + SystemErrorText(err) + "; " + outcome);
}

// Adds `data` at the end of the open file (opened with O_APPEND): the card is there whole, or
// its bytes are taken back out where that touches nobody else's (TakeBack).
void AppendData(int fd, const std::string& data, const std::string& path) {
  // The card's room is taken first, past the end, where the file system can: a full disk or a
  // spent quota then refuses the card before any of it is written, and nothing needs taking
  // back. A file system that cannot, or another error, leaves it to the write.
  struct stat st {};
  if (::fstat(fd, &st) == 0 && ::fallocate(fd, FALLOC_FL_KEEP_SIZE, st.st_size, static_cast<off_t>(data.size())) != 0) {
    const int err = errno;
    if (err == ENOSPC || err == EDQUOT)
      throw AppendFailed(path, err, A("il file è rimasto com'era prima di questa lettura"));
  }
  TAppendedRange range;
  int err = AppendAllFd(fd, data, range);
  // A write may be taken and fail later on its way to the disk: learn it while the card can
  // still be taken back. Once synced, the card is in the file whole.
  if (err == 0 && ::fdatasync(fd) != 0) err = errno;
  if (err == 0) return;
  if (TestHooks().afterFailedAppend) TestHooks().afterFailedAppend();
  throw AppendFailed(path, err, TakeBack(fd, range));
}

// Appending: adds the card at the end of the plain file at the target's name; false when there
// is nothing there yet.
bool AppendIfPresent(int dir, const std::string& leaf, const std::string& path, const std::string& data) {
  // Looked at first, so a device or a FIFO is never even opened.
  if (!PlainFileThere(dir, leaf, path)) return false;
  // Opened without following a link and without waiting, and looked at again once open: the
  // name may have changed hands in between.
  int raw = ::openat(dir, leaf.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (raw < 0) {
    const int err = errno;
    if (err == ENOENT) return false;
    PlainFileThere(dir, leaf, path);
    throw SystemError("impossibile aprire " + Shown(path), err);
  }
  TFd fd(raw);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw SystemError("impossibile aprire " + Shown(path), errno);
  if (!S_ISREG(st.st_mode)) throw NotPlainFile(path, st.st_mode);
  AppendData(fd.get(), data, path);
  return true;
}

// Gives the written temporary file the target's name without replacing anything: false when
// the name has been taken since (by another program appending to the same file).
bool RenameIfFree(int dir, const std::string& temp, const std::string& leaf, const std::string& path) {
  if (::renameat2(dir, temp.c_str(), dir, leaf.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno == EEXIST) return false;
  if (errno != EINVAL && errno != ENOSYS) throw SystemError("impossibile creare " + Shown(path), errno);
  // A file system without it: a hard link is refused as atomically when the name is taken.
  if (::linkat(dir, temp.c_str(), dir, leaf.c_str(), 0) == 0) {
    ::unlinkat(dir, temp.c_str(), 0);
    return true;
  }
  if (errno == EEXIST) return false;
  if (PlainFileThere(dir, leaf, path)) return false;
  if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0)
    throw SystemError("impossibile creare " + Shown(path), errno);
  return true;
}

// A new file in the folder under the target's name, written in full and synced before it takes
// the name, and the folder synced after: a power cut leaves the old file or the new one, never an
// empty one. `onlyIfNew` (appending to a target not there yet): false when another program made
// the target meanwhile. Every message names the target, never the temporary file.
bool WriteNewFile(int dir, const std::string& leaf, const std::string& path, const std::string& data, bool onlyIfNew) {
  // Only a plain file is replaced: a link, a FIFO, a folder or a device is left as it is.
  if (!onlyIfNew) PlainFileThere(dir, leaf, path);

  // A new file that nobody can have prepared: exclusive, under a name nobody can predict.
  std::string temp;
  const auto nextName = [&] { return TThreadTSFileSaveClient::TempFileName(leaf, UniquePart()); };
  TFd fd(CreateNewFileAt(dir, nextName, 0644, temp));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == EEXIST) throw std::runtime_error("impossibile creare un file temporaneo accanto a " + Shown(path));
    throw SystemError("impossibile creare un file temporaneo accanto a " + Shown(path), err);
  }
  TTempFileGuard guard(dir, temp);
  int err = WriteAllFd(fd.get(), data);
  if (err == 0 && ::fsync(fd.get()) != 0) err = errno;
  if (int closeErr = fd.Close(); err == 0) err = closeErr;
  if (err != 0) throw SystemError("scrittura di " + Shown(path) + " non riuscita", err);

  if (TestHooks().beforeRename) TestHooks().beforeRename();
  if (onlyIfNew) {
    if (!RenameIfFree(dir, temp, leaf, path)) return false;
  } else {
    // Looked at again just before: what stands there may have changed while the card was written.
    PlainFileThere(dir, leaf, path);
    // rename replaces the old file in one step: there is never a moment without it.
    if (::renameat(dir, temp.c_str(), dir, leaf.c_str()) != 0)
      throw SystemError("impossibile sostituire " + Shown(path), errno);
  }
  guard.Keep();
  // The new name is kept on the disk only once the folder is. A file system that cannot sync a
  // folder says EINVAL: it keeps its names some other way.
  if (::fsync(dir) != 0 && errno != EINVAL)
    throw SystemError(Shown(path) + A(" è stato scritto, ma la cartella non è stata salvata sul disco"), errno);
  return true;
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

  // Appending to a target that is not there yet makes it as replacing does, unless another
  // program makes it first: then the card goes at its end.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (fappend && AppendIfPresent(dir.get(), leaf, path, fdataTowrite)) return;
    if (WriteNewFile(dir.get(), leaf, path, fdataTowrite, fappend)) return;
  }
  throw std::runtime_error("scrittura di " + Shown(path) +
                           A(" non riuscita: un altro programma lo crea e lo cancella di continuo"));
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

void SetFileSaveHooksForTests(TFileSaveTestHooks hooks) { TestHooks() = std::move(hooks); }
