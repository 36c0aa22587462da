// Port discovery on a folder laid out like /dev and /sys/class/tty.
#include <gtest/gtest.h>

#include "TempDir.h"
#include "TempHome.h"
#include "badge/SerialPorts.h"

namespace fs = std::filesystem;

namespace {

// Fixture whose temporary folder holds a "dev" and a "sys" subfolder, passed to the discovery
// functions in place of the machine's own, so each test decides exactly which device nodes and
// UART type files exist.
class SerialPortsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dev());
    fs::create_directories(sys());
  }
  fs::path dev() const { return tmp.path() / "dev"; }
  fs::path sys() const { return tmp.path() / "sys"; }
  // A device node is an empty file here: discovery goes by the name under dev only.
  void Node(const std::string& name) { WriteFileBytes(dev() / name, ""); }
  // Makes sys/<name>/type hold the given number followed by a line feed, the one file the UART
  // check reads.
  void Uart(const std::string& name, const std::string& type) {
    fs::create_directories(sys() / name);
    WriteFileBytes(sys() / name / "type", type + "\n");
  }
  // Starts from a non-empty list, so the empty result in NothingQualifies shows ListSerialPorts
  // replaces the list's contents rather than appending to them.
  std::vector<std::string> List() {
    std::vector<std::string> l{"stale"};
    ListSerialPorts(l, dev().string(), sys().string());
    return l;
  }
  TempDir tmp;
};

// USB adapters sort by number (0, 2, 10), not as text; ttyS1 (type 0) and ttyS2 (no type file) are
// dropped, and so are the Bluetooth names, tty0, console, rfcomm0 and ttyAMA0.
TEST_F(SerialPortsTest, UsbAdaptersBeforeAcmBeforeUarts) {
  for (const char* n :
       {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS2", "ttyUSB_BlueTooth0", "ttyACM-bluetooth",
        "tty.Bluetooth-Incoming-Port", "tty.usbserial-1410", "tty0", "console", "rfcomm0", "ttyAMA0"})
    Node(n);
  Uart("ttyS0", "4");  // 16550A
  Uart("ttyS1", "0");  // no UART behind it
  // ttyS2 has no type at all
  EXPECT_EQ(List(), (std::vector<std::string>{"ttyUSB0", "ttyUSB2", "ttyUSB10", "ttyACM0", "ttyS0"}));
  EXPECT_EQ(FirstSerialPort(dev().string(), sys().string()), "ttyUSB0");
}

// Both ttyS ports have a real UART type, so they qualify, yet any USB or ACM node still comes
// first; the third case shows ttyS0 wins over ttyS1 whatever order the nodes were made in.
TEST_F(SerialPortsTest, TheUsbReaderIsTheDefaultNotTheMachinesUart) {
  struct Case {
    std::vector<const char*> nodes;
    std::string first;
  } cases[] = {
      {{"ttyS0", "ttyUSB0"}, "ttyUSB0"},
      {{"ttyS0", "ttyS1", "ttyACM3"}, "ttyACM3"},
      {{"ttyS1", "ttyS0"}, "ttyS0"},
  };
  Uart("ttyS0", "4");
  Uart("ttyS1", "4");
  for (const Case& c : cases) {
    fs::remove_all(dev());
    fs::create_directories(dev());
    for (const char* n : c.nodes) Node(n);
    EXPECT_EQ(FirstSerialPort(dev().string(), sys().string()), c.first);
  }
}

// ttyS3 has no sys entry, so it does not count; a dev folder that does not exist gives an empty
// name, not an error.
TEST_F(SerialPortsTest, NothingQualifies) {
  Node("tty.Bluetooth-Incoming-Port");
  Node("ttyS3");
  EXPECT_TRUE(List().empty());
  EXPECT_EQ(FirstSerialPort(dev().string(), sys().string()), "");
  EXPECT_EQ(FirstSerialPort((tmp.path() / "missing").string(), sys().string()), "");
}

TEST(SerialPortsSystem, ListsOnlyDeviceNames) {
  // Whatever this machine has: names below /dev, never a path.
  std::vector<std::string> l;
  ListSerialPorts(l);
  for (const auto& n : l) {
    EXPECT_EQ(n.find('/'), std::string::npos) << n;
    EXPECT_TRUE(fs::exists("/dev/" + n)) << n;
  }
}

}  // namespace
