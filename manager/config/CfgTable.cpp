// The settings table: every stored setting, its line in "tesserasanitaria.cf1", how its text is
// read and written, its default and its value when the file ends before its line.
#include "config/CfgTable.h"

#include <array>

namespace {

using K = TCfgKind;
using C = TTSCfg;

constexpr TCfgRow kRows[] = {
    {0, &C::autostart, K::Flag, "0"},  // not stored: the window sets it at its first show
    {1, &C::defaultprofile, K::Text, ""},
    {2, &C::usesmartcard, K::Flag, "1"},
    {3, &C::pausechar, K::Flag, "0"},
    {4, &C::pausesec, K::Int32, "15"},
    {5, &C::usebru, K::Flag, "0"},
    {6, &C::sendemutas, K::Flag, "1"},
    {7, &C::klowercase, K::Flag, "1", "0"},  // a file without this line predates the option
    {8, &C::sendtcp, K::Flag, "0"},
    {9, &C::tcpip, K::Text, "127.0.0.1"},
    {10, &C::tcpport, K::Port, "0"},
    {11, &C::savefile, K::Flag, "0"},
    {12, &C::appendtofile, K::Flag, "0"},
    {13, &C::filefolder, K::Text, ""},
    {14, &C::filename, K::Text, ""},
    {15, &C::httpServer, K::Flag, "0"},
    {16, &C::httpport, K::Port, "80"},
    {17, &C::selectedreader, K::Text, ""},
    {18, &C::selectedcom, K::Text, ""},
    {19, &C::modifichedisab, K::Flag, "0"},
    {20, &C::disabonclose, K::Flag, "0"},
    {21, &C::requirepwd, K::Flag, "0"},
    {22, &C::pwdmodifiche, K::Text, ""},
    {23, &C::soundlettura, K::Flag, "0"},
    {24, &C::sendudp, K::Flag, "0"},
    {25, &C::udpip, K::Text, "127.0.0.1"},
    {26, &C::udpport, K::Port, "0"},
    {27, &C::hideicon, K::IntFlag, "0"},
    {28, &C::usetimerinterread, K::IntFlag, "0"},
    {29, &C::timeinterread, K::UInt32, "300"},
    {30, &C::ricalcolacheckid, K::AlwaysTrue, "1"},
    {31, &C::advchiplog, K::IntFlag, "0"},
    {32, &C::selectedreaderNFC, K::TrimmedText, nullptr, ""},  // the second reader stays when defaults are set
};

// The field's type each kind reads and writes.
constexpr size_t TypeOf(TCfgKind k) {
  switch (k) {
    case K::Flag:
    case K::IntFlag:
    case K::AlwaysTrue:
      return 0;
    case K::Int32:
      return 1;
    case K::Port:
      return 2;
    case K::UInt32:
      return 3;
    case K::Text:
    case K::TrimmedText:
      return 4;
  }
  return 99;
}

// Rows not stored come first; the stored ones hold lines 1, 2, 3... with no gap; each kind suits
// its field; a row without a default says what a missing line gives.
constexpr bool WellFormed() {
  int next = 1;
  for (const TCfgRow& r : kRows) {
    if (r.field.index() != TypeOf(r.kind)) return false;
    if (!r.defaultText && !r.missingText) return false;
    if (r.line == 0) {
      if (next != 1) return false;
    } else if (r.line != next++) {
      return false;
    }
  }
  return true;
}
static_assert(WellFormed(), "settings table: lines out of order, or a kind that does not suit its field");

}  // namespace

std::span<const TCfgRow> CfgTable() { return kRows; }

int CfgLineCount() { return kRows[std::size(kRows) - 1].line; }

int CfgLineOf(TCfgField field) {
  for (const TCfgRow& r : kRows)
    if (r.field == field) return r.line;
  return 0;
}
