// Another program sharing the output file, for the file output's tests. It appends numbered lines
// ("ALTRO 000042\n") to the file and, after every fiftieth line, reads the file, adds what it read to
// a second file and empties the first, as a program that collects and clears a shared log does.
// With "lock" it takes an advisory lock around each step (flock() while appending, a POSIX record
// lock while emptying: the two kinds programs use); with "nolock" it takes none.
// On a full disk it empties the file and writes the same line again.
// It stops when its standard input closes, then prints how many lines it appended.
// Arguments: the shared file, the file for what it read, lock|nolock.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool StdinClosed() {
  pollfd p{STDIN_FILENO, POLLIN, 0};
  if (::poll(&p, 1, 0) <= 0) return false;
  char c;
  return ::read(STDIN_FILENO, &c, 1) <= 0;
}

// Reads the whole shared file, adds it to `kept` and empties the shared file.
bool Collect(const char* shared, int kept, bool lock) {
  int fd = ::open(shared, O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (lock && ::lockf(fd, F_LOCK, 0) != 0) return false;
  std::string all;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) all.append(buf, static_cast<size_t>(n));
  bool ok = n == 0 && WriteAll(kept, all) && ::ftruncate(fd, 0) == 0;
  ::close(fd);  // also lets the lock go
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const char* shared = argv[1];
  const bool lock = std::strcmp(argv[3], "lock") == 0;
  int kept = ::open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  int fd = ::open(shared, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (kept < 0 || fd < 0) return 3;
  long lines = 0;
  while (!StdinClosed()) {
    char line[32];
    std::snprintf(line, sizeof line, "ALTRO %06ld\n", lines);
    if (lock && ::flock(fd, LOCK_EX) != 0) return 4;
    const bool written = WriteAll(fd, line);
    const int err = errno;
    if (lock) ::flock(fd, LOCK_UN);
    if (written) {
      ++lines;
    } else if (err != ENOSPC) {
      return 5;
    }  // a full disk: the same line again next time (a part of it may stay, as with any writer)
    if ((!written || lines % 50 == 0) && !Collect(shared, kept, lock)) return 6;
    ::usleep(100);
  }
  std::printf("%ld\n", lines);
  return 0;
}
