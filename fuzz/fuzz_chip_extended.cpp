// The extended-data (BER) parser over any bytes: in the reader's 701-byte buffer, and in a
// buffer of exactly the input's size so a read past the end is caught.
#include <cstdint>
#include <cstring>
#include <vector>

#include "pcsc/ChipData.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFieldList list;
  std::uint8_t buffer[kExtendedDataSize] = {};
  std::memcpy(buffer, data, size < sizeof buffer ? size : sizeof buffer);
  ParseExtendedData(buffer, sizeof buffer, list);
  const std::vector<std::uint8_t> exact(data, data + size);
  ParseExtendedData(exact.data(), exact.size(), list);
  return 0;
}
