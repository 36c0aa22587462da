// The personal-data parser over any bytes: in the reader's 401-byte buffer, and in a buffer of
// exactly the input's size (no closing zero) so a read past the end is caught.
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "pcsc/ChipData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFieldList list;
  std::uint8_t buffer[kPersonalDataSize] = {};
  std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
  try {
    ParsePersonalData(buffer, sizeof buffer, list);
  } catch (const std::runtime_error&) {
  }
  if (list.Count() > 16) __builtin_trap();
  const std::vector<std::uint8_t> exact(data, data + size);
  try {
    ParsePersonalData(exact.data(), exact.size(), list);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
