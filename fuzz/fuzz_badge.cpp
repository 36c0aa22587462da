// Badge reader framer and track parser. An input whose first byte is even is a reader stream made
// by the generator of the badge tests (tests/badge/ReaderStreams.h) from the bytes after it, and
// must keep the four properties there: no card with two patients' data, each whole swipe one card,
// no card from noise alone, one failed read a poll at most. An odd first byte feeds the bytes after
// it as they are, cut into polls by 0xFF (a poll on time) and 0xFE (a late poll).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "ReaderStreams.h"
#include "badge/BRU53BadgeReader.h"
#include "core/Clock.h"

namespace {

uint64_t gTick = 1000000;

void CheckCard(const std::string& card) {
  // A frame keeps at most 512 content bytes; the card string adds two separators at most.
  if (!IsCardString(card) || card.size() > 514) abort();
  // STX, ETX and '%' always end a frame or are a check character, and a line feed is never
  // kept, so none of them is ever inside a card: two swipes are never glued into one.
  for (char c : card)
    if (c == '\x02' || c == '\x03' || c == '\n' || c == '%') abort();
}

void RawBytes(const uint8_t* data, size_t size) {
  SetClockForTests(nullptr, [] { return gTick; });
  TBRU53BadgeReader r;
  r.SetTrack(data[0] / 2 % 9);
  int fails = 0;
  r.OnReadedBadge = [](TBRU53BadgeReader*, const std::string& card) { CheckCard(card); };
  r.OnFailReadBadge = [&fails](TBRU53BadgeReader*) { ++fails; };
  size_t start = 1;
  for (size_t i = 1; i <= size; ++i) {
    if (i == size || data[i] == 0xFF || data[i] == 0xFE) {
      gTick += i < size && data[i] == 0xFE ? 2000 : 200;
      fails = 0;
      if (r.ProcessBytes(reinterpret_cast<const char*>(data) + start, i - start)) CheckCard(r.LastTessera());
      if (fails > 1) abort();  // one failed read a poll at most
      start = i + 1;
    }
  }
  SetClockForTests(nullptr, nullptr);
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
    std::fprintf(stderr, "%s", broken.c_str());
    abort();
  }
  return 0;
}
