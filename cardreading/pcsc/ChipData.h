#pragma once
// The two data files of the national service card and their parsers.
#include <cstddef>
#include <cstdint>

#include "core/CardRecord.h"

// Buffer sizes: the file and one closing zero byte.
constexpr std::size_t kPersonalDataSize = 401;
constexpr std::size_t kExtendedDataSize = 701;

// Personal-data file: a 6-digit hexadecimal total, then 16 fields, each a 2-digit hexadecimal
// length and the value. The text ends at the first zero byte (or after `size` bytes). Clears
// `list`, then adds NAME=value lines; a total or length that is not hexadecimal throws
// std::runtime_error "'$xx' is not a valid integer value" and keeps the lines added before.
void ParsePersonalData(const std::uint8_t* buffer, std::size_t size, TFieldList& list);

// Extended-data file: BER items inside one SET. Clears `list`, then adds the known fields in file
// order. Never throws; damaged items give fewer lines or none, never a read outside the buffer.
void ParseExtendedData(const std::uint8_t* buffer, std::size_t size, TFieldList& list);
