#pragma once
// The serial port the badge reader polls: a small interface, so tests can drive the reader with
// a fake, and its termios implementation. Messages are 8-bit text.
#include <memory>
#include <string>

// Result codes kept by a port after every operation (0 = success). Any other code is an errno
// value and reads as the system's message for it.
enum : int {
  SerialOk = 0,
  SerialErrOwned = 9991,           // "Port owned by other process"
  SerialErrInUse = 9992,           // "Instance already in use"
  SerialErrWrongParam = 9993,      // "Wrong parameter at call"
  SerialErrNotOpen = 9994,         // "Instance not yet connected"
  SerialErrNoAnswer = 9995,        // "No device answer detected"
  SerialErrBufferLen = 9996,       // "Maximal buffer length exceeded"
  SerialErrTimeout = 9997,         // "Timeout during operation": a receive found nothing waiting
  SerialErrReadFailed = 9998,      // "Reading of data failed": the line was hung up
  SerialErrFraming = 9999,         // "Receive framing error"
  SerialErrOverrun = 10000,        // "Receive Overrun Error"
  SerialErrQueueOverflow = 10001,  // "Receive Queue overflow"
  SerialErrParity = 10002,         // "Receive Parity Error"
  SerialErrTxFull = 10003,         // "Tranceive Queue is full"
};

// The text for a result code: the fixed English texts above, else the Italian words for that
// errno value (SystemErrorText).
std::string SerialErrorDesc(int code);

class TSerialPort {
 public:
  virtual ~TSerialPort() = default;
  // Opens the device at `path` for exclusive use. LastError tells the outcome.
  virtual void Connect(const std::string& path) = 0;
  // Throws away whatever the line received and nobody has read yet.
  virtual void DiscardInput() = 0;
  // Line settings: baud, data bits, parity ('N', 'E', 'O'), stop bits, software and hardware
  // flow control. LastError tells the outcome.
  virtual void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) = 0;
  // Everything that arrives within `timeoutMs` (0: what is waiting now, without waiting).
  // Nothing received sets SerialErrTimeout; a hang-up or read error sets its code, after any
  // bytes that came before it (which are still returned).
  virtual std::string RecvPacket(int timeoutMs) = 0;
  virtual int LastError() const = 0;
  virtual std::string LastErrorDesc() const { return SerialErrorDesc(LastError()); }
  // True while the port is open.
  virtual bool InstanceActive() const = 0;
  // The descriptor to wait on for bytes (poll), -1 while the port is closed. The badge line reader
  // asks for it before each wait, once what it read before is queued.
  virtual int Handle() const = 0;
};

// termios implementation: opened O_NOCTTY|O_NONBLOCK|O_CLOEXEC (a missing carrier never blocks),
// owned through flock + TIOCEXCL, raw mode. Only terminal devices are opened (a "tty*" node or a
// pseudo-terminal in "pts/", links followed): opening some other character device can have
// effects of its own. Closing the object releases the port.
class TTermiosSerial : public TSerialPort {
 public:
  TTermiosSerial() = default;
  ~TTermiosSerial() override;
  TTermiosSerial(const TTermiosSerial&) = delete;
  TTermiosSerial& operator=(const TTermiosSerial&) = delete;

  void Connect(const std::string& path) override;
  void Config(int baud, int bits, char parity, int stop, bool softflow, bool hardflow) override;
  void DiscardInput() override;
  std::string RecvPacket(int timeoutMs) override;
  int LastError() const override { return fLastError; }
  bool InstanceActive() const override { return fFd >= 0; }
  void Close();
  int Handle() const override { return fFd; }

 private:
  int fFd = -1;
  int fLastError = SerialOk;
};
