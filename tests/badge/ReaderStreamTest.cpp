// The badge reader and the manager's magnetic road over reader streams (ReaderStreams.h): a
// property test whose decisions RapidCheck picks (and shrinks, when a stream breaks a property),
// and the badge fuzzer (fuzz/fuzz_badge.cpp) for more. A stream found breaking a property becomes
// a named row of FramerTable (FramerTest.cpp) or a test of its own.
//
// 1000 cases a run (a third of a second) unless RC_PARAMS says otherwise: RC_PARAMS=
// "max_success=30000" for a longer search; a failure prints the seed that gives it again.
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

RC_GTEST_PROP(ReaderStreams, EveryStreamKeepsTheFourProperties, ()) {
  TRapidDecisions d;
  const TStream s = TStreamMaker(d).Make();
  const std::string broken = CheckStream(s);
  if (!broken.empty()) RC_FAIL(broken);
}

// The streams reach what the properties are about: swipes kept apart of every shape and framing,
// some made while the program was busy, some with a wrong check character or an omocode, others
// close to each other, cut, stalled; noise of each kind.
TEST(ReaderStreams, StreamsCoverWhatTheyAreFor) {
  constexpr uint64_t kSeeds = 2000;
  std::vector<size_t> shapes(5), framings(kFramingNames.size()), patients(Patients().size());
  size_t eligible = 0, duringBusy = 0, checks = 0, close = 0, cut = 0, stalled = 0, anyByte = 0, trackLike = 0,
         floods = 0;
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    TSeededDecisions d(seed);
    const TStream s = TStreamMaker(d).Make();
    for (size_t i = 0; i < s.items.size(); ++i) {
      const TItem& it = s.items[i];
      if (i > 0 && it.First() - s.items[i - 1].Last() < kApartMs) ++close;
      if (!it.swipe) {
        anyByte += it.what.rfind("noise of any byte", 0) == 0;
        trackLike += it.what.rfind("track-like", 0) == 0;
        floods += it.what.rfind("flood", 0) == 0;
        continue;
      }
      cut += it.what.find(", cut") != std::string::npos;
      stalled += it.what.find("stalled") != std::string::npos;
      if (!it.eligible) continue;
      ++eligible;
      ++shapes[static_cast<size_t>(it.shape)];
      ++framings[s.framing];
      ++patients[it.patient];
      checks += it.what.find("check characters") != std::string::npos;
      for (const TBusy& b : s.busy) duringBusy += b.from <= it.First() && it.Last() < b.from + b.ms;
    }
  }
  EXPECT_GT(eligible, kSeeds);
  for (size_t k = 0; k < shapes.size(); ++k) EXPECT_GT(shapes[k], kSeeds / 20) << "shape " << k;
  for (size_t f = 0; f < framings.size(); ++f) EXPECT_GT(framings[f], kSeeds / 20) << kFramingNames[f];
  for (size_t p = 0; p < patients.size(); ++p) EXPECT_GT(patients[p], kSeeds / 20) << Patients()[p].surname;
  EXPECT_GT(duringBusy, kSeeds / 10);
  EXPECT_GT(checks, kSeeds / 4);
  EXPECT_GT(close, kSeeds);
  EXPECT_GT(cut, kSeeds / 10);
  EXPECT_GT(stalled, kSeeds / 20);
  EXPECT_GT(anyByte, kSeeds / 10);
  EXPECT_GT(trackLike, kSeeds / 10);
  EXPECT_GT(floods, kSeeds / 20);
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
