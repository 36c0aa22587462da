#include "os/PosixFile.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <thread>
#include <utility>

TFd::TFd(TFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

TFd& TFd::operator=(TFd&& o) noexcept {
  if (this != &o) {
    Close();
    fd_ = std::exchange(o.fd_, -1);
  }
  return *this;
}

int TFd::Close() {
  int fd = std::exchange(fd_, -1);
  return fd >= 0 && ::close(fd) != 0 ? errno : 0;
}

int WriteAllFd(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

int AppendAllFd(int fd, std::string_view bytes, TAppendedRange& range) {
  range = TAppendedRange{};
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // a file that takes nothing and says no error: never wait on it
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    if (end < 0) return errno;
    const off_t begin = end - static_cast<off_t>(n);
    if (range.begin < 0) {
      range.begin = begin;
    } else if (begin != range.end) {
      range.inOnePiece = false;
    }
    range.end = end;
    done += static_cast<size_t>(n);
  }
  return 0;
}

namespace {

// One try at each lock: 0 taken, or the error number. A lock the file system does not offer
// (ENOLCK, EINVAL, EOPNOTSUPP) can be held by nobody, so it counts as taken.
int TryRecordLock(int fd) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // from the start to the end, whatever the end becomes
  if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return 0;
  return errno == EAGAIN || errno == EACCES || errno == EINTR ? EAGAIN : 0;
}

int TryFlock(int fd) {
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
  return errno == EWOULDBLOCK || errno == EINTR ? EAGAIN : 0;
}

}  // namespace

bool TryLockWholeFile(int fd, int waitMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    // Never wait on one lock while holding the other: a program that takes them in the other
    // order must not be able to hold us both up.
    if (TryFlock(fd) == 0) {
      if (TryRecordLock(fd) == 0) return true;
      ::flock(fd, LOCK_UN);
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void UnlockWholeFile(int fd) {
  struct flock lock {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  ::fcntl(fd, F_OFD_SETLK, &lock);
  ::flock(fd, LOCK_UN);
}

int ReadRegularFile(const std::string& path, size_t maxBytes, std::string& out, TReadResult& result) {
  out.clear();
  result = TReadResult::Ok;
  const TFd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (f.get() < 0) {
    if (errno != ENOENT && errno != ENOTDIR) return errno;
    result = TReadResult::Missing;
    return 0;
  }
  struct stat st;
  if (::fstat(f.get(), &st) != 0) return errno;
  if (!S_ISREG(st.st_mode)) {
    result = TReadResult::NotRegular;
    return 0;
  }
  if (static_cast<uint64_t>(st.st_size) > maxBytes) {
    result = TReadResult::TooLarge;
    return 0;
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      out.clear();
      return errno;
    }
    if (n == 0) return 0;
    // A file that grew past the limit since fstat is refused too.
    if (static_cast<size_t>(n) > maxBytes - out.size()) {
      out.clear();
      result = TReadResult::TooLarge;
      return 0;
    }
    out.append(buf, static_cast<size_t>(n));
  }
}

int RandomNamePart(std::string& out) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[12];
  size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    got += static_cast<size_t>(n);
  }
  out.clear();
  for (unsigned char b : bytes) out.push_back(kAlphabet[b % (sizeof kAlphabet - 1)]);
  return 0;
}

int CreateNewFileAt(int dir, const std::function<std::string()>& nameFor, mode_t mode, std::string& name) {
  for (int attempt = 0; attempt < 16; ++attempt) {
    name = nameFor();
    int fd = ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

void IgnoreFileSizeSignal() { ::signal(SIGXFSZ, SIG_IGN); }
