#pragma once
// Reader streams: a front desk seen from the badge reader's side. Patients' cards swiped through
// a reader of one of the eight framings, read whole, on track 1 alone, on track 2 alone (the code
// in its 32-digit form, or only the card number) or on three tracks, with check characters after
// each track in the ranges readers send; swipes cut short, with line ends lost or a stray sentinel
// inside, a line that pauses anywhere up to 299 ms between a swipe's pieces or stalls longer;
// bursts of noise of every byte value between them; the reader pulled out (the line hangs up) at
// any point, inside a swipe or at any distance after one. Each byte comes at an instant of its
// own, in real milliseconds: a reader's pieces a few milliseconds apart, most items 150 to 400 ms
// apart or more, some closer. The program polls every 200 ms, and is now and then busy for 0.5 to
// 5 s without polling.
//
// Made from a source of decisions, so that the property test (RapidCheck picks each decision) and
// the fuzzer (its input bytes are the decisions) walk the same streams.
//
// CheckStream plays a stream to the real manager and names the first property the outputs break.
// The badge reader is fed either the pieces with their times and the hang-ups (TFeed::Timed), or
// a line its own thread reads, under a test clock set to each piece's time before it is written
// (TFeed::Line). Then:
//  (a) a card holds one patient's data, from a swipe of that patient in the burst it came in;
//      only README's named case mixes two: two swipes closer than 150 ms are one burst, and the
//      second's track 2 joins the first when that one lacked a track 2;
//  (b) every swipe that is whole and had the line to itself, 150 ms or more from every other byte
//      (and from a hang-up after it), comes out exactly once, as what the road makes of it (a
//      card, a card without number, one failed read for a card number without a code or a fiscal
//      code whose check character is wrong), busy or not; everything comes out in the order made;
//  (c) noise never reaches the outputs as a card;
//  (d) at most one failed read a burst (bytes closer than 150 ms, a hang-up between two ends one);
//  (e) a swipe cut by a hang-up is never half a card: whatever comes of it holds whole tracks;
// and a reader pulled out is one "MAGNETIC READER ERROR" each time, nothing else is an error.
// The outputs are seen from outside: the cards the manager dispatches, its beeps and its
// "errore in lettura", each with the time of the swipe it came from (the reader's SwipeTick).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "FakePort.h"
#include "core/Clock.h"
#include "core/TSManager.h"
#include "log/UTSLog.h"

namespace readerstreams {

// Where the generator's choices come from.
class TDecisions {
 public:
  virtual ~TDecisions() = default;
  // A number in [0, n); 0 when n <= 1.
  virtual uint32_t Below(uint32_t n) = 0;
  bool Percent(uint32_t p) { return Below(100) < p; }
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  char PickChar(const std::string& s) { return s[Below(static_cast<uint32_t>(s.size()))]; }
};

class TSeededDecisions : public TDecisions {
 public:
  explicit TSeededDecisions(uint64_t seed) : fRandom(seed) {}
  uint32_t Below(uint32_t n) override { return n <= 1 ? 0 : static_cast<uint32_t>(fRandom() % n); }

 private:
  std::mt19937_64 fRandom;
};

// The fuzzer's input read as decisions, as many bytes each as its range needs; once the input is
// used up every decision is 0, which ends the stream.
class TByteDecisions : public TDecisions {
 public:
  TByteDecisions(const uint8_t* data, size_t size) : fData(data), fSize(size) {}
  uint32_t Below(uint32_t n) override {
    if (n <= 1) return 0;
    uint64_t v = 0;
    for (uint64_t span = 1; span < n; span <<= 8) v = (v << 8) | (fPos < fSize ? fData[fPos++] : 0);
    return static_cast<uint32_t>(v % n);
  }

 private:
  const uint8_t* fData;
  size_t fSize;
  size_t fPos = 0;
};

// The world the streams live in, in real milliseconds: a reader's, a hand's and a program's.
constexpr uint32_t kPieceGapMaxMs = 40;  // between a swipe's pieces: 9600 baud, a USB adapter's latency
constexpr uint32_t kSlowGapMaxMs = 299;  // a slow line, now and then, anywhere below a stall
constexpr uint32_t kStallMinMs = 300, kStallMaxMs = 1500;  // a line that stalls inside a swipe
constexpr uint32_t kCloseGapMaxMs = 149;                   // items this close: closer than a hand swipes two cards
constexpr uint32_t kBandMaxMs = 400;                       // the band of items that are apart, yet close
constexpr uint32_t kHandGapMaxMs = 6000;
constexpr uint32_t kPollMs = 200;                        // the window's timer
constexpr uint32_t kBusyMinMs = 500, kBusyMaxMs = 5000;  // the program busy, no poll
// README's promise: a quiet this long on the line ends a swipe, whatever the program does.
constexpr uint32_t kApartMs = 150;

const char kStx = '\x02';
const char kEtx = '\x03';

struct TPatient {
  std::string code, surname, name, number;
  bool checkOk = true;  // whether its code's check character is right
  std::string Track1() const { return code + surname + " " + name; }
  // The code in the 32-digit form some cards carry on track 2: two digits a character.
  std::string CodeTrack() const {
    std::string t;
    for (char c : code) {
      const int v = c >= '0' && c <= '9' ? c - '0' : c - 54;
      t += static_cast<char>('0' + v / 10);
      t += static_cast<char>('0' + v % 10);
    }
    return t;
  }
  std::string Track3() const { return "9" + number.substr(3) + "0"; }
};

// Each with a code, a name and a card number of its own. Anna Esposito and Giovanni Romano hold
// codes with letters in place of digits (omocodia); Luigi Colombo's code has a wrong check
// character (its right one is R).
inline const std::vector<TPatient>& Patients() {
  static const std::vector<TPatient> patients = {
      {"RSSMRA85T10H501O", "ROSSI", "MARIO", "80380001200012345678"},
      {"VRDGPP80A41F205B", "VERDI", "GIUSEPPINA", "80380001200087654321"},
      {"BNCLCU90A01F205V", "BIANCHI", "LUCA", "80380001200011112222"},
      {"SPSNNA72M52F83VA", "ESPOSITO", "ANNA", "80380001200033334444"},
      {"RMNGNN67C1RL21VM", "ROMANO", "GIOVANNI", "80380001200055556666"},
      {"CLMLGU77P12A944K", "COLOMBO", "LUIGI", "80380001200077778888", false},
  };
  return patients;
}

enum class TShape { TwoTracks, ThreeTracks, Track1Only, Track2Code, Track2Number };
enum class TOutcome { Card, Beep, Fail };

const std::vector<std::string> kFramingNames = {"StxEtx", "StxEtxCheckByte", "CrLf",        "Cr",
                                                "Lf",     "CrLfEachTrack",   "CrEachTrack", "CrTrailer"};

struct TChunk {
  uint64_t at = 0;  // when it came off the line
  std::string bytes;
};

struct TItem {
  std::string what;  // for the report
  bool swipe = false;
  size_t patient = 0;
  TShape shape = TShape::TwoTracks;
  bool whole = false;  // nothing cut, lost or stray inside, no pause of kApartMs or more
  bool stray = false;  // a stray sentinel inside
  std::vector<TChunk> chunks;
  uint64_t First() const { return chunks.front().at; }
  uint64_t Last() const { return chunks.back().at; }
};

struct TBusy {
  uint64_t from = 0, ms = 0;
};

struct TStream {
  uint32_t framing = 0;
  std::vector<TItem> items;
  std::vector<uint64_t> hangups;  // the line hangs up, after every byte of that millisecond
  std::vector<TBusy> busy;
  std::vector<uint64_t> polls;
};

// What the road makes of a whole swipe of `p` read as `shape`, and the card's fields.
struct TExpected {
  TOutcome outcome = TOutcome::Card;
  std::string code, surname, name, number;
};

inline TExpected Expected(const TPatient& p, TShape shape) {
  TExpected e;
  if (shape == TShape::Track2Number) {
    e.outcome = TOutcome::Fail;  // a card number without a code
    return e;
  }
  if (!p.checkOk) {
    e.outcome = TOutcome::Fail;
    return e;
  }
  e.code = p.code;
  if (shape != TShape::Track2Code) {
    e.surname = p.surname;
    e.name = p.name;
  }
  if (shape == TShape::TwoTracks || shape == TShape::ThreeTracks) e.number = p.number;
  return e;
}

class TStreamMaker {
 public:
  // `smallNoise`: noise of a few kilobytes at most, so that a line read by the reader's thread
  // never fills what the thread keeps for a poll.
  explicit TStreamMaker(TDecisions& d, bool smallNoise = false) : d(d), smallNoise(smallNoise) {}

  TStream Make() {
    s = TStream();
    s.framing = d.Below(8);
    checks = d.Percent(50);
    thirdPlus = d.Percent(50);
    const bool noiseOnly = d.Percent(10);
    uint64_t t = 1000000 + d.Below(kPollMs);
    const uint32_t count = 1 + d.Below(16);
    for (uint32_t i = 0; i < count; ++i) {
      const uint64_t gap = i > 0 ? Gap() : 0;
      if (i > 0) t = s.items.back().Last() + gap;
      // Now and then the next patient's card read on track 2 alone right behind a card read on
      // track 1 alone: README's case of two swipes that join.
      const bool join = i > 0 && gap < kApartMs && s.items.back().swipe && s.items.back().shape == TShape::Track1Only &&
                        d.Percent(50);
      TItem item = join                         ? Swipe(t, d.Percent(50) ? TShape::Track2Number : TShape::Track2Code)
                   : noiseOnly || d.Percent(25) ? Noise(t)
                                                : Swipe(t);
      s.items.push_back(std::move(item));
    }
    HangUps();
    Polls();
    return s;
  }

 private:
  uint64_t Gap() {
    const uint32_t r = d.Below(100);
    if (r < 15) return d.Between(1, kCloseGapMaxMs);  // closer than a hand: they may join
    if (r < 55) return d.Between(kApartMs, kBandMaxMs);
    if (r < 75) return d.Between(kApartMs, 1500);
    return d.Between(kApartMs, kHandGapMaxMs);
  }

  // The reader pulled out now and then: inside an item, between two of its pieces, or after one,
  // mostly within 400 ms of its last byte (both sides of the quiet that ends a swipe).
  void HangUps() {
    if (!d.Percent(35)) return;
    for (uint32_t n = 1 + d.Below(2); n > 0; --n) {
      const TItem& it = s.items[d.Below(static_cast<uint32_t>(s.items.size()))];
      if (it.chunks.size() > 1 && d.Percent(30)) {
        const size_t k = d.Below(static_cast<uint32_t>(it.chunks.size() - 1));
        s.hangups.push_back(it.chunks[k].at + d.Below(static_cast<uint32_t>(it.chunks[k + 1].at - it.chunks[k].at)));
      } else {
        s.hangups.push_back(it.Last() + d.Below(d.Percent(70) ? kBandMaxMs : 3000));
      }
    }
    std::sort(s.hangups.begin(), s.hangups.end());
  }

  // The window's 200 ms timer from a phase of its own, and busy spells without a poll: some over
  // a swipe or two, some anywhere.
  void Polls() {
    const uint64_t start = s.items.front().First();
    uint64_t end = s.items.back().Last();
    if (!s.hangups.empty()) end = std::max(end, s.hangups.back());
    end += 3000;
    for (uint32_t n = d.Below(5); n > 0; --n) {
      TBusy b;
      b.ms = d.Between(kBusyMinMs, kBusyMaxMs);
      if (d.Percent(60)) {
        const TItem& over = s.items[d.Below(static_cast<uint32_t>(s.items.size()))];
        b.from = over.First() > 300 ? over.First() - d.Below(300) : over.First();
      } else {
        b.from = start + d.Below(static_cast<uint32_t>(end - start));
      }
      s.busy.push_back(b);
    }
    uint64_t p = start - 1 - d.Below(kPollMs);
    for (size_t after = 0; after < 5;) {  // and five polls once the program is free at the end
      s.polls.push_back(p);
      p += kPollMs;
      for (bool moved = true; moved;) {  // the next poll once it is free
        moved = false;
        for (const TBusy& b : s.busy)
          if (p > b.from && p < b.from + b.ms) {
            p = b.from + b.ms;
            moved = true;
          }
      }
      if (p > end) ++after;
    }
  }

  // Puts `bytes` on the line from `t` on, in pieces. False when the line paused kApartMs or more
  // inside: a slow line now and then anywhere up to 299 ms between two pieces, or a stall.
  bool Deliver(TItem& item, const std::string& bytes, uint64_t t, bool mayPause) {
    const uint32_t mode = d.Below(10);
    const size_t fixed = 1 + d.Below(16);
    const bool slow = mayPause && d.Percent(35);
    bool steady = true;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t n = bytes.size() - at;
      if (mode >= 3 && mode < 7) n = std::min(n, fixed);
      if (mode >= 7) n = std::min(n, static_cast<size_t>(1 + d.Below(static_cast<uint32_t>(std::min<size_t>(n, 64)))));
      if (at > 0) {
        uint64_t gap = d.Below(kPieceGapMaxMs + 1);
        if (slow && d.Percent(15)) gap = d.Below(kSlowGapMaxMs + 1);
        if (mayPause && d.Percent(2)) gap = d.Between(kStallMinMs, kStallMaxMs);
        if (gap >= kApartMs) steady = false;
        t += gap;
      }
      item.chunks.push_back({t, bytes.substr(at, n)});
      at += n;
    }
    return steady;
  }

  std::string Check(bool track1) {
    if (!checks) return "";
    // The ranges readers send them in (track 1 0x20-0x5F, tracks 2 and 3 0x30-0x3F), sentinels
    // and '?' among them, which are the values that try a framer: more of those.
    if (d.Percent(40)) return std::string(1, d.PickChar(track1 ? "%;+?" : ";?"));
    return std::string(1, static_cast<char>(track1 ? d.Between(0x20, 0x5F) : d.Between(0x30, 0x3F)));
  }

  TItem Swipe(uint64_t t, std::optional<TShape> shape = std::nullopt) {
    TItem item;
    item.swipe = true;
    item.patient = d.Below(static_cast<uint32_t>(Patients().size()));
    const TPatient& p = Patients()[item.patient];
    const uint32_t kind = d.Below(100);
    item.shape = shape       ? *shape
                 : kind < 45 ? TShape::TwoTracks
                 : kind < 60 ? TShape::ThreeTracks
                 : kind < 75 ? TShape::Track1Only
                 : kind < 90 ? TShape::Track2Code
                             : TShape::Track2Number;
    std::vector<std::string> blocks;
    if (item.shape != TShape::Track2Code && item.shape != TShape::Track2Number)
      blocks.push_back("%" + p.Track1() + "?" + Check(true));
    if (item.shape == TShape::Track2Code) blocks.push_back(";" + p.CodeTrack() + "?" + Check(false));
    if (item.shape == TShape::Track2Number || item.shape == TShape::TwoTracks || item.shape == TShape::ThreeTracks)
      blocks.push_back(";" + p.number + "?" + Check(false));
    if (item.shape == TShape::ThreeTracks) blocks.push_back((thirdPlus ? "+" : ";") + p.Track3() + "?" + Check(false));
    std::string all;
    for (const std::string& b : blocks) all += b;
    std::string bytes;
    switch (s.framing) {
      case 0:
        bytes = kStx + all + kEtx;
        break;
      case 1:
        bytes = kStx + all + kEtx + static_cast<char>(d.Below(256));  // a check byte of any value
        break;
      case 2:
        bytes = all + "\r\n";
        break;
      case 3:
        bytes = all + "\r";
        break;
      case 4:
        bytes = all + "\n";
        break;
      case 5:
        for (const std::string& b : blocks) bytes += b + "\r\n";
        break;
      case 6:
        for (const std::string& b : blocks) bytes += b + "\r";
        break;
      default:
        bytes = all + "\r" + static_cast<char>(d.Below(256));  // a trailer of any value
        break;
    }
    static const char* const kShapes[] = {"two tracks", "three tracks", "track 1 only", "track 2 only (code)",
                                          "track 2 only (card number)"};
    item.what = p.surname + ", " + kShapes[static_cast<int>(item.shape)] + (checks ? ", check characters" : "");
    item.whole = true;
    if (d.Percent(12)) {  // line ends lost on the line: the swipe is still whole
      std::string kept;
      for (char c : bytes)
        if ((c != '\r' && c != '\n') || d.Percent(50)) kept.push_back(c);
      if (kept != bytes) {
        item.what += ", line ends lost";
        // The trailer then runs into the swipe: after a '%' check character it reads as the start
        // of another (nothing on the line tells them apart).
        if (s.framing == 7) item.whole = false;
      }
      bytes = kept;
    }
    if (d.Percent(8) && bytes.size() > 1) {
      bytes.resize(1 + d.Below(static_cast<uint32_t>(bytes.size() - 1)));
      item.what += ", cut";
      item.whole = false;
    }
    if (d.Percent(4)) {
      bytes.insert(d.Below(static_cast<uint32_t>(bytes.size() + 1)), 1, d.PickChar("%;+"));
      item.what += ", stray sentinel inside";
      item.whole = false;
      item.stray = true;
    }
    if (!Deliver(item, bytes, t, true)) {
      item.what += ", line paused inside";
      item.whole = false;
    }
    return item;
  }

  // A burst of noise: bytes of every value, the track-like printable bytes of a faulty line, a
  // flood of one byte, or a stray sentinel.
  TItem Noise(uint64_t t) {
    TItem item;
    const uint32_t kind = d.Below(10);
    std::string bytes;
    auto some = [&](const std::string& alphabet) {
      for (uint32_t n = 1 + d.Below(d.Percent(5) ? 4000 : 80); n > 0; --n) bytes.push_back(d.PickChar(alphabet));
    };
    if (kind < 3) {
      for (uint32_t n = 1 + d.Below(d.Percent(5) ? 4000 : 80); n > 0; --n)
        bytes.push_back(static_cast<char>(d.Below(256)));
      item.what = "noise of any byte, " + std::to_string(bytes.size()) + " bytes";
    } else if (kind < 6) {
      static const std::string trackLike = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ?%;+\r\n";
      some(trackLike);
      item.what = "track-like noise, " + std::to_string(bytes.size()) + " bytes";
    } else if (kind < 8) {
      const char c = d.PickChar(std::string("%;+?\x02\x03\r\n\x00\xff", 10));
      bytes = std::string(1 + d.Below(d.Percent(10) ? (smallNoise ? 4000 : 70000) : 600), c);
      item.what = "flood of " + std::to_string(bytes.size()) + " x " + std::to_string(static_cast<unsigned char>(c));
    } else {
      bytes = std::string(1, d.PickChar("%;+"));
      if (d.Percent(30)) bytes += "\r\n";
      item.what = "stray sentinel";
    }
    Deliver(item, bytes, t, false);
    return item;
  }

  TDecisions& d;
  const bool smallNoise;
  TStream s;
  bool checks = false;
  bool thirdPlus = false;
};

// A byte string as a C++ expression: literals, and runs of one byte as std::string(n, c).
inline std::string Quote(const std::string& bytes) {
  std::string out;
  bool open = false, afterHex = false;
  auto put = [&](const std::string& t, bool hex) {
    if (!open) out += out.empty() ? "\"" : " + \"";
    // A hex escape would swallow the hex digits after it: split the literal there.
    else if (afterHex && std::isxdigit(static_cast<unsigned char>(t[0]))) out += "\" \"";
    open = true;
    afterHex = hex;
    out += t;
  };
  auto escape = [](unsigned char c) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "\\x%02x", c);
    return std::string(hex);
  };
  for (size_t i = 0; i < bytes.size();) {
    size_t run = 1;
    while (i + run < bytes.size() && bytes[i + run] == bytes[i]) ++run;
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (run > 8) {
      if (open) out += "\"";
      open = false;
      const bool plain = c >= 0x20 && c < 0x7f && c != '\'' && c != '\\';
      out += std::string(out.empty() ? "" : " + ") + "std::string(" + std::to_string(run) + ", '" +
             (plain ? std::string(1, static_cast<char>(c)) : escape(c)) + "')";
    } else {
      for (size_t k = 0; k < run; ++k) {
        if (c == '\r') put("\\r", false);
        else if (c == '\n') put("\\n", false);
        else if (c == '"' || c == '\\') put(std::string("\\") + static_cast<char>(c), false);
        else if (c >= 0x20 && c < 0x7f) put(std::string(1, static_cast<char>(c)), false);
        else put(escape(c), true);
      }
    }
    i += run;
  }
  if (open) out += "\"";
  return out.empty() ? "\"\"" : out;
}

// How the badge reader hears the line.
enum class TFeed {
  Timed,  // the pieces and the hang-ups handed over with their times, as the line's own reader does
  Line,   // a line (a pipe) that the reader's own thread reads, the test clock set to each piece's time
};

// What came out, seen from outside the reader.
struct TOutput {
  TOutcome kind = TOutcome::Card;
  uint64_t tick = 0;  // the time of the swipe it came from
  std::string code, surname, name, number;
  bool hasNumber = false;
};

// A stream played.
struct TRun {
  std::vector<TOutput> out;
  std::vector<std::string> errors;           // what a stream should never give
  size_t lossReports = 0;                    // "MAGNETIC READER ERROR: Reading of data failed"
  std::vector<std::vector<bool>> delivered;  // per item, per piece: it reached the reader
  std::vector<uint64_t> hangups;             // the hang-ups that took the line (it was there)
};

inline std::string Show(const TOutput& o) {
  switch (o.kind) {
    case TOutcome::Beep:
      return "a beep";
    case TOutcome::Fail:
      return "a failed read";
    default:
      return "the card " + o.code + "|" + o.surname + "|" + o.name + "|" + (o.hasNumber ? o.number : "(no number)");
  }
}

inline std::string Describe(const TStream& s, const TRun* run = nullptr) {
  const uint64_t t0 = s.items.front().First();
  auto ms = [t0](uint64_t t) { return std::to_string(static_cast<int64_t>(t - t0)); };
  std::string out = "  reader: " + kFramingNames[s.framing] + "\n";
  for (const TBusy& b : s.busy) out += "  busy from " + ms(b.from) + " ms for " + std::to_string(b.ms) + " ms\n";
  for (uint64_t h : s.hangups) {
    const bool took = !run || std::find(run->hangups.begin(), run->hangups.end(), h) != run->hangups.end();
    out += "  the line hangs up at " + ms(h) + " ms" + (took ? "" : " (it was already gone)") + "\n";
  }
  for (size_t i = 0; i < s.items.size(); ++i) {
    const TItem& it = s.items[i];
    out += "  item " + std::to_string(i) + ": " + (it.swipe ? "" : "(") + it.what + (it.swipe ? "" : ")") + "\n";
    for (size_t k = 0; k < it.chunks.size(); ++k) {
      const TChunk& c = it.chunks[k];
      const bool gone = run && !run->delivered[i][k];
      out += "    at " + ms(c.at) + " ms: " + Quote(c.bytes) + (gone ? " (the line was gone)" : "") + "\n";
    }
  }
  if (run)
    for (const TOutput& o : run->out) out += "  out at " + ms(o.tick) + " ms: " + Show(o) + "\n";
  return out;
}

inline TRun RunStream(const TStream& s, TFeed feed = TFeed::Timed) {
  TRun run;
  std::atomic<uint64_t> tick{s.polls.front()};
  SetClockForTests(nullptr, [&tick] { return tick.load(); });
  std::vector<std::string> logs;
  TakeLogLines(logs);  // not this stream's
  logs.clear();
  {
    auto line = std::make_shared<FakeLine>();
    TTSManager m;
    TBRU53BadgeReader& reader = m.BadgeReader();
    UseFakeLine(reader, line);
    m.Cfg.usebru = true;
    m.Cfg.selectedcom = "ttyUSB0";
    auto emit = [&](TOutcome kind) {
      TOutput o;
      o.kind = kind;
      o.tick = reader.SwipeTick();
      run.out.push_back(o);
      return &run.out.back();
    };
    m.OnCardReaded = [&](TTSManager*, const TCardRecord& r) {
      TOutput* o = emit(TOutcome::Card);
      o->code = r.Value("CODIFSCALE");
      o->surname = r.Value("COGNOME");
      o->name = r.Value("NOME");
      o->number = r.Value("NUMTESSERA");
      o->hasNumber = r.Has("NUMTESSERA");
    };
    m.BeepProc = [&] { emit(TOutcome::Beep); };
    m.OnDispoError = [&](TTSManager*, int32_t, const std::string& text) {
      if (text == "errore in lettura") emit(TOutcome::Fail);
      else run.errors.push_back(text);
    };
    m.OnAppException = [&](TTSManager*, const std::exception& e) { run.errors.push_back(e.what()); };
    m.Start();

    struct TPiece {
      size_t item, chunk;
    };
    std::vector<TPiece> pieces;
    for (size_t i = 0; i < s.items.size(); ++i) {
      run.delivered.emplace_back(s.items[i].chunks.size(), false);
      for (size_t k = 0; k < s.items[i].chunks.size(); ++k) pieces.push_back({i, k});
    }
    auto at = [&](size_t p) { return s.items[pieces[p].item].chunks[pieces[p].chunk].at; };
    // Timed: a hang-up handed over that no poll has taken yet.
    bool lossPending = false;
    auto lineThere = [&] {
      if (feed == TFeed::Line) return line->writeFd >= 0;
      return !lossPending && reader.Status() == sdAttivo;
    };
    // Waits for the reader's thread, bounded: false (and an error) when it never came.
    auto waitFor = [&](const char* what, auto done) {
      const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
          run.errors.push_back(std::string("the reader's thread never ") + what);
          return false;
        }
        std::this_thread::yield();
      }
      return true;
    };
    size_t nextPiece = 0, nextHangUp = 0;
    for (uint64_t poll : s.polls) {
      // What came on the line by now, in order; a hang-up after the bytes of its millisecond.
      for (;;) {
        const bool piece = nextPiece < pieces.size() && at(nextPiece) <= poll;
        const bool hangUp = nextHangUp < s.hangups.size() && s.hangups[nextHangUp] <= poll;
        if (piece && (!hangUp || at(nextPiece) <= s.hangups[nextHangUp])) {
          const TPiece p = pieces[nextPiece++];
          const TChunk& c = s.items[p.item].chunks[p.chunk];
          tick = c.at;
          if (!lineThere()) continue;  // pulled out: nobody hears it
          run.delivered[p.item][p.chunk] = true;
          if (feed == TFeed::Timed) {
            reader.Receive(c.bytes.data(), c.bytes.size(), c.at);
          } else {
            line->Push(c.bytes);
            if (!waitFor("took the bytes off the line", [&] { return line->Taken(); })) break;
          }
        } else if (hangUp) {
          const uint64_t h = s.hangups[nextHangUp++];
          tick = h;
          if (!lineThere()) continue;
          run.hangups.push_back(h);
          if (feed == TFeed::Timed) {
            reader.ReceiveHangUp(h);
            lossPending = true;
          } else {
            const int seen = line->hangupsSeen;
            line->HangUp();
            // Polled as soon as the reader's thread has seen it go (and a moment later, for it to
            // note it), until the reader has heard of it: it hears of it at its own time. A poll
            // that came before the note would settle up to the same time: the same outputs.
            if (!waitFor("saw the hang-up", [&] { return line->hangupsSeen > seen; })) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (!waitFor("told the hang-up", [&] {
                  m.TimerCns();
                  return reader.Status() != sdAttivo;
                }))
              break;
          }
        } else {
          break;
        }
      }
      if (!run.errors.empty()) break;
      tick = poll;
      m.TimerCns();
      if (lossPending && reader.Status() != sdAttivo) lossPending = false;
    }
    m.Stop();
  }
  SetClockForTests(nullptr, nullptr);
  TakeLogLines(logs);
  for (const std::string& l : logs) {
    if (l.find("MAGNETIC READER ERROR: Reading of data failed") != std::string::npos) ++run.lossReports;
    else if (l.find("MAGNETIC READER ERROR") != std::string::npos) run.errors.push_back(l);
  }
  return run;
}

// What the properties were checked on, for a test that the streams reach them.
struct TCoverage {
  size_t apart = 0;             // swipes (b) held for
  size_t inTheBand = 0;         // of them, with another item 150-400 ms before or after
  size_t busy = 0;              // of them, made while the program was busy
  size_t slowInside = 0;        // of them, with a pause of 41-149 ms between two pieces
  size_t beforeHangUp = 0;      // of them, with the line hanging up 150-400 ms after
  size_t beforeHangUpBusy = 0;  // of those, the hang-up while the program was busy
  size_t cutByHangUp = 0;       // swipes a hang-up cut, (e) held for
  size_t joined = 0;            // cards of README's named case
  std::vector<size_t> shapes = std::vector<size_t>(5), framings = std::vector<size_t>(8),
                      patients = std::vector<size_t>(6);
};

// The first property the stream breaks, with the stream; empty when it keeps them all.
inline std::string CheckStream(const TStream& s, TFeed feed = TFeed::Timed, TCoverage* cover = nullptr) {
  const TRun run = RunStream(s, feed);
  const std::vector<TOutput>& out = run.out;
  auto broken = [&](const std::string& what) { return what + "\n" + Describe(s, &run); };
  if (!run.errors.empty()) return broken("an error: " + run.errors.front());
  if (run.lossReports != run.hangups.size())
    return broken(std::to_string(run.hangups.size()) + " hang-ups, " + std::to_string(run.lossReports) +
                  " times \"MAGNETIC READER ERROR: Reading of data failed\"");
  auto busyAt = [&](uint64_t t) {
    for (const TBusy& b : s.busy)
      if (t >= b.from && t < b.from + b.ms) return true;
    return false;
  };

  // The pieces that reached the reader, in time order, each with its burst: the next piece
  // closer than 150 ms, with no hang-up between, is in the same one.
  struct TSeen {
    uint64_t at;
    size_t item, chunk, burst;
  };
  std::vector<TSeen> seen;
  std::vector<size_t> firstSeen(s.items.size(), SIZE_MAX), lastSeen(s.items.size(), SIZE_MAX);
  size_t nextHangUp = 0, burst = 0;
  for (size_t i = 0; i < s.items.size(); ++i)
    for (size_t k = 0; k < s.items[i].chunks.size(); ++k) {
      if (!run.delivered[i][k]) continue;
      const uint64_t at = s.items[i].chunks[k].at;
      bool hungUp = false;
      for (; nextHangUp < run.hangups.size() && run.hangups[nextHangUp] < at; ++nextHangUp)
        hungUp = hungUp || (!seen.empty() && run.hangups[nextHangUp] >= seen.back().at);
      if (!seen.empty() && (at - seen.back().at >= kApartMs || hungUp)) ++burst;
      if (firstSeen[i] == SIZE_MAX) firstSeen[i] = seen.size();
      lastSeen[i] = seen.size();
      seen.push_back({at, i, k, burst});
    }
  // Whether the line hung up in [from, to).
  auto hangUpIn = [&](uint64_t from, uint64_t to) {
    for (uint64_t h : run.hangups)
      if (h >= from && h < to) return true;
    return false;
  };

  // The piece each output came from: the one that reached the reader at its time.
  std::map<uint64_t, size_t> lastAt;  // the last piece at each time
  for (size_t j = 0; j < seen.size(); ++j) lastAt[seen[j].at] = j;
  std::vector<size_t> from(out.size(), SIZE_MAX);  // into seen
  for (size_t k = 0; k < out.size(); ++k) {
    if (auto at = lastAt.find(out[k].tick); at != lastAt.end()) from[k] = at->second;
    if (from[k] == SIZE_MAX)
      return broken(Show(out[k]) + " with the time " + std::to_string(out[k].tick) + ", when no byte came");
    if (k > 0 && from[k] < from[k - 1]) return broken("(b) " + Show(out[k]) + " out of order");
  }

  const std::vector<TPatient>& patients = Patients();
  auto whose = [&](auto field, const std::string& value) {
    for (size_t p = 0; p < patients.size(); ++p)
      if (field(patients[p]) == value) return p;
    return patients.size();
  };
  // A swipe that gave no track 2 of its own: one its track 2 may join (README).
  auto lackedTrack2 = [&](const TItem& it) { return it.shape == TShape::Track1Only || !it.whole; };
  for (size_t k = 0; k < out.size(); ++k) {
    const TOutput& o = out[k];
    if (o.kind != TOutcome::Card) continue;
    const TItem& it = s.items[seen[from[k]].item];
    // Noise that spells out a whole card (only a fuzzer writes such noise) is a card. Its frame may
    // have begun in noise earlier in the burst and ended in a later piece, a swipe's too, and a
    // line end inside a track is dropped.
    std::string noise;
    size_t burstStart = from[k];
    while (burstStart > 0 && seen[burstStart - 1].burst == seen[from[k]].burst) --burstStart;
    for (size_t j = burstStart; j <= from[k]; ++j)
      if (!s.items[seen[j].item].swipe) noise += s.items[seen[j].item].chunks[seen[j].chunk].bytes;
    std::erase_if(noise, [](char c) { return c == '\r' || c == '\n'; });  // a frame never keeps a line end
    auto noiseSpells = [&](const std::string& field) {
      return !field.empty() && noise.find(field) != std::string::npos;
    };
    TPatient spelled;
    spelled.code = o.code;
    if (!o.code.empty() && (noiseSpells(o.code) || noiseSpells(spelled.CodeTrack()))) continue;
    // (c) A card's code is a patient's.
    const size_t p = whose([](const TPatient& x) { return x.code; }, o.code);
    if (p == patients.size()) return broken("(c) a card from noise or broken bytes: " + Show(o));
    // The swipes of its burst up to it, in order: one of them is that patient's.
    std::vector<size_t> swipes;
    for (size_t j = 0; j <= from[k]; ++j) {
      const size_t i = seen[j].item;
      if (seen[j].burst == seen[from[k]].burst && s.items[i].swipe && (swipes.empty() || swipes.back() != i))
        swipes.push_back(i);
    }
    size_t own = swipes.size();
    for (size_t w = 0; w < swipes.size() && own == swipes.size(); ++w)
      if (s.items[swipes[w]].patient == p) own = w;
    if (own == swipes.size())
      return broken((it.swipe ? "(a) " : "(c) ") + Show(o) + " where no swipe of that patient came");
    // (a) Nothing on it from another patient, but a track 2 that joined a swipe without one. A
    // field the burst's noise spells (a name after a swipe cut short) came from the noise.
    const size_t bySurname = whose([](const TPatient& x) { return x.surname; }, o.surname);
    const size_t byName = whose([](const TPatient& x) { return x.name; }, o.name);
    if ((bySurname != patients.size() && bySurname != p && !noiseSpells(o.surname)) ||
        (byName != patients.size() && byName != p && !noiseSpells(o.name)))
      return broken("(a) a card with two patients: " + Show(o));
    const size_t byNumber = whose([](const TPatient& x) { return x.number; }, o.number);
    if (byNumber != patients.size() && byNumber != p && !noiseSpells(o.number)) {
      bool named = false;
      for (size_t w = 0; w < swipes.size(); ++w)
        for (size_t v = w + 1; v < swipes.size(); ++v)
          named = named || (s.items[swipes[w]].patient == p && lackedTrack2(s.items[swipes[w]]) &&
                            s.items[swipes[v]].patient == byNumber);
      if (!named) return broken("(a) a card with two patients: " + Show(o));
      if (cover) ++cover->joined;
    }
  }

  // (b) Each whole swipe that had the line to itself: exactly what the road makes of it.
  for (size_t i = 0; i < s.items.size(); ++i) {
    const TItem& it = s.items[i];
    if (!it.swipe || !it.whole || firstSeen[i] == SIZE_MAX) continue;
    bool all = true;
    for (bool d : run.delivered[i]) all = all && d;
    const size_t sb = firstSeen[i], se = lastSeen[i];
    const bool apartBefore = sb == 0 || seen[sb - 1].burst != seen[sb].burst;
    const bool apartAfter =
        (se + 1 == seen.size() || seen[se + 1].burst != seen[se].burst) && !hangUpIn(it.Last(), it.Last() + kApartMs);
    if (!all || !apartBefore || !apartAfter) continue;
    const TExpected e = Expected(patients[it.patient], it.shape);
    std::vector<const TOutput*> got;
    for (size_t k = 0; k < out.size(); ++k)
      if (seen[from[k]].item == i) got.push_back(&out[k]);
    std::string shown;
    for (const TOutput* o : got) shown += " " + Show(*o) + ";";
    const bool right = got.size() == 1 && got[0]->kind == e.outcome &&
                       (e.outcome != TOutcome::Card ||
                        (got[0]->code == e.code && got[0]->surname == e.surname && got[0]->name == e.name &&
                         got[0]->number == e.number && got[0]->hasNumber == !e.number.empty()));
    if (!right) return broken("(b) item " + std::to_string(i) + " (" + it.what + ") gave:" + shown);
    if (!cover) continue;
    ++cover->apart;
    const uint64_t before = sb == 0 ? UINT64_MAX : it.First() - seen[sb - 1].at;
    const uint64_t after = se + 1 == seen.size() ? UINT64_MAX : seen[se + 1].at - it.Last();
    cover->inTheBand += before <= kBandMaxMs || after <= kBandMaxMs;
    cover->busy += busyAt(it.First()) || busyAt(it.Last());
    for (size_t k = 1; k < it.chunks.size(); ++k)
      if (it.chunks[k].at - it.chunks[k - 1].at > kPieceGapMaxMs) {
        ++cover->slowInside;
        break;
      }
    for (uint64_t h : run.hangups)
      if (h >= it.Last() + kApartMs && h < it.Last() + kBandMaxMs && h - it.Last() < after) {
        ++cover->beforeHangUp;
        cover->beforeHangUpBusy += busyAt(h);
      }
    ++cover->shapes[static_cast<size_t>(it.shape)];
    ++cover->framings[s.framing];
    ++cover->patients[it.patient];
  }

  // (e) A swipe that a hang-up cut (the line went inside it or within the quiet after it), with
  // the line to itself before: whatever comes of it holds whole tracks.
  for (size_t i = 0; i < s.items.size(); ++i) {
    const TItem& it = s.items[i];
    if (!it.swipe || it.stray || !run.delivered[i][0]) continue;
    const size_t sb = firstSeen[i], se = lastSeen[i];
    if (sb > 0 && seen[sb - 1].burst == seen[sb].burst) continue;
    bool all = true;
    for (bool d : run.delivered[i]) all = all && d;
    if (all && !hangUpIn(seen[se].at, seen[se].at + kApartMs)) continue;
    if (cover) ++cover->cutByHangUp;
    for (size_t k = 0; k < out.size(); ++k) {
      const TOutput& o = out[k];
      if (seen[from[k]].item != i || o.kind != TOutcome::Card) continue;
      const bool names = (o.surname.empty() && o.name.empty()) ||
                         whose([](const TPatient& x) { return x.surname + " " + x.name; }, o.surname + " " + o.name) !=
                             patients.size();
      const bool number =
          !o.hasNumber || whose([](const TPatient& x) { return x.number; }, o.number) != patients.size();
      if (!names || !number) return broken("(e) half a card from item " + std::to_string(i) + ": " + Show(o));
    }
  }

  // (d) One failed read a burst at most. The reader hands on only what the road sends: a swipe
  // the road would drop with a beep is a failed read of the reader, which counts in its burst's one.
  for (const TOutput& o : out)
    if (o.kind == TOutcome::Beep) return broken("(d) a beep at " + std::to_string(o.tick) + " outside a failed read");
  std::vector<size_t> failedBursts;
  for (size_t k = 0; k < out.size(); ++k) {
    if (out[k].kind != TOutcome::Fail) continue;
    const size_t b = seen[from[k]].burst;
    if (std::find(failedBursts.begin(), failedBursts.end(), b) != failedBursts.end())
      return broken("(d) two failed reads in the burst of the byte at " + std::to_string(out[k].tick));
    failedBursts.push_back(b);
  }
  return "";
}

}  // namespace readerstreams
