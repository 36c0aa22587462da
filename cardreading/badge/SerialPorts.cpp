#include "badge/SerialPorts.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/Ansi.h"

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// ttyS* nodes exist for every possible 8250 port; only those with a UART type other than 0
// (PORT_UNKNOWN) are real.
bool IsRealUart(const std::string& sysTtyDir, const std::string& name) {
  std::ifstream f(sysTtyDir + "/" + name + "/type");
  int type = 0;
  return f && (f >> type) && type != 0;
}

// Name order with runs of digits compared by value: ttyUSB2 before ttyUSB10.
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    unsigned char ca = a[i], cb = b[j];
    if (std::isdigit(ca) && std::isdigit(cb)) {
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      size_t si = i, sj = j;
      while (si + 1 < ei && a[si] == '0') ++si;
      while (sj + 1 < ej && b[sj] == '0') ++sj;
      if (ei - si != ej - sj) return ei - si < ej - sj;
      int c = a.compare(si, ei - si, b, sj, ej - sj);
      if (c != 0) return c < 0;
      i = ei;
      j = ej;
      continue;
    }
    if (ca != cb) return ca < cb;
    ++i;
    ++j;
  }
  if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
  return a < b;
}

// USB adapters first, where a badge reader sits; the UARTs that nearly every PC and virtual
// machine has, with nothing behind them, last.
int KindRank(const std::string& name) {
  if (StartsWith(name, "ttyUSB")) return 0;
  if (StartsWith(name, "ttyACM")) return 1;
  return 2;
}

}  // namespace

void ListSerialPorts(std::vector<std::string>& list, const std::string& devDir, const std::string& sysTtyDir) {
  list.clear();
  std::error_code ec;
  std::filesystem::directory_iterator it(devDir, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    bool wanted = StartsWith(name, "ttyUSB") || StartsWith(name, "ttyACM") ||
                  (StartsWith(name, "ttyS") && IsRealUart(sysTtyDir, name));
    if (!wanted) continue;
    if (AnsiLowerCase(name).find("bluetooth") != std::string::npos) continue;
    list.push_back(name);
  }
  std::sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
    int ra = KindRank(a), rb = KindRank(b);
    return ra != rb ? ra < rb : NaturalLess(a, b);
  });
}

std::string FirstSerialPort(const std::string& devDir, const std::string& sysTtyDir) {
  std::vector<std::string> list;
  ListSerialPorts(list, devDir, sysTtyDir);
  return list.empty() ? std::string() : list.front();
}
