#pragma once
// A request head read before the HTTP library reads it: where it ends, whether its request line
// and header lines are ones the library takes, how it states its body's length, and how much of a
// connection's memory the library will use to read and answer it. The library reads a head into
// a fixed memory per connection and answers a head that overflows it in ways a client can't rely
// on, so the server picks, for each new connection, a memory the head fits (see TSHttpServer.cpp).
//
// Lines end with CR LF or a bare LF, as the library splits them; blank lines before the request
// line are skipped and count in the head's length; the head ends with its first blank line.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

namespace httphead {

// Finds the end of a head among bytes that arrive a few at a time. Each call gets all the bytes
// received so far (the last call's and more) and goes on from where the last one stopped.
class THeadFinder {
 public:
  // The head's length through its blank line, or 0 while no head is complete in `bytes`.
  size_t Feed(std::string_view bytes);

 private:
  size_t lineStart_ = 0;  // where the line being read begins
  size_t scanned_ = 0;    // bytes looked at already (a CR at the end is looked at again)
  bool requestLine_ = false;
};

enum class TBodyLength {
  Fine,       // none stated, a number, or left to "Transfer-Encoding"
  Malformed,  // not a plain decimal number: the library answers 400
  TooLarge,   // digits beyond 64 bits: the library answers 413
};

struct THeadCost {
  // Bytes through the blank line that ends the head, blank lines before the request line included.
  size_t headBytes = 0;
  // Records the library keeps for the head: one per header line, cookie and query argument (an
  // upper bound: a separator inside quotes counts too).
  size_t entries = 0;
  // Connection memory the library takes beside the bytes it reads: the records, the copy it makes
  // of the cookie header, the longer names it makes of folded header lines, and the answer's head
  // (ours echoes "Access-Control-Request-Headers").
  size_t memory = 0;
  // False when the library refuses the head for its request line or a header line (it answers 400
  // or 505, or closes, once); the body's length is then not looked at.
  bool wellFormed = true;
  TBodyLength bodyLength = TBodyLength::Fine;
};

// Bytes of connection memory the library takes for each record it keeps.
constexpr size_t kEntryBytes = 64;
// What the answer's head may take beside an echoed "Access-Control-Request-Headers".
constexpr size_t kAnswerHeadBytes = 512;
// An upper bound on THeadCost::memory for a head of n bytes: every byte a record (a cookie of one
// separator), plus the cookie's copy, folded names and the echo, each at most the head again.
constexpr size_t MemoryBound(size_t n) { return (kEntryBytes + 6) * n + kAnswerHeadBytes + 16; }

// The cost of a complete head as THeadFinder found it (`head` holds exactly its bytes).
THeadCost Examine(std::string_view head);

// True when a connection with `connectionMemory` bytes surely reads and answers the head: the
// library reads into half of it and keeps the records and the answer's head in the other half.
// `share` (1 or more) leaves room for later, larger heads on the same connection: the head and its
// memory must fit in a `share`-th of those halves.
bool FitsConnection(const THeadCost& cost, size_t connectionMemory, unsigned share = 1);

// A whole answer written by the server itself before the library has the connection: `status`
// (400, 413, 431 or 503), with the headers every answer of the server carries, the connection
// closed after it. The texts of 400, 413 and 431 are the library's own for the same faults.
std::string RefusalAnswer(unsigned status, std::time_t now);

}  // namespace httphead
