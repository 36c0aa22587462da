// The HTTP output's head reader on arbitrary bytes from the network, arriving in arbitrary pieces:
// it must find the same end whatever the pieces, the same end a plain reading of the library's
// line rules finds, and its cost must stay within the bound the roomy memory is sized by.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "outputs/HttpHeadScan.h"

namespace {

// The end of the head as the library's rules say, read line by line from the start.
size_t PlainEnd(std::string_view b) {
  size_t start = 0;
  bool requestLine = false;
  for (;;) {
    size_t lf = b.find('\n', start);
    size_t crlf = b.find("\r\n", start);
    size_t end = std::min(lf, crlf);
    if (end == std::string_view::npos) return 0;
    const size_t next = end == crlf ? end + 2 : end + 1;
    const bool blank = end == start || b[start] == '\0';
    if (!blank) requestLine = true;
    else if (requestLine) return next;
    start = next;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string_view all(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t end = httphead::THeadFinder().Feed(all);
  if (end != PlainEnd(all)) abort();
  // The same bytes in pieces of a size the first byte picks (1 to 16), then in growing pieces.
  const size_t step = 1 + data[0] % 16;
  httphead::THeadFinder pieces;
  size_t found = 0;
  for (size_t n = 0; n < all.size() && found == 0;) {
    n = std::min(all.size(), n + step + (data[0] >> 4) * n / 8);
    found = pieces.Feed(all.substr(0, n));
  }
  if (found != end) abort();
  if (end == 0) return 0;

  const httphead::THeadCost cost = httphead::Examine(all.substr(0, end));
  if (cost.headBytes != end || cost.entries > end) abort();
  if (cost.memory > httphead::MemoryBound(end)) abort();
  if (end <= 16 * 1024 && !httphead::FitsConnection(cost, 2304 * 1024)) abort();
  if (!cost.wellFormed && cost.bodyLength != httphead::TBodyLength::Fine) abort();
  return 0;
}
