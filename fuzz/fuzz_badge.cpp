// Badge reader framer and track parser on arbitrary serial bytes, cut into arbitrary polls.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "badge/BRU53BadgeReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  TBRU53BadgeReader r;
  r.SetTrack(data[0] % 9);
  r.OnReadedBadge = [](TBRU53BadgeReader*, const std::string& card) {
    // A frame keeps at most 512 content bytes; the card string adds two separators at most.
    if (!IsCardString(card) || card.size() > 514) abort();
  };
  // Each 0xFF byte ends a poll (so CR positions vary); the rest is line data.
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFF) {
      bool got = r.ProcessBytes(reinterpret_cast<const char*>(data) + start, i - start);
      if (got && !IsCardString(r.LastTessera())) abort();
      start = i + 1;
    }
  }
  return 0;
}
