// Badge reader framer and the manager's magnetic road. An input whose first byte is even is a
// reader stream made by the generator of the badge property test (tests/badge/ReaderStreams.h)
// from the bytes after it, played through the manager, and must keep the four properties there: no
// card with two patients, each swipe kept apart out exactly once, no card from noise, one failed
// read a burst at most. An odd first byte feeds the bytes after it to the framer as they are,
// cut into pieces by 0xFF (10 ms later) and 0xFE (a second later).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReaderStreams.h"
#include "badge/BadgeFramer.h"

namespace {

void CheckCard(const std::string& card) {
  // A frame keeps at most 512 content bytes; the card string adds two separators at most.
  if (!IsCardString(card) || card.size() > 514) abort();
  // STX, ETX and '%' always end a frame or are a check character, and a line feed is never
  // kept, so none of them is ever inside a card: two swipes are never glued into one.
  for (char c : card)
    if (c == '\x02' || c == '\x03' || c == '\n' || c == '%') abort();
}

void RawBytes(const uint8_t* data, size_t size) {
  TBadgeFramer f;
  f.SetTrack(data[0] / 2 % 9);
  uint64_t tick = 1000000, last = 0;
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFF || data[i] == 0xFE) {
      tick += i < size && data[i] == 0xFE ? 1000 : 10;
      f.Feed(reinterpret_cast<const char*>(data) + start, i - start, tick);
      f.Settle(tick);
      start = i + 1;
    }
  }
  f.Settle(tick + 10000);
  bool failInBurst = false;
  uint64_t burstEnd = 0;
  for (const TBadgeRead& r : f.Reads()) {
    if (r.tick < last || r.tick > tick) abort();  // in order, each with the time of a byte
    // One failed read a burst: two of them are at least a quiet apart.
    if (!r.card) {
      if (failInBurst && r.tick < burstEnd + TBadgeFramer::QuietMs) abort();
      failInBurst = true;
      burstEnd = r.tick;
    }
    last = r.tick;
    if (r.card) CheckCard(r.tessera);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] % 2 != 0) {
    RawBytes(data, size);
    return 0;
  }
  readerstreams::TByteDecisions decisions(data + 1, size - 1);
  const std::string broken = readerstreams::CheckStream(readerstreams::TStreamMaker(decisions).Make());
  if (!broken.empty()) {
    std::fwrite(broken.data(), 1, broken.size(), stderr);
    abort();
  }
  return 0;
}
