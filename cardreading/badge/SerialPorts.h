#pragma once
// Serial-port discovery: the device names the user can pick for the badge reader.
#include <string>
#include <vector>

// Clears `list` and adds the serial devices of `devDir`: ttyUSB*, ttyACM*, and ttyS* only where
// `sysTtyDir` reports a real UART; names holding "bluetooth" (any case) are left out. Names are
// relative to `devDir` (e.g. "ttyUSB0"): ttyUSB*, then ttyACM*, then ttyS*, each sorted with
// numbers compared by value.
void ListSerialPorts(std::vector<std::string>& list, const std::string& devDir = "/dev",
                     const std::string& sysTtyDir = "/sys/class/tty");
// The first name ListSerialPorts would give; empty when there is none.
std::string FirstSerialPort(const std::string& devDir = "/dev", const std::string& sysTtyDir = "/sys/class/tty");
