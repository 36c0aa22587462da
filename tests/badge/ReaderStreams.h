#pragma once
// Reader streams: a front desk seen from the badge reader's side. Patients' cards swiped through
// a reader of one of the eight framings, read whole, on track 1 alone, on track 2 alone (the code
// in its 32-digit form, or only the card number) or on three tracks, with check characters of
// any value after each track; swipes cut short, with line ends lost or a stray sentinel inside, a
// line that stalls in the middle of one; bursts of noise of every byte value between them. Each
// byte comes at an instant of its own, in real milliseconds: a reader's pieces a few milliseconds
// apart, the next card not before a hand could swipe it. The program polls every 200 ms, and is
// now and then busy for 0.5 to 5 s without polling.
//
// Made from a source of decisions, so that the property test (RapidCheck picks each decision) and
// the fuzzer (its input bytes are the decisions) walk the same streams.
//
// CheckStream plays a stream to the real manager, its badge reader fed the pieces with their
// times, and names the first property the outputs break:
//  (a) no card ever holds two patients;
//  (b) every swipe kept apart from everything else by a quiet of 400 ms or more, and whole, comes
//      out exactly once, as what the road makes of it (a card, a card without number, a beep for a
//      card number without a code, one failed read for a fiscal code whose check character is
//      wrong), busy or not; and everything comes out in the order it was made;
//  (c) noise never reaches the outputs as a card;
//  (d) at most one failed read a burst.
// The outputs are seen from outside: the cards the manager dispatches, its beeps and its
// "errore in lettura", each with the time of the swipe it came from (the reader's SwipeTick).
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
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

// The world the streams live in, in real milliseconds. Not the framer's figures: a reader's and a
// hand's.
constexpr uint32_t kPieceGapMaxMs = 40;  // between a swipe's pieces: 9600 baud, a USB adapter's latency
constexpr uint32_t kHandGapMinMs = 200;  // from a card's last byte to the next card's first
constexpr uint32_t kHandGapMaxMs = 6000;
constexpr uint32_t kStallMinMs = 300, kStallMaxMs = 1500;  // a line that stalls inside a swipe
constexpr uint32_t kPollMs = 200;                          // the window's timer
constexpr uint32_t kBusyMinMs = 500, kBusyMaxMs = 5000;    // the program busy, no poll
constexpr uint64_t kApartMs = 400;                         // property (b): a swipe kept this far apart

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
  bool whole = false;     // nothing cut, lost or stray inside, no stall
  bool eligible = false;  // property (b) holds for it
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
  explicit TStreamMaker(TDecisions& d) : d(d) {}

  TStream Make() {
    s = TStream();
    s.framing = d.Below(8);
    checks = d.Percent(50);
    thirdPlus = d.Percent(50);
    const bool noiseOnly = d.Percent(10);
    uint64_t t = 1000000 + d.Below(kPollMs);
    const uint32_t count = 1 + d.Below(16);
    for (uint32_t i = 0; i < count; ++i) {
      if (i > 0) t = s.items.back().Last() + Gap();
      TItem item = noiseOnly || d.Percent(25) ? Noise(t) : Swipe(t);
      s.items.push_back(std::move(item));
    }
    for (size_t i = 0; i < s.items.size(); ++i) {
      TItem& it = s.items[i];
      const bool apartBefore = i == 0 || it.First() - s.items[i - 1].Last() >= kApartMs;
      const bool apartAfter = i + 1 == s.items.size() || s.items[i + 1].First() - it.Last() >= kApartMs;
      it.eligible = it.swipe && it.whole && apartBefore && apartAfter;
    }
    Polls();
    return s;
  }

 private:
  uint64_t Gap() {
    const uint32_t r = d.Below(100);
    if (r < 40) return d.Between(kHandGapMinMs, static_cast<uint32_t>(kApartMs) + 50);  // close: both sides of 400
    if (r < 70) return d.Between(kHandGapMinMs, 1500);
    return d.Between(kHandGapMinMs, kHandGapMaxMs);
  }

  // The window's 200 ms timer from a phase of its own, and busy spells without a poll: some over
  // a swipe or two, some anywhere.
  void Polls() {
    const uint64_t start = s.items.front().First();
    const uint64_t end = s.items.back().Last() + 3000;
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

  // Puts `bytes` on the line from `t` on, in pieces. False when the line stalled inside.
  bool Deliver(TItem& item, const std::string& bytes, uint64_t t, bool mayStall) {
    const uint32_t mode = d.Below(10);
    const size_t fixed = 1 + d.Below(16);
    bool steady = true;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t n = bytes.size() - at;
      if (mode >= 3 && mode < 7) n = std::min(n, fixed);
      if (mode >= 7) n = std::min(n, static_cast<size_t>(1 + d.Below(static_cast<uint32_t>(std::min<size_t>(n, 64)))));
      if (at > 0) {
        t += d.Below(kPieceGapMaxMs + 1);
        if (mayStall && d.Percent(2)) {
          t += d.Between(kStallMinMs, kStallMaxMs);
          steady = false;
        }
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

  TItem Swipe(uint64_t t) {
    TItem item;
    item.swipe = true;
    item.patient = d.Below(static_cast<uint32_t>(Patients().size()));
    const TPatient& p = Patients()[item.patient];
    const uint32_t kind = d.Below(100);
    item.shape = kind < 45   ? TShape::TwoTracks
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
    }
    if (!Deliver(item, bytes, t, true)) {
      item.what += ", line stalled";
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
      bytes = std::string(1 + d.Below(d.Percent(10) ? 70000 : 600), c);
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

inline std::string Describe(const TStream& s) {
  const uint64_t t0 = s.items.front().First();
  auto ms = [t0](uint64_t t) { return std::to_string(static_cast<int64_t>(t - t0)); };
  std::string out = "  reader: " + kFramingNames[s.framing] + "\n";
  for (const TBusy& b : s.busy) out += "  busy from " + ms(b.from) + " ms for " + std::to_string(b.ms) + " ms\n";
  for (size_t i = 0; i < s.items.size(); ++i) {
    const TItem& it = s.items[i];
    out += "  item " + std::to_string(i) + ": " + (it.swipe ? "" : "(") + it.what + (it.swipe ? "" : ")") +
           (it.eligible ? ", kept apart" : "") + "\n";
    for (const TChunk& c : it.chunks) out += "    at " + ms(c.at) + " ms: " + Quote(c.bytes) + "\n";
  }
  return out;
}

// What came out, seen from outside the reader.
struct TOutput {
  TOutcome kind = TOutcome::Card;
  uint64_t tick = 0;  // the time of the swipe it came from
  std::string code, surname, name, number;
  bool hasNumber = false;
};

inline std::vector<TOutput> RunStream(const TStream& s, std::vector<std::string>& errors) {
  std::atomic<uint64_t> tick{s.polls.front()};
  SetClockForTests(nullptr, [&tick] { return tick.load(); });
  std::vector<TOutput> out;
  {
    auto line = std::make_shared<FakeLine>();
    TTSManager m;
    UseFakeLine(m.BadgeReader(), line);
    m.Cfg.usebru = true;
    m.Cfg.selectedcom = "ttyUSB0";
    auto emit = [&](TOutcome kind) {
      TOutput o;
      o.kind = kind;
      o.tick = m.BadgeReader().SwipeTick();
      out.push_back(o);
      return &out.back();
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
      else errors.push_back(text);
    };
    m.OnAppException = [&](TTSManager*, const std::exception& e) { errors.push_back(e.what()); };
    m.Start();
    std::vector<const TChunk*> chunks;
    for (const TItem& it : s.items)
      for (const TChunk& c : it.chunks) chunks.push_back(&c);
    size_t next = 0;
    for (uint64_t poll : s.polls) {
      // What the line's own reader took off the port by now, each piece with its time.
      for (; next < chunks.size() && chunks[next]->at <= poll; ++next)
        m.BadgeReader().Receive(chunks[next]->bytes.data(), chunks[next]->bytes.size(), chunks[next]->at);
      tick = poll;
      m.TimerCns();
    }
    m.Stop();
  }
  SetClockForTests(nullptr, nullptr);
  std::vector<std::string> logs;
  TakeLogLines(logs);
  for (const std::string& l : logs)
    if (l.find("MAGNETIC READER ERROR") != std::string::npos) errors.push_back(l);
  return out;
}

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

// The first property the stream breaks, with the stream; empty when it keeps them all.
inline std::string CheckStream(const TStream& s) {
  std::vector<std::string> errors;
  const std::vector<TOutput> out = RunStream(s, errors);
  auto broken = [&](const std::string& what) { return what + "\n" + Describe(s); };
  if (!errors.empty()) return broken("an error: " + errors.front());

  // The item each output came from: the one that sent a byte at its time.
  std::vector<size_t> from(out.size(), s.items.size());
  for (size_t k = 0; k < out.size(); ++k) {
    for (size_t i = 0; i < s.items.size() && from[k] == s.items.size(); ++i)
      for (const TChunk& c : s.items[i].chunks)
        if (c.at == out[k].tick) from[k] = i;
    if (from[k] == s.items.size())
      return broken(Show(out[k]) + " with the time " + std::to_string(out[k].tick) + ", when no byte came");
    if (k > 0 && from[k] < from[k - 1]) return broken("(b) " + Show(out[k]) + " out of order");
  }

  const std::vector<TPatient>& patients = Patients();
  auto whose = [&](auto field, const std::string& value) {
    for (size_t p = 0; p < patients.size(); ++p)
      if (field(patients[p]) == value) return p;
    return patients.size();
  };
  for (size_t k = 0; k < out.size(); ++k) {
    const TOutput& o = out[k];
    if (o.kind != TOutcome::Card) continue;
    const TItem& it = s.items[from[k]];
    if (!it.swipe) {
      // Noise that spells out a whole card (only a fuzzer writes such noise) is a card.
      std::string bytes;
      for (const TChunk& c : it.chunks) bytes += c.bytes;
      TPatient spelled;
      spelled.code = o.code;
      if (!o.code.empty() &&
          (bytes.find(o.code) != std::string::npos || bytes.find(spelled.CodeTrack()) != std::string::npos))
        continue;
    }
    // (c) A card's code is a patient's, and it came from that patient's swipe.
    const size_t p = whose([](const TPatient& x) { return x.code; }, o.code);
    if (p == patients.size() || !it.swipe) return broken("(c) a card from noise or broken bytes: " + Show(o));
    // (a) Nothing on it from another patient.
    const size_t byNumber = whose([](const TPatient& x) { return x.number; }, o.number);
    const size_t bySurname = whose([](const TPatient& x) { return x.surname; }, o.surname);
    const size_t byName = whose([](const TPatient& x) { return x.name; }, o.name);
    for (size_t other : {byNumber, bySurname, byName})
      if (other != patients.size() && other != p) return broken("(a) a card with two patients: " + Show(o));
    if (p != it.patient) return broken("(a) " + Show(o) + " from another patient's swipe");
  }

  // (b) Each swipe kept apart: exactly what the road makes of it.
  for (size_t i = 0; i < s.items.size(); ++i) {
    const TItem& it = s.items[i];
    if (!it.eligible) continue;
    const TExpected e = Expected(patients[it.patient], it.shape);
    std::vector<const TOutput*> got;
    for (size_t k = 0; k < out.size(); ++k)
      if (from[k] == i) got.push_back(&out[k]);
    std::string seen;
    for (const TOutput* o : got) seen += " " + Show(*o) + ";";
    const bool right = got.size() == 1 && got[0]->kind == e.outcome &&
                       (e.outcome != TOutcome::Card ||
                        (got[0]->code == e.code && got[0]->surname == e.surname && got[0]->name == e.name &&
                         got[0]->number == e.number && got[0]->hasNumber == !e.number.empty()));
    if (!right) return broken("(b) item " + std::to_string(i) + " (" + it.what + ") gave:" + seen);
  }

  // (d) One failed read a burst at most: the bursts are the runs of pieces that come closer than
  // a hand can swipe.
  std::vector<uint64_t> burstOf;  // for each piece in time order, the tick its burst began at
  std::vector<uint64_t> at;
  uint64_t begin = 0, prev = 0;
  for (const TItem& it : s.items)
    for (const TChunk& c : it.chunks) {
      if (at.empty() || c.at - prev >= kHandGapMinMs) begin = c.at;
      at.push_back(c.at);
      burstOf.push_back(begin);
      prev = c.at;
    }
  // The reader hands on only what the road sends: a swipe the road would drop with a beep is a
  // failed read of the reader, which counts in its burst's one.
  for (const TOutput& o : out)
    if (o.kind == TOutcome::Beep) return broken("(d) a beep at " + std::to_string(o.tick) + " outside a failed read");
  std::vector<uint64_t> failedBursts;
  for (const TOutput& o : out) {
    if (o.kind != TOutcome::Fail) continue;
    uint64_t burst = 0;
    for (size_t j = 0; j < at.size(); ++j)
      if (at[j] == o.tick) burst = burstOf[j];
    for (uint64_t b : failedBursts)
      if (b == burst) return broken("(d) two failed reads in the burst that began at " + std::to_string(burst));
    failedBursts.push_back(burst);
  }
  return "";
}

}  // namespace readerstreams
