#pragma once
// The settings table: one row per field of TTSCfg that "tesserasanitaria.cf1" stores (plus the
// one that is not stored), with its line, how its text is read and written, its default and
// what it takes when the file ends before its line. SetCfgDefaults, ReadCfgFile and
// WriteCfgFile work from this table alone. The four templates have their own files and are not
// rows here.
//
// To add a setting: a field in TTSCfg, a row in CfgTable.cpp (the next free line; the file
// grows by one line), and, when the window shows it, a binding in app/SettingsBindings.cpp.
#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "config/TSCfg.h"

enum class TCfgKind {
  Flag,        // bool; written "1"/"0"; true exactly when the line is "1"
  IntFlag,     // bool; written "1"/"0"; any integer other than 0 is true
  AlwaysTrue,  // bool; written "1"; true whatever the line says
  Int32,       // int32_t; decimal
  Port,        // uint16_t; decimal; the low 16 bits of the integer read
  UInt32,      // uint32_t; decimal, written unsigned
  Text,        // std::string; unchanged (a line break inside is dropped when written)
  TrimmedText  // std::string; as Text, with blanks and control characters around it removed when read
};

using TCfgField =
    std::variant<bool TTSCfg::*, int32_t TTSCfg::*, uint16_t TTSCfg::*, uint32_t TTSCfg::*, std::string TTSCfg::*>;

struct TCfgRow {
  int line;  // 1 to 32, in order; 0: not stored
  TCfgField field;
  TCfgKind kind;
  // The default, written as the file holds it; nullptr: SetCfgDefaults leaves the field as it
  // is. A number line that is not an integer reads as this default too.
  const char* defaultText;
  // What a line missing from the file reads as; nullptr: the default.
  const char* missingText = nullptr;
};

// Every row, the one not stored first, then lines 1 to 32.
std::span<const TCfgRow> CfgTable();
// Number of lines of the configuration file.
int CfgLineCount();
// The line that stores `field`; 0 when none does.
int CfgLineOf(TCfgField field);
