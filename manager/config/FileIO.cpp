#include "config/FileIO.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "core/Ansi.h"

namespace fs = std::filesystem;

namespace cfgio {

bool Exists(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return true;
  return errno != ENOENT && errno != ENOTDIR;
}

void ThrowFileError(const char* what, const std::string& path, int err) {
  throw std::system_error(err, std::generic_category(), Utf8ToAnsi(std::string(what) + " \"" + path + "\""));
}

std::string ReadWholeFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) ThrowFileError("Impossibile aprire il file", path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      ThrowFileError("Impossibile leggere il file", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

namespace {

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void SyncFolder(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string WriteTempBeside(const std::string& target, std::string_view bytes) {
  std::string dir = fs::path(target).parent_path().string();
  if (dir.empty()) dir = ".";
  std::string tmp = dir + "/.korvane-XXXXXX";
  int fd = ::mkostemp(tmp.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) ThrowFileError("Impossibile creare il file", target, errno);
  if (!WriteAll(fd, bytes) || ::fsync(fd) != 0) {
    int e = errno;
    ::close(fd);
    ::unlink(tmp.c_str());
    ThrowFileError("Impossibile scrivere il file", target, e);
  }
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    ThrowFileError("Impossibile scrivere il file", target, e);
  }
  return tmp;
}

void WriteFileAtomic(const std::string& path, std::string_view bytes) {
  const std::string tmp = WriteTempBeside(path, bytes);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    ThrowFileError("Impossibile sostituire il file", path, e);
  }
  std::string dir = fs::path(path).parent_path().string();
  SyncFolder(dir.empty() ? "." : dir);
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
  if (i == s.size()) return std::nullopt;
  int64_t v = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
    v = v * 10 + (s[i] - '0');
    if (v > int64_t(1) << 33) return std::nullopt;
  }
  if (neg) v = -v;
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace cfgio
