#include "badge/SerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/Ansi.h"
#include "core/ErrnoText.h"

std::string SerialErrorDesc(int code) {
  switch (code) {
    case SerialOk:
      return "OK";
    case SerialErrOwned:
      return "Port owned by other process";
    case SerialErrInUse:
      return "Instance already in use";
    case SerialErrWrongParam:
      return "Wrong parameter at call";
    case SerialErrNotOpen:
      return "Instance not yet connected";
    case SerialErrNoAnswer:
      return "No device answer detected";
    case SerialErrBufferLen:
      return "Maximal buffer length exceeded";
    case SerialErrTimeout:
      return "Timeout during operation";
    case SerialErrReadFailed:
      return "Reading of data failed";
    case SerialErrFraming:
      return "Receive framing error";
    case SerialErrOverrun:
      return "Receive Overrun Error";
    case SerialErrQueueOverflow:
      return "Receive Queue overflow";
    case SerialErrParity:
      return "Receive Parity Error";
    case SerialErrTxFull:
      return "Tranceive Queue is full";
    default:
      break;
  }
  return SystemErrorText(code);
}

namespace {

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 1200:
      return B1200;
    case 2400:
      return B2400;
    case 4800:
      return B4800;
    case 9600:
      return B9600;
    case 19200:
      return B19200;
    case 38400:
      return B38400;
    case 57600:
      return B57600;
    case 115200:
      return B115200;
    default:
      return B0;
  }
}

// `path` with every link and "." or ".." resolved; false (errno set) when it can't be.
bool ResolveDevice(const std::string& path, std::string& device) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return false;
  device = real;
  std::free(real);
  return true;
}

// A terminal's node: "tty..." (ttyUSB0, ttyACM0, ttyS0, ...) or a pseudo-terminal in ".../pts/".
bool IsTerminalName(const std::string& device) {
  size_t slash = device.rfind('/');
  std::string leaf = device.substr(slash + 1);
  std::string folder = slash == std::string::npos ? std::string() : device.substr(0, slash);
  bool inPts = folder.size() >= 4 && folder.compare(folder.size() - 4, 4, "/pts") == 0;
  return leaf.rfind("tty", 0) == 0 || (inPts && !leaf.empty() && leaf != "ptmx");
}

}  // namespace

TTermiosSerial::~TTermiosSerial() { Close(); }

void TTermiosSerial::Close() {
  if (fFd >= 0) {
    // Give up exclusive use before the descriptor goes: another opener may follow at once.
    ioctl(fFd, TIOCNXCL);
    flock(fFd, LOCK_UN);
    ::close(fFd);
    fFd = -1;
  }
}

void TTermiosSerial::Connect(const std::string& path) {
  Close();
  fLastError = SerialOk;
  if (path.empty() || path.find('\0') != std::string::npos) {
    fLastError = SerialErrWrongParam;
    return;
  }
  // The device itself, links followed (udev's serial/by-id names, a test's re-pointed link).
  std::string device;
  if (!ResolveDevice(path, device)) {
    fLastError = errno;
    return;
  }
  struct stat st {};
  if (stat(device.c_str(), &st) != 0) {
    fLastError = errno;
    return;
  }
  // Only terminals: never open a regular file, a FIFO or another kind of device as the reader.
  if (!S_ISCHR(st.st_mode) || !IsTerminalName(device)) {
    fLastError = SerialErrWrongParam;
    return;
  }
  int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    // EBUSY: another process holds the tty exclusively (TIOCEXCL).
    fLastError = errno == EBUSY ? SerialErrOwned : errno;
    return;
  }
  struct stat fst {};
  if (fstat(fd, &fst) != 0 || !S_ISCHR(fst.st_mode) || fst.st_rdev != st.st_rdev) {
    ::close(fd);
    fLastError = SerialErrWrongParam;
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    ::close(fd);
    fLastError = e == EWOULDBLOCK ? SerialErrOwned : e;
    return;
  }
  struct termios tio {};
  if (tcgetattr(fd, &tio) != 0) {
    int e = errno;
    ::close(fd);
    fLastError = e;
    return;
  }
  // TIOCEXCL keeps out openers that don't use flock; it fails only on odd drivers, which then
  // still have the flock.
  ioctl(fd, TIOCEXCL);
  fFd = fd;
}

void TTermiosSerial::DiscardInput() {
  if (fFd < 0) {
    fLastError = SerialErrNotOpen;
    return;
  }
  fLastError = tcflush(fFd, TCIFLUSH) == 0 ? SerialOk : errno;
}

void TTermiosSerial::Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) {
  if (fFd < 0) {
    fLastError = SerialErrNotOpen;
    return;
  }
  speed_t speed = BaudConstant(baud);
  if (speed == B0 || bits < 5 || bits > 8 || (stop != 1 && stop != 2) ||
      (parity != 'N' && parity != 'E' && parity != 'O')) {
    fLastError = SerialErrWrongParam;
    return;
  }
  struct termios tio {};
  if (tcgetattr(fFd, &tio) != 0) {
    fLastError = errno;
    return;
  }
  cfmakeraw(&tio);
  cfsetispeed(&tio, speed);
  cfsetospeed(&tio, speed);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag |= bits == 5 ? CS5 : bits == 6 ? CS6 : bits == 7 ? CS7 : CS8;
  if (parity != 'N') {
    tio.c_cflag |= PARENB;
    if (parity == 'O') tio.c_cflag |= PARODD;
  }
  if (stop == 2) tio.c_cflag |= CSTOPB;
  if (hardflow) tio.c_cflag |= CRTSCTS;
  tio.c_iflag &= ~(IXON | IXOFF | IXANY);
  if (softflow) tio.c_iflag |= IXON | IXOFF;
  // VMIN 1 with O_NONBLOCK: an empty queue reads as EAGAIN, a hung-up line as end of file.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
  if (tcsetattr(fFd, TCSANOW, &tio) != 0) {
    fLastError = errno;
    return;
  }
  fLastError = SerialOk;
}

std::string TTermiosSerial::RecvPacket(int timeoutMs) {
  std::string out;
  if (fFd < 0) {
    fLastError = SerialErrNotOpen;
    return out;
  }
  if (timeoutMs > 0) {
    pollfd p{fFd, POLLIN, 0};
    int r;
    do {
      r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
  }
  fLastError = SerialOk;
  // Take what is waiting, bounded so a device that never stops sending can't hold the caller.
  constexpr size_t MaxPerCall = 64 * 1024;
  char buf[4096];
  while (out.size() < MaxPerCall) {
    ssize_t n = ::read(fFd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) {
      fLastError = SerialErrReadFailed;  // hung up (USB reader unplugged, carrier lost)
    } else if (errno == EINTR) {
      continue;
    } else if (errno != EAGAIN && errno != EWOULDBLOCK) {
      fLastError = errno;  // EIO: the other side of the line is gone
    } else if (out.empty()) {
      fLastError = SerialErrTimeout;
    }
    break;
  }
  return out;
}
