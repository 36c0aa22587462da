#pragma once
// Reader streams: what badge readers send, swipe after swipe, as the framer's polls find it. A
// handful of patients swiped through a reader of one of the eight framings, with two or three
// tracks and check characters of any value; swipes cut short, with line ends lost or a stray
// sentinel inside; stray sentinels and noise between them; all in pieces of any size, the polls
// coming on time, after a quiet spell, or late. Made from a source of decisions, so that the
// seeded test and the fuzzer (from its input bytes) walk the same streams.
//
// CheckStream feeds a stream to a reader through a fake port and clock, and names the first
// property it breaks:
//  (a) no card holds the data of two patients;
//  (b) a swipe that arrives whole, with a quiet poll before and after it, is one card with both
//      tracks, exactly once, by the quiet poll after it (the first to find the line quiet for
//      QuietMs);
//  (c) noise alone never makes a card;
//  (d) at most one failed read a poll.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FakePort.h"
#include "core/Clock.h"

namespace readerstreams {

// Where the generator's choices come from.
class TDecisions {
 public:
  virtual ~TDecisions() = default;
  // A number in [0, n); 0 when n <= 1.
  virtual uint32_t Below(uint32_t n) = 0;
  bool Percent(uint32_t p) { return Below(100) < p; }
  uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
  template <class T>
  const T& Pick(const std::vector<T>& v) {
    return v[Below(static_cast<uint32_t>(v.size()))];
  }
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

const char kStx = '\x02';
const char kEtx = '\x03';
const std::string kSep(1, TrackSeparator);
const std::string kFail = "FAIL";  // a failed read among a poll's events

// A patient's card. Each patient writes with letters and digits that no other patient uses, so a
// card shows whose data it holds.
struct TPatient {
  std::string letters, digits;
  std::string track1;      // a fiscal code's shape, then surname and name
  std::string track2;      // 20 digits: the card number
  std::string track3;      // what a three-track reader finds there
  std::string track2Only;  // 32 digits: a card with the code on track 2 alone
};

inline const std::vector<TPatient>& Patients() {
  static const std::vector<TPatient> patients = [] {
    std::vector<TPatient> v;
    for (int i = 0; i < 5; ++i) {
      TPatient p;
      for (int k = 0; k < 5; ++k) p.letters.push_back(static_cast<char>('A' + 5 * i + k));
      p.digits = {static_cast<char>('0' + 2 * i), static_cast<char>('1' + 2 * i)};
      const std::string& l = p.letters;
      const std::string& d = p.digits;
      p.track1 =
          std::string{l[0], l[1], l[2], l[3], l[4], l[0], d[0], d[1], l[1], d[1], d[0], l[2], d[0], d[0], d[1], l[3]} +
          std::string{l[2], l[0], l[4], l[4], l[1]} + " " + std::string{l[3], l[0], l[1], l[2]};
      for (int k = 0; k < 20; ++k) p.track2.push_back(d[(k * 3 + k / 4) % 2]);
      for (int k = 0; k < 30; ++k) p.track3.push_back(d[(k / 2) % 2]);
      for (int k = 0; k < 32; ++k) p.track2Only.push_back(d[(k / 3 + k) % 2]);
      v.push_back(p);
    }
    return v;
  }();
  return patients;
}

// The patients whose letters or digits `card` holds, one bit each.
inline unsigned PatientsIn(const std::string& card) {
  unsigned found = 0;
  for (unsigned char c : card) {
    if (c >= 'A' && c < 'A' + 25) found |= 1u << ((c - 'A') / 5);
    if (c >= '0' && c <= '9') found |= 1u << ((c - '0') / 2);
  }
  return found;
}

// Bytes that are no patient's: noise, check characters, trailers.
inline bool IsPatientByte(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
inline std::string NonPatientBytes(unsigned char lo, unsigned char hi, const std::string& without = "") {
  std::string s;
  for (unsigned c = lo; c <= hi; ++c)
    if (!IsPatientByte(static_cast<unsigned char>(c)) && without.find(static_cast<char>(c)) == std::string::npos)
      s.push_back(static_cast<char>(c));
  return s;
}

// Check characters in the ranges readers send them (track 1 0x20-0x5F, tracks 2 and 3 0x30-0x3F),
// sentinels and '?' among them; the letters and digits of these ranges stay the patients'.
inline const std::string& Track1Checks() {
  static const std::string s = NonPatientBytes(0x20, 0x5F);
  return s;
}
inline const std::string& Track23Checks() {
  static const std::string s = NonPatientBytes(0x30, 0x3F);
  return s;
}

const std::vector<std::string> kFramingNames = {"StxEtx", "StxEtxLrc",     "CrLf",        "Cr",
                                                "Lf",     "CrLfEachTrack", "CrEachTrack", "CrTrailer"};

// One poll: `dt` ms after the one before, bringing `bytes`.
struct TPoll {
  uint64_t dt = 200;
  std::string bytes;
};

struct TSwipe {
  std::string what;      // for the report
  std::string card;      // the card string a whole swipe gives (Track 4)
  uint32_t framing = 0;  // in kFramingNames
  bool bothTracks = false, threeTracks = false, checks = false, cut = false;
  bool eligible = false;  // property (b) holds for it
  size_t firstPoll = 0, lastPoll = 0;
};

struct TStream {
  std::vector<TPoll> polls;
  std::vector<TSwipe> swipes;
  std::vector<std::string> items;  // each item, for the report
  bool noiseOnly = false;
};

class TStreamMaker {
 public:
  explicit TStreamMaker(TDecisions& d) : d(d) {}

  TStream Make() {
    s = TStream();
    s.noiseOnly = d.Percent(20);
    framing = d.Below(8);
    checks = d.Percent(50);
    thirdTrack = d.Below(5);  // 0..2: none, 3: a ';' block, 4: a '+' block
    s.polls.push_back({NormalDt(), ""});
    const uint32_t items = 1 + d.Below(12);
    bool separated = true;  // a quiet or a late poll since the last swipe
    bool afterSwipe = false;
    // An item after a swipe that does not leave a quiet poll between them spoils "quiet after".
    auto join = [&](int how) {
      if (afterSwipe && how != JoinQuiet) s.swipes.back().eligible = false;
      Join(how, separated);
    };
    for (uint32_t i = 0; i < items; ++i) {
      if (s.noiseOnly || d.Percent(30)) {
        std::string bytes = s.noiseOnly ? LineNoise() : Noise();
        join(i == 0 || s.noiseOnly ? JoinApart() : AnyJoin());
        Deliver(bytes);
        afterSwipe = false;
      } else {
        TSwipe swipe;
        std::string bytes = Swipe(swipe);
        // Two swipes are told apart by time, or by the later one's start.
        int how = i == 0 ? JoinQuiet : AnyJoin();
        // A '%' start told apart only with the track it starts (a sentinel after it could be
        // the check character of the track before, and what follows the next track).
        const bool startsASwipe = bytes[0] == kStx || (bytes[0] == '%' && bytes.size() > 1 &&
                                                       std::string("%;+").find(bytes[1]) == std::string::npos);
        if (!separated && !startsASwipe && how != JoinQuiet && how != JoinLate) how = JoinApart();
        join(how);
        swipe.firstPoll = s.polls.size() - 1;
        const bool steady = Deliver(bytes);
        swipe.lastPoll = s.polls.size() - 1;
        swipe.eligible = swipe.eligible && how == JoinQuiet && steady;
        s.swipes.push_back(swipe);
        separated = false;
        afterSwipe = true;
      }
    }
    Quiet();
    Quiet();
    return s;
  }

 private:
  enum { JoinQuiet, JoinLate, JoinNext, JoinSame };

  // A poll on time: the owner's 200 ms (give or take), or the quicker one while a burst is open.
  uint64_t NormalDt() {
    if (d.Percent(30)) return TBRU53BadgeReader::BurstPollMs;
    return d.Between(static_cast<uint32_t>(TBRU53BadgeReader::QuietMs),
                     static_cast<uint32_t>(TBRU53BadgeReader::LateMs));
  }
  // Empty polls on time until the line has been quiet long enough to end the burst.
  void Quiet() {
    uint64_t quiet = 0;
    while (quiet < TBRU53BadgeReader::QuietMs) {
      s.polls.push_back({NormalDt(), ""});
      quiet += s.polls.back().dt;
    }
  }
  uint64_t LateDt() { return d.Between(static_cast<uint32_t>(TBRU53BadgeReader::LateMs) + 1, 6000); }
  int JoinApart() { return d.Percent(75) ? JoinQuiet : JoinLate; }
  int AnyJoin() {
    const uint32_t r = d.Below(100);
    return r < 50 ? JoinQuiet : r < 65 ? JoinLate : r < 80 ? JoinNext : JoinSame;
  }

  // Where the next item's first byte goes.
  void Join(int join, bool& separated) {
    switch (join) {
      case JoinQuiet:
        if (d.Percent(15)) s.polls.push_back({LateDt(), ""});
        Quiet();
        if (d.Percent(30)) s.polls.push_back({d.Percent(30) ? LateDt() : NormalDt(), ""});
        s.polls.push_back({d.Percent(10) ? LateDt() : NormalDt(), ""});
        separated = true;
        break;
      case JoinLate:
        s.polls.push_back({LateDt(), ""});
        separated = true;
        break;
      case JoinNext:
        s.polls.push_back({NormalDt(), ""});
        break;
      default:
        break;  // the same poll as the item before
    }
  }

  // Puts `bytes` into the polls, from the last one on, in pieces. False when a poll inside came
  // late or found the line quiet (the swipe is then broken in two).
  bool Deliver(const std::string& bytes) {
    const uint32_t mode = d.Below(10);
    const size_t fixed = 1 + d.Below(16);
    bool steady = true;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t n = bytes.size() - at;
      if (mode >= 4 && mode < 8) n = std::min(n, fixed);
      if (mode >= 8) n = std::min(n, static_cast<size_t>(1 + d.Below(static_cast<uint32_t>(std::min<size_t>(n, 64)))));
      if (at > 0) {
        if (d.Percent(3)) {
          Quiet();  // the line stalls
          steady = false;
        }
        const bool late = d.Percent(5);
        steady = steady && !late;
        s.polls.push_back({late ? LateDt() : NormalDt(), ""});
      }
      s.polls.back().bytes += bytes.substr(at, n);
      at += n;
    }
    return steady;
  }

  std::string Check(bool track1) {
    if (!checks) return "";
    // Sentinels and '?' are the values that try a framer: more of them.
    if (d.Percent(40)) return std::string(1, d.PickChar(track1 ? "%;+?" : ";?"));
    return std::string(1, d.PickChar(track1 ? Track1Checks() : Track23Checks()));
  }

  std::string Swipe(TSwipe& swipe) {
    const uint32_t who = d.Below(static_cast<uint32_t>(Patients().size()));
    const TPatient& p = Patients()[who];
    const uint32_t kind = d.Below(10);  // 0: track 1 only, 1: track 2 only, else both
    std::vector<std::string> blocks;
    if (kind != 1) blocks.push_back("%" + p.track1 + "?" + Check(true));
    if (kind == 1) blocks.push_back(";" + p.track2Only + "?" + Check(false));
    if (kind >= 2) blocks.push_back(";" + p.track2 + "?" + Check(false));
    if (kind >= 2 && thirdTrack >= 3) blocks.push_back((thirdTrack == 3 ? ";" : "+") + p.track3 + "?" + Check(false));
    swipe.bothTracks = kind >= 2;
    swipe.threeTracks = blocks.size() == 3;
    swipe.checks = checks;
    swipe.framing = framing;
    swipe.card = kind == 0 ? p.track1 + kSep : kind == 1 ? kSep + p.track2Only : p.track1 + kSep + p.track2;
    std::string all;
    for (const std::string& b : blocks) all += b;
    std::string bytes;
    switch (framing) {
      case 0:
        bytes = kStx + all + kEtx;
        break;
      case 1:
        bytes = kStx + all + kEtx + d.PickChar(NonPatientBytes(0, 255));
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
        bytes = all + "\r" + d.PickChar(std::string(";+%*z\x1c", 6));
        break;
    }
    swipe.what = "patient " + std::to_string(who) + ", " + kFramingNames[framing] +
                 (kind == 0   ? ", track 1 only"
                  : kind == 1 ? ", track 2 only"
                              : "") +
                 (blocks.size() == 3 ? ", three tracks" : "") + (checks ? ", check characters" : "");
    bool whole = true;
    if (s.noiseOnly) return bytes;
    if (d.Percent(15)) {  // line ends lost on the line: the swipe is still whole
      std::string kept;
      for (char c : bytes)
        if ((c != '\r' && c != '\n') || d.Percent(50)) kept.push_back(c);
      if (kept != bytes) swipe.what += ", line ends lost";
      bytes = kept;
    }
    if (d.Percent(10) && bytes.size() > 1) {
      bytes.resize(1 + d.Below(static_cast<uint32_t>(bytes.size() - 1)));
      swipe.what += ", cut";
      swipe.cut = true;
      whole = false;
    }
    if (d.Percent(5)) {
      bytes.insert(d.Below(static_cast<uint32_t>(bytes.size() + 1)), 1, d.PickChar("%;+"));
      swipe.what += ", stray sentinel inside";
      whole = false;
    }
    swipe.eligible = whole && swipe.bothTracks;
    s.items.push_back(swipe.what);
    return bytes;
  }

  // Noise between swipes: anything but the patients' letters and digits.
  std::string Noise() {
    const uint32_t kind = d.Below(10);
    std::string bytes;
    if (kind < 5) {
      for (uint32_t n = 1 + d.Below(d.Percent(5) ? 2000 : 64); n > 0; --n) bytes.push_back(d.PickChar(AnyNoise()));
      s.items.push_back("noise, " + std::to_string(bytes.size()) + " bytes");
    } else if (kind < 8) {
      bytes = std::string(1, d.PickChar("%;+"));
      if (d.Percent(30)) bytes += "\r\n";
      s.items.push_back("stray sentinel");
    } else {
      bytes = Flood();
    }
    return bytes;
  }

  // Noise with nothing a track could end with: no '?', no line end, no ETX; or one byte repeated.
  // Alone on the line it can never make a card.
  std::string LineNoise() {
    if (d.Percent(40)) return Flood();
    static const std::string garbage = NonPatientBytes(0, 255, std::string("?\r\n\x03", 4));
    std::string bytes;
    for (uint32_t n = 1 + d.Below(d.Percent(5) ? 2000 : 64); n > 0; --n) bytes.push_back(d.PickChar(garbage));
    s.items.push_back("line noise, " + std::to_string(bytes.size()) + " bytes");
    return bytes;
  }

  std::string Flood() {
    const char c = d.PickChar(std::string("%;+?\x02\x03\r\n\x00\xff", 10));
    const uint32_t n = 1 + d.Below(d.Percent(10) ? 70000 : 600);
    s.items.push_back("flood of " + std::to_string(n) + " x " + std::to_string(static_cast<unsigned char>(c)));
    return std::string(n, c);
  }

  static const std::string& AnyNoise() {
    static const std::string all = NonPatientBytes(0, 255);
    return all;
  }

  TDecisions& d;
  TStream s;
  uint32_t framing = 0;
  bool checks = false;
  uint32_t thirdTrack = 0;
};

// The events of each poll: card strings, kFail for a failed read.
using TEvents = std::vector<std::vector<std::string>>;

inline TEvents RunStream(const TStream& s) {
  uint64_t tick = 1000000;
  SetClockForTests(nullptr, [&tick] { return tick; });
  TEvents events(s.polls.size());
  {
    auto line = std::make_shared<FakeLine>();
    TBRU53BadgeReader r;
    UseFakeLine(r, line);
    r.SetTrack(4);
    r.SetCom("ttyUSB0");
    r.SetActive(true);
    size_t at = 0;
    r.OnReadedBadge = [&](TBRU53BadgeReader*, const std::string& card) { events[at].push_back(card); };
    r.OnFailReadBadge = [&](TBRU53BadgeReader*) { events[at].push_back(kFail); };
    for (; at < s.polls.size(); ++at) {
      tick += s.polls[at].dt;
      if (!s.polls[at].bytes.empty()) line->Push(s.polls[at].bytes);
      r.TimerProc();
    }
  }
  SetClockForTests(nullptr, nullptr);
  return events;
}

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
  std::string out = s.noiseOnly ? "noise only\n" : "";
  for (const std::string& item : s.items) out += "  item: " + item + "\n";
  for (size_t i = 0; i < s.polls.size(); ++i)
    out +=
        "  poll " + std::to_string(i) + " +" + std::to_string(s.polls[i].dt) + " ms: " + Quote(s.polls[i].bytes) + "\n";
  return out;
}

// The first property the stream breaks, with the stream; empty when it keeps them all.
inline std::string CheckStream(const TStream& s) {
  const TEvents events = RunStream(s);
  auto broken = [&](const std::string& what, size_t poll) {
    return what + " (poll " + std::to_string(poll) + ")\n" + Describe(s);
  };
  for (size_t i = 0; i < events.size(); ++i) {
    size_t fails = 0;
    for (const std::string& e : events[i]) {
      if (e == kFail) {
        if (++fails > 1) return broken("(d) two failed reads in one poll", i);
        continue;
      }
      const unsigned who = PatientsIn(e);
      if (who & (who - 1)) return broken("(a) a card with two patients' data: " + Quote(e), i);
      if (s.noiseOnly) return broken("(c) a card from noise alone: " + Quote(e), i);
    }
  }
  for (const TSwipe& w : s.swipes) {
    if (!w.eligible) continue;
    // Its polls, and the empty ones after it until the one that finds the line quiet.
    std::vector<std::string> got;
    uint64_t quiet = 0;
    for (size_t i = w.firstPoll; i < events.size() && quiet < TBRU53BadgeReader::QuietMs; ++i) {
      if (i > w.lastPoll) quiet += s.polls[i].dt;
      got.insert(got.end(), events[i].begin(), events[i].end());
    }
    if (got != std::vector<std::string>{w.card}) {
      std::string seen;
      for (const std::string& g : got) seen += " " + Quote(g);
      return broken("(b) a whole swipe (" + w.what + ") did not give its card once:" + seen, w.firstPoll);
    }
  }
  return "";
}

}  // namespace readerstreams
