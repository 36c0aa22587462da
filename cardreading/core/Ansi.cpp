/*
 * Converts text between Windows-1252 and UTF-8 with iconv, and holds ASCII-only case and trim
 * helpers. Converter::Run feeds the input through iconv in 512-byte output steps and hands each
 * byte iconv rejects to a handler for that direction. AnsiToUtf8 turns undefined code-page bytes
 * into two-byte C1 sequences, and ToAnsi turns exactly those sequences back into single bytes, so
 * such bytes survive a round trip. ToAnsi turns any other unconvertible character into '?' and can
 * record it once. TextFileToAnsi decides by IsValidUtf8 whether a file's bytes need converting at
 * all.
 */
#include "Ansi.h"

#include <iconv.h>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <stdexcept>

namespace {

// One conversion descriptor per thread and direction; iconv_t is not thread-safe.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error("iconv_open failed");
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts as much as it can; calls onError(in, inLeft, out) at a byte it cannot convert,
  // which must consume input and may append to out.
  template <typename OnError>
  std::string Run(std::string_view input, OnError onError) {
    std::string out;
    // A size hint only: the string grows past it when needed, since the euro sign 0x80 alone takes
    // three UTF-8 bytes.
    out.reserve(input.size() * 2 + 4);
    char* in = const_cast<char*>(input.data());
    size_t inLeft = input.size();
    // Clears any state a previous call on this thread left in the descriptor.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[512];
    while (inLeft > 0) {
      char* o = buf;
      size_t oLeft = sizeof buf;
      size_t r = iconv(cd_, &in, &inLeft, &o, &oLeft);
      // iconv keeps the bytes it converted even when it stops with an error, so they are appended
      // before the result is checked.
      out.append(buf, o - buf);
      if (r == static_cast<size_t>(-1)) {
        // E2BIG only means buf is full: the loop goes on with an empty buf. Any other stop goes to
        // onError, which must advance `in`, or the loop never ends.
        if (errno == E2BIG) continue;
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        onError(in, inLeft, out);
      }
    }
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string AnsiToUtf8(std::string_view ansi) {
  // Built on first use in each thread; an iconv_open failure throws from here.
  thread_local Converter conv("UTF-8", "WINDOWS-1252");
  return conv.Run(ansi, [](char*& in, size_t& left, std::string& out) {
    unsigned char b = static_cast<unsigned char>(*in);
    // The undefined bytes of the code page: keep them as C1 controls (two UTF-8 bytes).
    out.push_back(static_cast<char>(0xC0 | (b >> 6)));
    out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
    ++in;
    --left;
  });
}

namespace {

// Utf8ToAnsi; each character that becomes '?' is noted once in `lost` when given.
std::string ToAnsi(std::string_view utf8, std::vector<std::string>* lost) {
  thread_local Converter conv("WINDOWS-1252", "UTF-8");
  return conv.Run(utf8, [lost](char*& in, size_t& left, std::string& out) {
    unsigned char b0 = static_cast<unsigned char>(in[0]);
    size_t len = 1;
    // The lead byte gives the length. A stray continuation byte, 0xC0, 0xC1 or 0xF5 and above
    // keeps len 1, so only that byte is skipped.
    if (b0 >= 0xC2 && b0 <= 0xDF) len = 2;
    else if (b0 >= 0xE0 && b0 <= 0xEF) len = 3;
    else if (b0 >= 0xF0 && b0 <= 0xF4) len = 4;
    // A sequence cut off by the end of the input, or one with a bad continuation byte, counts as
    // one malformed byte.
    bool whole = len > 1 && len <= left;
    for (size_t i = 1; whole && i < len; ++i) whole = (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80;
    if (!whole) len = 1;
    if (whole && len == 2 && b0 == 0xC2) {
      unsigned char b1 = static_cast<unsigned char>(in[1]);
      if (b1 == 0x81 || b1 == 0x8D || b1 == 0x8F || b1 == 0x90 || b1 == 0x9D) {
        out.push_back(static_cast<char>(b1));  // the C1 controls that stand for undefined bytes
        in += 2;
        left -= 2;
        return;
      }
    }
    if (lost) {
      // A malformed sequence is noted as the replacement character.
      std::string c(in, len);
      // A complete sequence can still be invalid, such as the overlong E0 80 80 or the surrogate
      // ED A0 80.
      if (!whole || !IsValidUtf8(c)) c = "\xEF\xBF\xBD";
      if (std::find(lost->begin(), lost->end(), c) == lost->end()) lost->push_back(std::move(c));
    }
    out.push_back('?');
    in += len;
    left -= len;
  });
}

// The code point of one whole UTF-8 character (as CharsNotInAnsi gives them).
uint32_t CodePointOf(std::string_view c) {
  if (c.empty()) return 0;
  const unsigned char b0 = static_cast<unsigned char>(c[0]);
  // The lead byte's length bits are masked off, then six bits come from each further byte. For
  // example, CE A9 gives (0x0E << 6) | 0x29 = 0x3A9.
  uint32_t cp = b0 < 0x80 ? b0 : b0 < 0xE0 ? (b0 & 0x1F) : b0 < 0xF0 ? (b0 & 0x0F) : (b0 & 0x07);
  for (size_t i = 1; i < c.size(); ++i) cp = (cp << 6) | (static_cast<unsigned char>(c[i]) & 0x3F);
  return cp;
}

}  // namespace

std::string Utf8ToAnsi(std::string_view utf8) { return ToAnsi(utf8, nullptr); }

std::string Utf8ToAnsi(std::string_view utf8, std::vector<std::string>& lost) { return ToAnsi(utf8, &lost); }

std::vector<std::string> CharsNotInAnsi(std::string_view utf8) {
  std::vector<std::string> lost;
  ToAnsi(utf8, &lost);
  return lost;
}

std::string CodePointList(const std::vector<std::string>& chars, size_t max) {
  std::string out;
  for (size_t i = 0; i < chars.size() && i < max; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(CodePointOf(chars[i])));
    if (!out.empty()) out += ' ';
    out += buf;
  }
  // With 15 characters and max 12, twelve code points are followed by " e altri 3".
  if (chars.size() > max) out += " e altri " + std::to_string(chars.size() - max);
  return out;
}

std::string AnsiUpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return r;
}

std::string AnsiLowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return r;
}

bool AnsiSameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 32);
    if (x != y) return false;
  }
  return true;
}

std::string AnsiTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return std::string(s.substr(b, e - b));
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    uint32_t cp;
    // C0 and C1 are left out because they could only encode overlong forms of ASCII.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return false;
    if (i + len > s.size()) return false;
    for (size_t k = 1; k < len; ++k) {
      unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below 0x800, so it is rejected as overlong.
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

std::string TextFileToAnsi(std::string_view bytes) {
  std::vector<std::string> lost;
  return TextFileToAnsi(bytes, lost);
}

std::string TextFileToAnsi(std::string_view bytes, std::vector<std::string>& lost) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  bool ascii = true;
  for (char c : bytes)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  // Pure ASCII is returned unchanged. Note that 8-bit text whose bytes happen to form valid UTF-8,
  // such as C3 A9, is converted as UTF-8.
  if (!ascii && IsValidUtf8(bytes)) return Utf8ToAnsi(bytes, lost);
  return std::string(bytes);
}
