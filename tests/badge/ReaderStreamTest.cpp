// The badge reader and the manager's magnetic road over reader streams (ReaderStreams.h): a
// property test whose decisions RapidCheck picks (and shrinks, when a stream breaks a property),
// the same streams played through the reader's own thread on a line, and the badge fuzzer
// (fuzz/fuzz_badge.cpp) for more. A stream found breaking a property becomes a named row of
// FramerTable (FramerTest.cpp) or a test of its own.
//
// 1000 cases a run unless RC_PARAMS says otherwise: RC_PARAMS="max_success=30000" for a longer
// search; a failure prints the seed that gives it again. The line streams: 400 seeds, or
// KORVANE_LINE_STREAMS of them.
#include <gtest/gtest.h>
#include <rapidcheck/gtest.h>

#include <cstdlib>

#include "ReaderStreams.h"
#include "fiscal/UCodFisc.h"

namespace {

using namespace readerstreams;

// RapidCheck reads RC_PARAMS when the first property runs, after this.
[[maybe_unused]] const int kCasesUnlessSaid = setenv("RC_PARAMS", "max_success=1000", 0);

class TRapidDecisions : public TDecisions {
 public:
  uint32_t Below(uint32_t n) override { return n <= 1 ? 0 : *rc::gen::inRange<uint32_t>(0, n); }
};

RC_GTEST_PROP(ReaderStreams, EveryStreamKeepsTheProperties, ()) {
  TRapidDecisions d;
  const TStream s = TStreamMaker(d).Make();
  const std::string broken = CheckStream(s);
  if (!broken.empty()) RC_FAIL(broken);
}

// The same properties with the reader's own thread taking the bytes off a line and seeing it hang
// up: each piece is written with the test clock at its time, and the next step waits until the
// thread has queued it, so the times it gives are the stream's whatever the scheduling.
TEST(ReaderStreams, LineStreamsKeepTheProperties) {
  uint64_t seeds = 400;
  if (const char* n = std::getenv("KORVANE_LINE_STREAMS")) seeds = std::strtoull(n, nullptr, 10);
  TCoverage cover;
  for (uint64_t seed = 1; seed <= seeds; ++seed) {
    TSeededDecisions d(seed);
    const std::string broken = CheckStream(TStreamMaker(d, true).Make(), TFeed::Line, &cover);
    ASSERT_EQ(broken, "") << "seed " << seed;
  }
  EXPECT_GT(cover.apart, seeds);
  EXPECT_GT(cover.beforeHangUp, 0u);
  EXPECT_GT(cover.cutByHangUp, 0u);
}

// The streams reach what the properties are about: swipes kept apart of every shape, framing and
// patient, in the band of 150-400 ms from their neighbours, made while the program was busy, with
// a slow line inside, ended before the line hangs up (also while busy), cut by a hang-up, joined
// by the next patient's track 2; noise of each kind.
TEST(ReaderStreams, StreamsCoverWhatTheyAreFor) {
  constexpr uint64_t kSeeds = 1000;
  TCoverage cover;
  size_t checks = 0, close = 0, paused = 0, anyByte = 0, trackLike = 0, floods = 0, hangUpsInside = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    TSeededDecisions d(seed);
    const TStream s = TStreamMaker(d).Make();
    ASSERT_EQ(CheckStream(s, TFeed::Timed, &cover), "") << "seed " << seed;
    for (size_t i = 0; i < s.items.size(); ++i) {
      const TItem& it = s.items[i];
      if (i > 0 && it.First() - s.items[i - 1].Last() < kApartMs) ++close;
      for (uint64_t h : s.hangups) hangUpsInside += h >= it.First() && h < it.Last();
      if (!it.swipe) {
        anyByte += it.what.rfind("noise of any byte", 0) == 0;
        trackLike += it.what.rfind("track-like", 0) == 0;
        floods += it.what.rfind("flood", 0) == 0;
        continue;
      }
      checks += it.what.find("check characters") != std::string::npos;
      paused += it.what.find("paused inside") != std::string::npos;
    }
  }
  EXPECT_GT(cover.apart, kSeeds);
  for (size_t k = 0; k < cover.shapes.size(); ++k) EXPECT_GT(cover.shapes[k], kSeeds / 20) << "shape " << k;
  for (size_t f = 0; f < cover.framings.size(); ++f) EXPECT_GT(cover.framings[f], kSeeds / 20) << kFramingNames[f];
  for (size_t p = 0; p < cover.patients.size(); ++p) EXPECT_GT(cover.patients[p], kSeeds / 20) << Patients()[p].surname;
  EXPECT_GT(cover.inTheBand, kSeeds / 2);
  EXPECT_GT(cover.busy, kSeeds / 10);
  EXPECT_GT(cover.slowInside, kSeeds / 10);
  EXPECT_GT(cover.beforeHangUp, kSeeds / 50);
  EXPECT_GT(cover.beforeHangUpBusy, 0u);
  EXPECT_GT(cover.cutByHangUp, kSeeds / 20);
  EXPECT_GT(cover.joined, kSeeds / 250);
  EXPECT_GT(checks, kSeeds / 4);
  EXPECT_GT(close, kSeeds / 2);
  EXPECT_GT(paused, kSeeds / 10);
  EXPECT_GT(hangUpsInside, kSeeds / 20);
  EXPECT_GT(anyByte, kSeeds / 10);
  EXPECT_GT(trackLike, kSeeds / 10);
  EXPECT_GT(floods, kSeeds / 20);
  std::printf(
      "apart %zu (band %zu, busy %zu, slow inside %zu), before a hang-up %zu (busy %zu), cut by one %zu, "
      "joined %zu\n",
      cover.apart, cover.inTheBand, cover.busy, cover.slowInside, cover.beforeHangUp, cover.beforeHangUpBusy,
      cover.cutByHangUp, cover.joined);
}

// The patients' cards are what the road takes: every code with the right check character but
// Colombo's, the omocodes included, and their 32-digit track-2 form gives the code back.
TEST(ReaderStreams, PatientsAreWhatTheyClaim) {
  for (const TPatient& p : Patients()) {
    EXPECT_EQ(FiscalCodeCheckOk(p.code), p.checkOk) << p.code;
    EXPECT_EQ(TrackToFiscalCode(p.CodeTrack()), p.code);
    EXPECT_EQ(p.number.size(), 20u);
  }
}

// The fuzzer reads its input as decisions: any input makes a stream, and an empty one a short one.
TEST(ReaderStreams, AnyBytesMakeAStream) {
  TByteDecisions none(nullptr, 0);
  const TStream empty = TStreamMaker(none).Make();
  EXPECT_FALSE(empty.items.empty());
  EXPECT_EQ(CheckStream(empty), "");
  const uint8_t bytes[] = {7, 200, 13, 0, 255, 37, 59, 43, 1, 2, 3, 99, 180, 45, 66, 17, 250, 3, 3, 3};
  TByteDecisions some(bytes, sizeof bytes);
  EXPECT_EQ(CheckStream(TStreamMaker(some).Make()), "");
}

TEST(ReaderStreams, QuoteWritesTheBytesAsCode) {
  EXPECT_EQ(Quote(""), "\"\"");
  EXPECT_EQ(Quote("%AB?\r\n"), "\"%AB?\\r\\n\"");
  EXPECT_EQ(Quote("\x02"
                  "A\x03"),
            "\"\\x02\" \"A\\x03\"");
  EXPECT_EQ(Quote(std::string(10, '%') + ";1?"), "std::string(10, '%') + \";1?\"");
}

}  // namespace
