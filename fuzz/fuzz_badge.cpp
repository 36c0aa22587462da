// Badge reader framer and track parser on arbitrary serial bytes, cut into arbitrary polls, with
// silences on the line between them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"

namespace {

uint64_t gTick = 1000000;

void CheckCard(const std::string& card) {
  // A frame keeps at most 512 content bytes; the card string adds two separators at most.
  if (!IsCardString(card) || card.size() > 514) abort();
  // STX, ETX and '%' always end a frame and a line feed is never kept, so none of them is ever
  // inside a card: two swipes are never glued into one.
  for (char c : card)
    if (c == '\x02' || c == '\x03' || c == '\n' || c == '%') abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  SetClockForTests(nullptr, [] { return gTick; });
  TBRU53BadgeReader r;
  r.SetTrack(data[0] % 9);
  r.OnReadedBadge = [](TBRU53BadgeReader*, const std::string& card) { CheckCard(card); };
  // Each 0xFF byte ends a poll (so line ends fall anywhere); 0xFE is a poll after a second of
  // silence; the rest is line data.
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFF || data[i] == 0xFE) {
      gTick += 200;
      bool got = r.ProcessBytes(reinterpret_cast<const char*>(data) + start, i - start);
      if (got) CheckCard(r.LastTessera());
      if (i < size && data[i] == 0xFE) {
        gTick += TBRU53BadgeReader::SilenceMs;
        if (r.ProcessBytes(nullptr, 0)) CheckCard(r.LastTessera());
      }
      start = i + 1;
    }
  }
  return 0;
}
