// The framer over generated reader streams (ReaderStreams.h): a fixed set of seeds here, the badge
// fuzzer (fuzz/fuzz_badge.cpp) for more. A stream found breaking a property becomes a named row of
// FramerTable (FramerTest.cpp).
#include <gtest/gtest.h>

#include "ReaderStreams.h"

namespace {

using namespace readerstreams;

constexpr uint64_t kSeeds = 3000;

TEST(ReaderStreams, EveryStreamKeepsTheFourProperties) {
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    TSeededDecisions d(seed);
    const TStream s = TStreamMaker(d).Make();
    const std::string broken = CheckStream(s);
    ASSERT_EQ(broken, "") << "seed " << seed;
  }
}

// The streams reach what the properties are about: whole swipes of every framing, with three
// tracks and check characters, late polls, floods, noise-only streams.
TEST(ReaderStreams, StreamsCoverWhatTheyAreFor) {
  size_t eligible = 0, threeTracks = 0, checked = 0, lateInside = 0, noiseOnly = 0, cut = 0, floods = 0;
  std::vector<size_t> framings(kFramingNames.size());
  for (uint64_t seed = 1; seed <= kSeeds; ++seed) {
    TSeededDecisions d(seed);
    const TStream s = TStreamMaker(d).Make();
    noiseOnly += s.noiseOnly;
    for (const TSwipe& w : s.swipes) {
      if (w.eligible) {
        ++eligible;
        threeTracks += w.threeTracks;
        checked += w.checks;
        ++framings[w.framing];
      }
      cut += w.cut;
      for (size_t i = w.firstPoll + 1; i <= w.lastPoll; ++i) lateInside += s.polls[i].dt > TBRU53BadgeReader::LateMs;
    }
    for (const std::string& item : s.items) floods += item.rfind("flood", 0) == 0;
  }
  EXPECT_GT(eligible, kSeeds / 2);
  EXPECT_GT(threeTracks, kSeeds / 10);
  EXPECT_GT(checked, kSeeds / 4);
  EXPECT_GT(lateInside, kSeeds / 10);
  EXPECT_GT(noiseOnly, kSeeds / 10);
  EXPECT_GT(cut, kSeeds / 10);
  EXPECT_GT(floods, kSeeds / 10);
  for (size_t f = 0; f < framings.size(); ++f) EXPECT_GT(framings[f], kSeeds / 20) << kFramingNames[f];
}

// The fuzzer reads its input as decisions: any input makes a stream, and an empty one a short one.
TEST(ReaderStreams, AnyBytesMakeAStream) {
  TByteDecisions none(nullptr, 0);
  const TStream empty = TStreamMaker(none).Make();
  EXPECT_FALSE(empty.polls.empty());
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
