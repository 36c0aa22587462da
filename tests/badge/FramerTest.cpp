// The framer and track parser, fed poll by poll through a fake port.
#include <gtest/gtest.h>

#include "FakePort.h"

namespace {

const std::string SEP(1, TrackSeparator);
const std::string STX(1, '\x02');
const std::string ETX(1, '\x03');
const std::string TWENTY = "80380001200012345678";

struct Recorder {
  std::vector<std::string> events;  // the card string, or "FAIL"
  void Wire(TBRU53BadgeReader& r) {
    r.OnReadedBadge = [this, &r](TBRU53BadgeReader* sender, const std::string& card) {
      EXPECT_EQ(sender, &r);
      events.push_back(card);
    };
    r.OnFailReadBadge = [this, &r](TBRU53BadgeReader* sender) {
      EXPECT_EQ(sender, &r);
      events.push_back("FAIL");
    };
  }
};

struct FrameCase {
  const char* name;
  int track;
  std::vector<std::string> polls;
  std::vector<bool> results;  // TimerProc per poll
  std::vector<std::string> events;
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FramerTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramerTable, PollsGiveEvents) {
  const FrameCase& c = GetParam();
  auto line = std::make_shared<FakeLine>();
  TBRU53BadgeReader r;
  UseFakeLine(r, line);
  Recorder rec;
  rec.Wire(r);
  r.SetTrack(c.track);
  r.SetCom("ttyUSB0");
  r.SetActive(true);
  ASSERT_EQ(c.polls.size(), c.results.size());
  for (size_t i = 0; i < c.polls.size(); ++i) {
    line->Push(c.polls[i]);
    EXPECT_EQ(r.TimerProc(), c.results[i]) << "poll " << i;
  }
  EXPECT_EQ(rec.events, c.events);
}

const std::string ROSSI_SWIPE = "%ROSSI?;" + TWENTY + "?\r\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, FramerTable,
    ::testing::Values(
        FrameCase{"SentinelsThenCrLf", 4, {ROSSI_SWIPE}, {true}, {"ROSSI" + SEP + TWENTY}},
        FrameCase{"StxEtxTrack7KeepsEmptyTrack3", 7, {STX + "%AB?;12?" + ETX}, {true}, {"AB" + SEP + "12" + SEP}},
        FrameCase{"SplitAcrossPolls", 4, {"%RO", "SSI?;12", "34?\r\n"}, {false, false, true}, {"ROSSI" + SEP + "1234"}},
        // A bare CR ends a swipe once a whole poll brings nothing after it.
        FrameCase{"CrThenSilenceCloses", 4, {"%AB?;1?", "\r", ""}, {false, false, true}, {"AB" + SEP + "1"}},
        FrameCase{"CrInsidePollIsDropped", 4, {"%AB\rCD?;1?\r\n"}, {true}, {"ABCD" + SEP + "1"}},
        FrameCase{"CrBetweenTracksDoesNotSplit", 4, {"%AB?\r;12?\r\n"}, {true}, {"AB" + SEP + "12"}},
        FrameCase{"CrBetweenTracksAtEndOfPollWaits", 4, {"%AB?\r", ";12?\r\n"}, {false, true}, {"AB" + SEP + "12"}},
        FrameCase{"CrLfSplitAcrossPolls", 4, {"%AB?;12?\r", "\n"}, {false, true}, {"AB" + SEP + "12"}},
        FrameCase{"CrCrLfCloses", 4, {"%AB?;12?\r\r\n"}, {true}, {"AB" + SEP + "12"}},
        // Swipes queued while nobody polled arrive together and still come out one by one.
        FrameCase{"TwoCrLfSwipesInOnePoll", 4, {"%A?;1?\r\n%B?;2?\r\n"}, {true}, {"A" + SEP + "1", "B" + SEP + "2"}},
        FrameCase{"ThreeCrLfSwipesInOnePoll",
                  4,
                  {"%A?;1?\r\n%B?;2?\r\n%C?;3?\r\n"},
                  {true},
                  {"A" + SEP + "1", "B" + SEP + "2", "C" + SEP + "3"}},
        FrameCase{"ThreeStxEtxSwipesInOnePoll",
                  4,
                  {STX + "%A?;1?" + ETX + STX + "%B?;2?" + ETX + STX + "%C?;3?" + ETX},
                  {true},
                  {"A" + SEP + "1", "B" + SEP + "2", "C" + SEP + "3"}},
        FrameCase{"CrLfSwipesWithCrBetweenTracks",
                  4,
                  {"%A?\r;1?\r\n%B?\r;2?\r\n"},
                  {true},
                  {"A" + SEP + "1", "B" + SEP + "2"}},
        FrameCase{"BareCrSwipesSplitAtTrack1",
                  4,
                  {"%A?\r;1?\r%B?\r;2?\r", ""},
                  {true, true},
                  {"A" + SEP + "1", "B" + SEP + "2"}},
        FrameCase{"CrThenStxStartsTheNextSwipe",
                  4,
                  {STX + "%A?;1?\r" + STX + "%B?;2?" + ETX},
                  {true},
                  {"A" + SEP + "1", "B" + SEP + "2"}},
        FrameCase{"SecondSwipeSplitAcrossPolls",
                  4,
                  {"%A?;1?\r\n%B?", ";2?\r\n"},
                  {true, true},
                  {"A" + SEP + "1", "B" + SEP + "2"}},
        FrameCase{"LfWithoutCrIsContent", 1, {"%A\nB?" + ETX}, {true}, {"A\nB"}},
        FrameCase{"EtxThenCrLfDropsTail", 4, {STX + "%A?;1?" + ETX + "\r\n"}, {true}, {"A" + SEP + "1"}},
        FrameCase{"OnlyTrack3WithTrack4Fails", 4, {"+999?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"AllTracksEmptyTrack7Fails", 7, {"%?;?+?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"EmptyFrameAfterSentinelFails", 4, {";?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"SecondSemicolonBlockIsTrack3", 5, {";123?;456?" + ETX}, {true}, {"123" + SEP + "456"}},
        FrameCase{"StxWithoutSentinelRaisesNothing", 4, {STX + "ABC" + ETX}, {false}, {}},
        FrameCase{"EmptyStxFrameRaisesNothing", 4, {STX + ETX}, {false}, {}},
        FrameCase{"TwoFramesOnePollLastFails", 4, {"%A?;1?" + ETX + "+X?" + ETX}, {false}, {"A" + SEP + "1", "FAIL"}},
        FrameCase{"TwoFramesOnePollLastReads", 4, {"+X?" + ETX + "%B?;2?" + ETX}, {true}, {"FAIL", "B" + SEP + "2"}},
        FrameCase{"IdleBytesDropped", 4, {"\n\x05X?" + ETX, "%A?;1?" + ETX}, {false, true}, {"A" + SEP + "1"}},
        FrameCase{"OpenFrameGivesFalse", 4, {"%ABC"}, {false}, {}},
        FrameCase{"CheckCharactersSkipped", 4, {"%AB?X;12?Y" + ETX}, {true}, {"AB" + SEP + "12"}},
        FrameCase{"ReenteredTrackAppends", 1, {"%AB?%CD?" + ETX}, {true}, {"ABCD"}},
        FrameCase{"TrackWithoutEndSentinel", 1, {"%ABC" + ETX}, {true}, {"ABC"}},
        FrameCase{"StxInsideFrameIsContent", 1, {"%A" + STX + "B?" + ETX}, {true}, {"A" + STX + "B"}},
        FrameCase{"TrackZeroNeverReads", 0, {ROSSI_SWIPE}, {false}, {"FAIL"}},
        FrameCase{"TrackOutOfRangeNeverReads", 8, {ROSSI_SWIPE}, {false}, {"FAIL"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

TEST(TrackSelection, EveryTrackValue) {
  // ';' after track 2 is track 3, as is '+'.
  for (const std::string content : {"%T1?;T2?;T3?", "%T1?;T2?+T3?"}) {
    EXPECT_EQ(BuildCardString(content, 1), "T1");
    EXPECT_EQ(BuildCardString(content, 2), "T2");
    EXPECT_EQ(BuildCardString(content, 3), "T3");
    EXPECT_EQ(BuildCardString(content, 4), "T1" + SEP + "T2");
    EXPECT_EQ(BuildCardString(content, 5), "T2" + SEP + "T3");
    EXPECT_EQ(BuildCardString(content, 6), "T1" + SEP + "T3");
    EXPECT_EQ(BuildCardString(content, 7), "T1" + SEP + "T2" + SEP + "T3");
  }
  EXPECT_FALSE(IsCardString(""));
  EXPECT_FALSE(IsCardString(SEP));
  EXPECT_FALSE(IsCardString(SEP + SEP));
  EXPECT_TRUE(IsCardString(SEP + SEP + SEP));
  EXPECT_TRUE(IsCardString("A" + SEP));
}

class FramerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    UseFakeLine(r, line);
    rec.Wire(r);
    r.SetTrack(1);
    r.SetCom("ttyUSB0");
    r.SetActive(true);
  }
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  TBRU53BadgeReader r;
  Recorder rec;
};

TEST_F(FramerFixture, FrameKeepsFirst512ContentBytes) {
  // '%' plus 599 letters: the frame keeps '%' and 511 letters, the rest is dropped up to ETX.
  line->Push(STX + "%" + std::string(300, 'A'));
  line->Push(std::string(299, 'B') + "?;" + ETX);
  EXPECT_FALSE(r.TimerProc());
  EXPECT_TRUE(r.TimerProc());
  ASSERT_EQ(rec.events.size(), 1u);
  EXPECT_EQ(rec.events[0], std::string(300, 'A') + std::string(211, 'B'));
  // The framer is idle again and takes the next swipe whole.
  line->Push("%NEXT?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), "NEXT");
}

TEST_F(FramerFixture, ExactCapAndSentinelStart) {
  // Sentinel start: '%' + 511 content letters fits exactly; the ETX still closes.
  line->Push("%" + std::string(511, 'C') + "DDDD" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), std::string(511, 'C'));
}

TEST_F(FramerFixture, HandlerErrorKeepsTheQueuedSwipesForTheNextPoll) {
  r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& card) {
    rec.events.push_back(card);
    if (card == "A" || card == "C") throw std::runtime_error("bad card");
  };
  line->Push("%A?\r\n%B?\r\n%C?\r\n%D");
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"A"}));
  // Not nested: the guard was cleared by the error. B and C come out of what was left; C fails.
  line->Push("?\r\n");
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_EQ(rec.events, (std::vector<std::string>{"A", "B", "C"}));
  line->Push("%E?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(rec.events, (std::vector<std::string>{"A", "B", "C", "D", "E"}));
}

TEST_F(FramerFixture, HandlerErrorOnABareCrSwipeKeepsTheNextOne) {
  r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& card) {
    rec.events.push_back(card);
    if (card == "A") throw std::runtime_error("bad card");
  };
  line->Push("%A?\r%B?\r");
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  EXPECT_FALSE(r.TimerProc());  // "%B?" and its CR: waiting for what follows
  EXPECT_TRUE(r.TimerProc());   // nothing did
  EXPECT_EQ(rec.events, (std::vector<std::string>{"A", "B"}));
}

TEST_F(FramerFixture, StartDropsWhatWasLeftBehind) {
  r.OnReadedBadge = [this](TBRU53BadgeReader*, const std::string& card) {
    rec.events.push_back(card);
    if (card == "A") throw std::runtime_error("bad card");
  };
  line->Push("%A?" + ETX + "%OLD?" + ETX);
  EXPECT_THROW(r.TimerProc(), std::runtime_error);
  r.SetActive(false);
  r.SetActive(true);
  line->Push("%NEW?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(rec.events, (std::vector<std::string>{"A", "NEW"}));
}

TEST_F(FramerFixture, NestedPollReturnsFalse) {
  bool inner = true;
  r.OnReadedBadge = [&](TBRU53BadgeReader* s, const std::string&) { inner = s->TimerProc(); };
  line->Push("%A?" + ETX);
  line->Push("%B?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_FALSE(inner);
  EXPECT_EQ(line->polls.size(), 1u);  // the nested call did not read
}

TEST_F(FramerFixture, LastTesseraKeepsLastParsedFrame) {
  line->Push("%ABC?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  line->Push("+X?" + ETX);  // track 1 empty: a failed frame also sets it
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), "");
  line->Push("%Z?" + ETX);
  r.TimerProc();
  r.SetActive(false);
  EXPECT_EQ(r.LastTessera(), "Z");  // Stop keeps it
  r.SetActive(true);
  EXPECT_EQ(r.LastTessera(), "");  // Start clears it
}

}  // namespace
