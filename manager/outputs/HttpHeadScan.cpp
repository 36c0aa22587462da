/*
 * Reads a request head the way the HTTP library will, before the library gets it.
 * THeadFinder::Feed scans the bytes received so far for the blank line that ends the head, going
 * on from where it stopped. Examine then splits that complete head into lines, checks the request
 * line and header lines the way the library does, and adds up the records and memory the library
 * will take. FitsConnection weighs that sum against one connection memory, and RefusalAnswer
 * builds the whole answer sent when the server turns the head away itself.
 */
#include "outputs/HttpHeadScan.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/Ansi.h"

namespace httphead {

namespace {

// Rounds up to a multiple of 16: 1 gives 16, 16 stays 16, 17 gives 32.
constexpr size_t Align16(size_t n) { return (n + 15) / 16 * 16; }

// The text of a line as the library sees it: up to its first NUL byte.
std::string_view CText(std::string_view line) { return line.substr(0, line.find('\0')); }

// A line the library takes as blank: nothing before its end, or a NUL first.
bool Blank(std::string_view line) { return line.empty() || line[0] == '\0'; }

// The lines of a complete head, without their ends.
std::vector<std::string_view> Lines(std::string_view head) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A CR without an LF after it stays inside its line. Text after the last line end is not
  // returned, and a head found by THeadFinder never has any, because it ends with a line end.
  for (size_t i = 0; i < head.size(); ++i) {
    if (head[i] == '\n') {
      lines.push_back(head.substr(start, i - start));
      start = i + 1;
    } else if (head[i] == '\r' && i + 1 < head.size() && head[i + 1] == '\n') {
      lines.push_back(head.substr(start, i - start));
      start = i + 2;
      ++i;
    }
  }
  return lines;
}

// The request line as the library takes it: method, target, "HTTP/1.x". `argsEntries` gets the
// number of query arguments it may record.
bool RequestLineTaken(std::string_view line, size_t& argsEntries) {
  // The method runs up to the first space and must not be empty.
  const size_t space = line.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  // Spaces after the method are skipped. A line that is only a method and spaces is refused.
  size_t uri = space + 1;
  while (uri < line.size() && line[uri] == ' ') ++uri;
  if (uri == line.size()) return false;
  // Walks back over the last word to the space before it, and the version is everything after that
  // space. For "GET /a?x=1&y=2 HTTP/1.1", v lands on the space before "HTTP/1.1". If no space
  // separates the target from the version, v reaches uri and the line is refused.
  size_t v = line.size() - 1;
  while (line[v] == ' ' && v > uri) --v;
  while (line[v] != ' ' && v > uri) --v;
  if (v <= uri) return false;
  const std::string_view version = line.substr(v + 1);
  // Only "HTTP/1.0" through "HTTP/1.9" pass, in exactly eight bytes.
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] != '1' ||
      version[7] < '0' || version[7] > '9')
    return false;
  const std::string_view target = line.substr(uri, v - uri);
  // Each '&' after the first '?' adds one argument, so "/a?x=1&y=2" gives 2. A target with no '?'
  // leaves argsEntries as the caller set it.
  const size_t query = target.find('?');
  if (query != std::string_view::npos)
    argsEntries = 1 + static_cast<size_t>(std::count(target.begin() + query, target.end(), '&'));
  return true;
}

// An empty value, or one that starts with a non-digit, is Malformed. Otherwise digits are added up
// until the first non-digit, and any byte left after them makes the value Malformed: "12 " is
// Malformed.
TBodyLength JudgeContentLength(std::string_view value) {
  if (value.empty() || value[0] < '0' || value[0] > '9') return TBodyLength::Malformed;
  uint64_t n = 0;
  size_t digits = 0;
  for (char c : value) {
    if (c < '0' || c > '9') break;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Checked before n * 10 + d would pass UINT64_MAX, whose last digit is 5. The value returns
    // TooLarge at once, even if a non-digit follows: "20000000000000000000" is TooLarge.
    if (n > UINT64_MAX / 10 || (n == UINT64_MAX / 10 && d > UINT64_MAX % 10)) return TBodyLength::TooLarge;
    n = n * 10 + d;
    ++digits;
  }
  return digits == value.size() ? TBodyLength::Fine : TBodyLength::Malformed;
}

struct THeader {
  std::string name;  // as the library records it: with any folded lines' text appended
  std::string_view value;
  // Set once a continuation line is appended. Examine then counts a block of its own for the
  // longer name.
  bool folded = false;
};

}  // namespace

size_t THeadFinder::Feed(std::string_view bytes) {
  // Starts from scanned_, so bytes looked at before are not scanned again. `bytes` must begin with
  // the same bytes as on earlier calls.
  size_t i = scanned_;
  while (i < bytes.size()) {
    size_t next;
    if (bytes[i] == '\n') {
      next = i + 1;
    } else if (bytes[i] == '\r') {
      if (i + 1 == bytes.size()) break;  // a CR LF may be arriving
      // A lone CR belongs to the line's text; it does not end the line.
      if (bytes[i + 1] != '\n') {
        ++i;
        continue;
      }
      next = i + 2;
    } else {
      ++i;
      continue;
    }
    // Blank means the line ended where it began, or it starts with a NUL, the same test as Blank.
    const bool blank = i == lineStart_ || bytes[lineStart_] == '\0';
    lineStart_ = i = next;
    // Blank lines before any request line are skipped. The first blank line after it ends the
    // head, and the length counts everything through that line's end: "\r\nGET / HTTP/1.1\r\n\r\n"
    // returns 20.
    if (!blank) {
      requestLine_ = true;
    } else if (requestLine_) {
      scanned_ = i;
      return i;
    }
  }
  // May stop on a final CR, which the next call looks at again with the byte after it.
  scanned_ = i;
  return 0;
}

THeadCost Examine(std::string_view head) {
  THeadCost cost;
  cost.headBytes = head.size();
  const std::vector<std::string_view> lines = Lines(head);
  size_t at = 0;
  while (at < lines.size() && Blank(lines[at])) ++at;
  if (at == lines.size()) return cost;

  size_t args = 0;
  // A bad request line only marks the head; the headers are still counted.
  cost.wellFormed = RequestLineTaken(lines[at], args);
  cost.entries += args;

  std::vector<THeader> headers;
  for (++at; at < lines.size() && !Blank(lines[at]); ++at) {
    const std::string_view text = CText(lines[at]);
    // Text is never empty here, because the line is not Blank. A line starting with a space or tab
    // continues the previous header. Before any header, such a line is counted as a header line of
    // its own.
    if (!headers.empty() && (text[0] == ' ' || text[0] == '\t')) {
      // A folded line: the library appends its text, blanks before it dropped, to the name.
      const size_t from = text.find_first_not_of(" \t");
      if (from != std::string_view::npos) headers.back().name.append(text.substr(from));
      headers.back().folded = true;
      continue;
    }
    const size_t colon = text.find(':');
    // Every line that is not a continuation is one record, even one without a colon, which makes
    // the head malformed.
    ++cost.entries;
    if (colon == std::string_view::npos) {
      cost.wellFormed = false;
      continue;
    }
    std::string_view value = text.substr(colon + 1);
    // When the value is all blanks, find returns npos and min clips it to the whole value, leaving
    // it empty.
    value.remove_prefix(std::min(value.size(), value.find_first_not_of(" \t")));
    // The name is kept as written, so "Content-Length " with a space before the colon matches
    // nothing.
    headers.push_back({std::string(text.substr(0, colon)), value, false});
  }

  const THeader* cookie = nullptr;
  const THeader* length = nullptr;
  const THeader* askedHeaders = nullptr;
  bool chunked = false;
  for (const THeader& h : headers) {
    // A folded header's longer name goes to a block of its own.
    if (h.folded) cost.memory += Align16(h.name.size() + 1);
    // Only the first header of each of these names counts. A Transfer-Encoding header of any value
    // leaves the body length unjudged.
    if (!cookie && AnsiSameText(h.name, "Cookie")) cookie = &h;
    if (!length && AnsiSameText(h.name, "Content-Length")) length = &h;
    if (!askedHeaders && AnsiSameText(h.name, "Access-Control-Request-Headers")) askedHeaders = &h;
    if (AnsiSameText(h.name, "Transfer-Encoding")) chunked = true;
  }
  if (cookie) {
    // The library copies the cookie header and records each piece between separators.
    const std::string_view v = cookie->value;
    // "a=1; b=2, c=3" gives 1 + 1 + 1 = 3 records.
    cost.entries += 1 + static_cast<size_t>(std::count(v.begin(), v.end(), ';') + std::count(v.begin(), v.end(), ','));
    cost.memory += Align16(v.size() + 1);
  }
  // Worked: with two headers, no query and no cookie, memory is 2 * 64 + 512 = 640, plus the
  // length of any echoed value.
  cost.memory += cost.entries * kEntryBytes + kAnswerHeadBytes + (askedHeaders ? askedHeaders->value.size() : 0);
  if (cost.wellFormed && length && !chunked) cost.bodyLength = JudgeContentLength(length->value);
  return cost;
}

bool FitsConnection(const THeadCost& cost, size_t connectionMemory, unsigned share) {
  // The library's rounding to 16 bytes, beyond what the cost counts already.
  constexpr size_t kSlack = 256;
  // Worked: with 32768 bytes and share 2, half is 16384, minus 256 is 16128, and split by 2 gives
  // 8064. Both the head's bytes and its memory must be at most 8064. A share of 0 is taken as 1.
  const size_t half = connectionMemory / 2;
  // A memory of 512 bytes or less fits no head.
  if (half <= kSlack) return false;
  const size_t room = (half - kSlack) / std::max(share, 1u);
  return cost.headBytes <= room && cost.memory <= room;
}

std::string RefusalAnswer(unsigned status, std::time_t now) {
  const char* reason;
  const char* text;
  switch (status) {
    case 400:
      reason = "Bad Request";
      text =
          "<html><head><title>Request malformed</title></head><body>Your HTTP request has wrong value for "
          "<b>Content-Length</b> header.</body></html>";
      break;
    case 413:
      reason = "Content Too Large";
      text =
          "<html><head><title>Request content too large</title></head><body>Your HTTP request has too large "
          "value for <b>Content-Length</b> header.</body></html>";
      break;
    case 503:
      reason = "Service Unavailable";
      text =
          "<html><head><title>Service unavailable</title></head><body>The server is busy; retry in a "
          "moment.</body></html>";
      break;
    default:
      // Any status other than 400, 413 and 503 is answered as 431.
      status = 431;
      reason = "Request Header Fields Too Large";
      text =
          "<html><head><title>Request too big</title></head><body>Your HTTP header was too big for the memory "
          "constraints of this webserver.</body></html>";
      break;
  }
  // The date in the fixed English form HTTP wants, whatever the locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  ::gmtime_r(&now, &t);
  char date[40];
  // The % 7 and % 12 keep the indexes inside the tables.
  std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[t.tm_wday % 7], t.tm_mday,
                kMonths[t.tm_mon % 12], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\nDate: " + date +
                       "\r\nConnection: close\r\nAccess-Control-Allow-Origin: *\r\nCache-Control: no-store\r\n";
  if (status == 503) answer += "Retry-After: 1\r\n";
  // Content-Length is the body text's length in bytes. Only 503 adds Retry-After.
  answer += "Content-Type: text/html; charset=windows-1252\r\nContent-Length: " + std::to_string(std::strlen(text)) +
            "\r\n\r\n" + text;
  return answer;
}

}  // namespace httphead
