// The framer and track parser, fed poll by poll through a fake port, the clock moving 200 ms a
// poll as the manager's timer does.
#include <gtest/gtest.h>

#include <functional>

#include "FakePort.h"
#include "core/Clock.h"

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

// A poll that finds the line silent for a second (in FrameCase::polls).
const std::string SILENCE("\0silence", 8);
// A poll that comes two seconds after the one before (the main thread was busy), with `bytes`.
const std::string LATE_MARK("\0late:", 6);
std::string Late(const std::string& bytes) { return LATE_MARK + bytes; }
// A poll that comes BurstPollMs after the one before, as the owner polls while a burst is open.
const std::string SOON_MARK("\0soon:", 6);
std::string Soon(const std::string& bytes = "") { return SOON_MARK + bytes; }
constexpr uint64_t kPollMs = 200;
constexpr uint64_t kSilenceMs = 1000;
constexpr uint64_t kBusyMs = 2000;

// The reader's clock, moved by the test; the real one again when done.
class FakeTick {
 public:
  FakeTick() {
    SetClockForTests(nullptr, [this] { return tick; });
  }
  ~FakeTick() { SetClockForTests(nullptr, nullptr); }
  uint64_t tick = 1000000;
};

// A reader on a fake line; Poll brings the next bytes 200 ms after the previous poll.
struct PolledReader {
  explicit PolledReader(int track) {
    UseFakeLine(r, line);
    rec.Wire(r);
    r.SetTrack(track);
    r.SetCom("ttyUSB0");
    r.SetActive(true);
  }
  bool Poll(const std::string& bytes) {
    if (bytes == SILENCE) {
      clock.tick += kSilenceMs;
    } else if (bytes.rfind(LATE_MARK, 0) == 0) {
      clock.tick += kBusyMs;
      line->Push(bytes.substr(LATE_MARK.size()));
    } else if (bytes.rfind(SOON_MARK, 0) == 0) {
      clock.tick += TBRU53BadgeReader::BurstPollMs;
      line->Push(bytes.substr(SOON_MARK.size()));
    } else {
      clock.tick += kPollMs;
      line->Push(bytes);
    }
    return r.TimerProc();
  }
  FakeTick clock;
  std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
  TBRU53BadgeReader r;
  Recorder rec;
};

class FramerTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramerTable, PollsGiveEvents) {
  const FrameCase& c = GetParam();
  PolledReader pr(c.track);
  ASSERT_EQ(c.polls.size(), c.results.size());
  for (size_t i = 0; i < c.polls.size(); ++i) EXPECT_EQ(pr.Poll(c.polls[i]), c.results[i]) << "poll " << i;
  EXPECT_EQ(pr.rec.events, c.events);
}

const std::string ROSSI_SWIPE = "%ROSSI?;" + TWENTY + "?\r\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, FramerTable,
    ::testing::Values(
        FrameCase{"SentinelsThenCrLf", 4, {ROSSI_SWIPE}, {true}, {"ROSSI" + SEP + TWENTY}},
        FrameCase{"StxEtxTrack7KeepsEmptyTrack3", 7, {STX + "%AB?;12?" + ETX}, {true}, {"AB" + SEP + "12" + SEP}},
        FrameCase{"SplitAcrossPolls", 4, {"%RO", "SSI?;12", "34?\r\n"}, {false, false, true}, {"ROSSI" + SEP + "1234"}},
        // A line end closes the frame in the poll that brings it once both tracks are there.
        FrameCase{"BareCrClosesInItsPoll", 4, {"%AB?;1?", "\r", ""}, {false, true, false}, {"AB" + SEP + "1"}},
        FrameCase{"BareLfClosesInItsPoll", 4, {"%AB?;1?", "\n"}, {false, true}, {"AB" + SEP + "1"}},
        FrameCase{"CrInsidePollIsDropped", 4, {"%AB\rCD?;1?\r\n"}, {true}, {"ABCD" + SEP + "1"}},
        FrameCase{"CrBetweenTracksDoesNotSplit", 4, {"%AB?\r;12?\r\n"}, {true}, {"AB" + SEP + "12"}},
        FrameCase{"CrBetweenTracksAtEndOfPollWaits", 4, {"%AB?\r", ";12?\r\n"}, {false, true}, {"AB" + SEP + "12"}},
        FrameCase{"CrLfSplitAcrossPolls", 4, {"%AB?;12?\r", "\n"}, {true, false}, {"AB" + SEP + "12"}},
        FrameCase{"LfBetweenTracksDoesNotSplit", 4, {"%AB?\n", ";12?\n"}, {false, true}, {"AB" + SEP + "12"}},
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
                  {true, false},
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
        // A line end is never content: inside a track it is dropped and the track goes on.
        FrameCase{"LfInsideATrackIsDropped", 1, {"%A\nB?" + ETX}, {true}, {"AB"}},
        FrameCase{"EtxThenCrLfDropsTail", 4, {STX + "%A?;1?" + ETX + "\r\n"}, {true}, {"A" + SEP + "1"}},
        FrameCase{"OnlyTrack3WithTrack4Fails", 4, {"+999?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"AllTracksEmptyTrack7Fails", 7, {"%?;?+?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"EmptyFrameAfterSentinelFails", 4, {";?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"SecondSemicolonBlockIsTrack3", 5, {";123?;456?" + ETX}, {true}, {"123" + SEP + "456"}},
        FrameCase{"StxWithoutSentinelRaisesNothing", 4, {STX + "ABC" + ETX}, {false}, {}},
        FrameCase{"EmptyStxFrameRaisesNothing", 4, {STX + ETX}, {false}, {}},
        FrameCase{
            "TwoFramesOnePollLastFails", 4, {"%A?;1?" + ETX + STX + "+X?" + ETX}, {false}, {"A" + SEP + "1", "FAIL"}},
        // A block that follows a frame's end in the same burst without a swipe's start is that
        // swipe's third track.
        FrameCase{"Track3BlockAfterEtxBelongsToTheSwipe", 4, {"%A?;1?" + ETX + "+X?" + ETX}, {true}, {"A" + SEP + "1"}},
        FrameCase{"TwoFramesOnePollLastReads", 4, {"+X?" + ETX + "%B?;2?" + ETX}, {true}, {"FAIL", "B" + SEP + "2"}},
        FrameCase{"IdleBytesDropped", 4, {"\n\x05X?" + ETX, "%A?;1?" + ETX}, {false, true}, {"A" + SEP + "1"}},
        FrameCase{"OpenFrameGivesFalse", 4, {"%ABC"}, {false}, {}},
        FrameCase{"CheckCharactersSkipped", 4, {"%AB?X;12?Y" + ETX}, {true}, {"AB" + SEP + "12"}},
        // '%' is in no track's data: once a frame holds anything, it is the next swipe.
        FrameCase{"PercentAfterTrack1StartsTheNextSwipe", 1, {"%AB?%CD?" + ETX}, {true}, {"AB", "CD"}},
        FrameCase{"TrackWithoutEndSentinel", 1, {"%ABC" + ETX}, {true}, {"ABC"}},
        // STX always begins a swipe; the track it broke off is not read.
        FrameCase{"StxInsideFrameStartsTheNextSwipe", 1, {"%A" + STX + "B?" + ETX}, {false}, {"FAIL"}},
        FrameCase{"TrackZeroNeverReads", 0, {ROSSI_SWIPE}, {false}, {"FAIL"}},
        FrameCase{"TrackOutOfRangeNeverReads", 8, {ROSSI_SWIPE}, {false}, {"FAIL"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Two holders: track 1 is the fiscal code and the name, track 2 the card number.
const std::string A1 = "RSSMRA85T10H501OROSSI MARIO", A2 = TWENTY;
const std::string B1 = "VRDGPP80A41F205BVERDI GIUSEPPINA", B2 = "80380001200087654321";
const std::string SWIPE_B = "%" + B1 + "?;" + B2 + "?\r\n";
const std::string CARD_B = B1 + SEP + B2;

// The line breaks a swipe off, sends half of one, or stray bytes: each swipe is still handled on
// its own, and a frame that gives no card is a failed read, never silence.
INSTANTIATE_TEST_SUITE_P(
    BrokenLine, FramerTable,
    ::testing::Values(
        FrameCase{"StxSwipeWithoutEtxClosesAtTheQuietPoll",
                  4,
                  {STX + "%" + A1 + "?", "", SWIPE_B},
                  {false, true, true},
                  {A1 + SEP, CARD_B}},
        FrameCase{"StxSwipeWithoutEtxThenTheNextAtOnce",
                  4,
                  {STX + "%" + A1 + "?", STX + "%" + B1 + "?;" + B2 + "?" + ETX},
                  {false, true},
                  {A1 + SEP, CARD_B}},
        FrameCase{"HalfCrLfSwipeThenTheNext", 4, {"%" + A1 + "?", SWIPE_B}, {false, true}, {A1 + SEP, CARD_B}},
        FrameCase{
            "HalfCrLfSwipeThenSilence", 4, {"%" + A1 + "?", SILENCE, SWIPE_B}, {false, true, true}, {A1 + SEP, CARD_B}},
        FrameCase{"HalfCrLfSwipeAndTheNextInOnePoll", 4, {"%" + A1 + "?" + SWIPE_B}, {true}, {A1 + SEP, CARD_B}},
        FrameCase{"SwipeCutInTrack2KeepsTrack1", 4, {"%" + A1 + "?;80380", SWIPE_B}, {false, true}, {A1 + SEP, CARD_B}},
        FrameCase{"SwipeCutInTrack1IsAFailedRead", 4, {"%RSSMRA85T10", SILENCE}, {false, false}, {"FAIL"}},
        FrameCase{"StraySemicolonThenASwipe", 4, {";", SWIPE_B}, {false, true}, {"FAIL", CARD_B}},
        FrameCase{"StraySemicolonThenSilence", 4, {";", SILENCE, SWIPE_B}, {false, false, true}, {"FAIL", CARD_B}},
        FrameCase{"NoiseAfterPercentThenASwipe", 4, {"%\x7f\x13", SWIPE_B}, {false, true}, {"FAIL", CARD_B}},
        FrameCase{"NoiseAfterPercentAndASwipeInOnePoll", 4, {"%\x7f\x13" + SWIPE_B}, {true}, {"FAIL", CARD_B}},
        FrameCase{"NoiseAfterStxThenASwipe", 4, {STX + "\x11\x12", SWIPE_B}, {false, true}, {CARD_B}},
        // A check byte or trailer after a frame's end is dropped, also when it looks like a sentinel.
        FrameCase{"SemicolonTrailerAfterCr", 4, {"%A?;1?\r;", SILENCE}, {true, false}, {"A" + SEP + "1"}},
        FrameCase{"PercentCheckByteAfterEtx",
                  4,
                  {STX + "%A?;1?" + ETX + "%", SWIPE_B},
                  {true, true},
                  {"A" + SEP + "1", CARD_B}},
        FrameCase{"StxCheckByteAfterEtx", 4, {STX + "%A?;1?" + ETX + STX, SILENCE}, {true, false}, {"A" + SEP + "1"}},
        // A swipe that lacks a track waits for what follows; the quiet poll ends it, whole.
        FrameCase{"Track1OnlyEndsAtTheQuietPoll", 4, {"%" + A1 + "?\r\n", ""}, {false, true}, {A1 + SEP}},
        FrameCase{"Track1OnlyThenTheNextSwipe", 4, {"%" + A1 + "?\r\n", SWIPE_B}, {false, true}, {A1 + SEP, CARD_B}},
        FrameCase{"UnterminatedTrackEndedByLineEndIsRead", 1, {"%ABC\r\n", SILENCE}, {false, true}, {"ABC"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Track 2 of a card that holds the fiscal code there, and a reader's third track.
const std::string T32 = "12345678901234567890123456789012";
const std::string A3 = "0112233445566778899", B3 = "9988776655443322110";
// Swipe A with a check character after each track's '?'.
std::string CheckedA(char c1, char c2) { return "%" + A1 + "?" + c1 + ";" + A2 + "?" + c2; }

// A swipe is one burst: what a poll that finds the line quiet, or a poll that comes late, ends.
// Third tracks, check characters and trailers belong to their swipe; a failed read is said once
// a poll, however much noise the poll brought.
INSTANTIATE_TEST_SUITE_P(
    Bursts, FramerTable,
    ::testing::Values(
        // Track 2 lost on the line, and the next patient's track 2 alone: never one card.
        FrameCase{"Track1OnlyThenAnotherTrack2After300ms",
                  4,
                  {"%" + A1 + "?\r\n", "", ";" + B2 + "?\r\n", ""},
                  {false, true, false, true},
                  {A1 + SEP, SEP + B2}},
        FrameCase{"Track1OnlyThenAnotherTrack2After900ms",
                  4,
                  {"%" + A1 + "?\r\n", "", "", "", "", ";" + B2 + "?\r\n", ""},
                  {false, true, false, false, false, false, true},
                  {A1 + SEP, SEP + B2}},
        // Polled every BurstPollMs while the burst is open, as the window does: the quiet after
        // the first swipe is seen before the second comes, 300 ms after it.
        FrameCase{
            "Track1OnlyThenAnotherTrack2WithBurstPolls",
            4,
            {"%" + A1 + "?\r\n", Soon(), Soon(), Soon(), Soon(), ";" + B2 + "?\r\n", Soon(), Soon(), Soon(), Soon()},
            {false, false, false, false, true, false, false, false, false, true},
            {A1 + SEP, SEP + B2}},
        // A slow line: 80 ms between a swipe's pieces are not a quiet line.
        FrameCase{"SlowLineWithBurstPolls",
                  4,
                  {"%" + A1 + "?\r\n", Soon(), Soon(";" + A2 + "?\r\n"), Soon(), Soon(), Soon(), Soon()},
                  {false, false, true, false, false, false, false},
                  {A1 + SEP + A2}},
        FrameCase{"Track1OnlyLostLineEndThenAnotherTrack2",
                  4,
                  {"%" + A1 + "?", "", ";" + B2 + "?\r\n", ""},
                  {false, true, false, true},
                  {A1 + SEP, SEP + B2}},
        // Bytes that came while the main thread was busy are a burst of their own.
        FrameCase{"Track1OnlyThenAnotherTrack2WhileBusy",
                  4,
                  {"%" + A1 + "?\r\n", Late(";" + B2 + "?\r\n"), ""},
                  {false, true, true},
                  {A1 + SEP, SEP + B2}},
        FrameCase{"StxSwipeWithoutEtxThenAnotherWhileBusy",
                  4,
                  {STX + "%" + A1 + "?", Late(";" + B2 + "?" + ETX)},
                  {false, true},
                  {A1 + SEP, SEP + B2}},
        FrameCase{"SwipesQueuedWhileBusyStillComeOutOneByOne",
                  4,
                  {STX + "%" + A1 + "?", Late("%" + A1 + "?;" + A2 + "?\r\n" + SWIPE_B)},
                  {false, true},
                  {A1 + SEP, A1 + SEP + A2, CARD_B}},
        // Track 2 only: out at the first quiet poll, each its own card.
        FrameCase{"Track2OnlyEndsAtTheQuietPoll", 4, {";" + T32 + "?\r\n", ""}, {false, true}, {SEP + T32}},
        FrameCase{"Track2OnlyStxEtxEndsAtEtx", 4, {STX + ";" + T32 + "?" + ETX}, {true}, {SEP + T32}},
        FrameCase{"TwoTrack2OnlySwipesWithinASecond",
                  4,
                  {";" + T32 + "?\r\n", "", ";" + B2 + "?\r\n", ""},
                  {false, true, false, true},
                  {SEP + T32, SEP + B2}},
        // Three-track readers: track 3 belongs to its swipe, with or without a line end of its own.
        FrameCase{"ThreeTracksCrEachTrack",
                  4,
                  {"%" + A1 + "?\r;" + A2 + "?\r;" + A3 + "?\r", ""},
                  {true, false},
                  {A1 + SEP + A2}},
        FrameCase{"ThreeTracksCrLfEachTrackPlusSentinel",
                  4,
                  {"%" + A1 + "?\r\n;" + A2 + "?\r\n+" + A3 + "?\r\n", ""},
                  {true, false},
                  {A1 + SEP + A2}},
        FrameCase{"ThreeTracksStxEtxCrEachTrack",
                  4,
                  {STX + "%" + A1 + "?\r;" + A2 + "?\r;" + A3 + "?\r" + ETX, ""},
                  {true, false},
                  {A1 + SEP + A2}},
        FrameCase{
            "ThreeTracksStxEtx", 4, {STX + "%" + A1 + "?;" + A2 + "?;" + A3 + "?" + ETX}, {true}, {A1 + SEP + A2}},
        FrameCase{
            "ThreeTracksNoLineEnd", 4, {"%" + A1 + "?;" + A2 + "?+" + A3 + "?", ""}, {false, true}, {A1 + SEP + A2}},
        FrameCase{"ThreeTracksInPieces",
                  4,
                  {"%" + A1 + "?\r;" + A2, "?\r;" + A3.substr(0, 5), A3.substr(5) + "?\r", ""},
                  {false, true, false, false},
                  {A1 + SEP + A2}},
        FrameCase{"ThreeTracksWithTrack7", 7, {"%A?\r;1?\r;3?\r"}, {true}, {"A" + SEP + "1" + SEP + "3"}},
        // A check character right after a track's end belongs to it, whatever its value.
        FrameCase{"CheckCharacterPercentAfterTrack1", 4, {CheckedA('%', '5') + "\r\n"}, {true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterSemicolonAfterTrack1", 4, {CheckedA(';', ';') + "\r\n"}, {true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterPlusAfterTrack1", 4, {CheckedA('+', '+') + "\r\n"}, {true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterQuestionMark", 4, {CheckedA('?', '?') + "\r\n"}, {true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterPercentStxEtx", 4, {STX + CheckedA('%', ';') + ETX}, {true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterPercentLineEndLost", 4, {CheckedA('%', ';'), ""}, {false, true}, {A1 + SEP + A2}},
        FrameCase{"CheckCharacterPercentAtTheEndOfAPoll",
                  4,
                  {"%" + A1 + "?%", ";" + A2 + "?;", "\r\n"},
                  {false, false, true},
                  {A1 + SEP + A2}},
        FrameCase{"CheckCharactersEachTrackThreeTracks",
                  4,
                  {CheckedA('%', ';') + "\r\n;" + A3 + "?:\r\n", ""},
                  {true, false},
                  {A1 + SEP + A2}},
        // No reader sends a '%' as the check character of track 2 or 3 (theirs are digits and
        // ":;<=>?"): there it ends the swipe, and alone it is the swipe's trailer.
        FrameCase{"PercentAfterTrack2StxEtx", 4, {STX + CheckedA('%', '%') + ETX}, {true}, {A1 + SEP + A2}},
        FrameCase{"PercentAfterTrack2LineEndLost", 4, {CheckedA('%', '%'), ""}, {true, false}, {A1 + SEP + A2}},
        // Found by the streams: a swipe queued behind one that sent no line end, with a stray ';'
        // right after its start. The '%' after track 2 starts it, and the two stay apart.
        FrameCase{"QueuedSwipeWithAStraySentinelAfterItsStart",
                  4,
                  {"%" + A1 + "?;" + A2 + "?%;" + B1 + "?;" + B2 + "?", ""},
                  {true, true},
                  {A1 + SEP + A2, ";" + B1 + SEP + B2}},
        FrameCase{"CheckCharacterPercentThenStx",
                  4,
                  {"%" + A1 + "?%" + STX + "%" + B1 + "?;" + B2 + "?" + ETX},
                  {true},
                  {A1 + SEP, CARD_B}},
        // Right after a track's end, '%' and track data are the next swipe.
        FrameCase{"PercentAfterTrack2AndDataIsTheNextSwipe",
                  4,
                  {"%" + A1 + "?;" + A2 + "?%" + B1 + "?;" + B2 + "?", ""},
                  {true, true},
                  {A1 + SEP + A2, CARD_B}},
        // A trailer that a slow reader sends a poll or more after the frame's end, within a second.
        FrameCase{"SemicolonTrailerAPollAfterEtx",
                  4,
                  {STX + "%A?;1?" + ETX, "", ";", ""},
                  {true, false, false, false},
                  {"A" + SEP + "1"}},
        FrameCase{"PercentTrailerAPollAfterCrLf",
                  4,
                  {"%A?;1?\r\n", "", "%", ""},
                  {true, false, false, false},
                  {"A" + SEP + "1"}},
        FrameCase{"TrailerAfterAnEmptyTrackFrame",
                  4,
                  {"%A?;1?\r\n", "", "+\r\n", ""},
                  {true, false, false, false},
                  {"A" + SEP + "1"}},
        FrameCase{"PlusTrailerWithinASecond",
                  4,
                  {"%A?;1?\r\n", "", "", "", "", "+", ""},
                  {true, false, false, false, false, false, false},
                  {"A" + SEP + "1"}},
        FrameCase{"LoneSentinelLaterThanASecondIsAFailedRead",
                  4,
                  {"%A?;1?\r\n", "", "", "", "", "", "+", ""},
                  {true, false, false, false, false, false, false, false},
                  {"A" + SEP + "1", "FAIL"}},
        // A failed read at most once a poll, and the noise does not hold the next swipe back.
        FrameCase{"PercentFloodIsOneFailedRead",
                  4,
                  {std::string(65536, '%'), "", SWIPE_B, ""},
                  {false, false, true, false},
                  {"FAIL", CARD_B}},
        FrameCase{"SemicolonFloodIsOneFailedRead", 4, {std::string(65536, ';'), ""}, {false, false}, {"FAIL"}},
        FrameCase{
            "EmptyFramesAreOneFailedReadAPoll",
            4,
            {STX + ";" + ETX + STX + "+?" + ETX + STX + "%?" + ETX, Late(STX + "+" + ETX + STX + ";?" + ETX), SILENCE},
            {false, false, false},
            {"FAIL", "FAIL"}},
        FrameCase{"NoiseThenAWholeSwipeInTheSamePoll",
                  4,
                  {std::string(4096, '%') + "x;y+z" + SWIPE_B, ""},
                  {true, false},
                  {"FAIL", CARD_B}},
        // The frame cap cuts the track it falls in: that track is not read.
        FrameCase{"TrackLongerThanTheFrameIsCut",
                  4,
                  {"%" + std::string(513, 'N') + "?;" + TWENTY + "?\r\n", ""},
                  {false, false},
                  {"FAIL"}},
        FrameCase{"FrameCapCutsTrack2KeepsTrack1",
                  4,
                  {STX + "%" + std::string(300, 'N') + "?;" + std::string(300, '1') + "?" + ETX},
                  {true},
                  {std::string(300, 'N') + SEP}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Every way readers end a swipe, each delivered whole, in pieces that straddle the polls, and
// queued two and three at a time: one card per swipe with both tracks, raised in the poll that
// brings the swipe's last byte.
struct Framing {
  const char* name;
  // Swipe `i` with tracks t1 and t2; check bytes and trailers vary with `i`, sentinels included.
  std::function<std::string(const std::string& t1, const std::string& t2, size_t i)> bytes;
};

char Lrc(const std::string& frame) {
  char x = 0;
  for (char c : frame) x = static_cast<char>(x ^ c);
  return x;
}

const Framing kFramings[] = {
    {"StxEtx", [](auto& t1, auto& t2, size_t) { return STX + "%" + t1 + "?;" + t2 + "?" + ETX; }},
    {"StxEtxLrc",
     [](auto& t1, auto& t2, size_t i) {
       std::string frame = STX + "%" + t1 + "?;" + t2 + "?" + ETX;
       const char lrc[] = {Lrc(frame.substr(1)), '\x02', '%', ';'};
       return frame + lrc[i % 4];
     }},
    {"CrLf", [](auto& t1, auto& t2, size_t) { return "%" + t1 + "?;" + t2 + "?\r\n"; }},
    {"Cr", [](auto& t1, auto& t2, size_t) { return "%" + t1 + "?;" + t2 + "?\r"; }},
    {"Lf", [](auto& t1, auto& t2, size_t) { return "%" + t1 + "?;" + t2 + "?\n"; }},
    {"CrLfEachTrack", [](auto& t1, auto& t2, size_t) { return "%" + t1 + "?\r\n;" + t2 + "?\r\n"; }},
    {"CrEachTrack", [](auto& t1, auto& t2, size_t) { return "%" + t1 + "?\r;" + t2 + "?\r"; }},
    {"CrTrailer",
     [](auto& t1, auto& t2, size_t i) {
       const char trailer[] = {'X', ';', '+', '\x1c'};
       return "%" + t1 + "?;" + t2 + "?\r" + trailer[i % 4];
     }},
};

struct Delivery {
  const char* name;
  size_t swipes;
  size_t piece;  // bytes a poll brings; 0: all at once
};

const Delivery kDeliveries[] = {
    {"Whole", 1, 0},
    {"OneBytePolls", 1, 1},
    {"FiveBytePolls", 1, 5},
    {"SixteenBytePolls", 1, 16},
    {"TwoQueued", 2, 0},
    {"ThreeQueued", 3, 0},
    {"ThreeQueuedInFiveBytePolls", 3, 5},
    {"ThreeQueuedInSixteenBytePolls", 3, 16},
};

class FramingTable : public ::testing::TestWithParam<std::tuple<Framing, Delivery>> {};

TEST_P(FramingTable, OneCardPerSwipeWithBothTracks) {
  const auto& [framing, delivery] = GetParam();
  const std::string t1[] = {A1, B1, "BNCLCU90A01F205VBIANCHI LUCA"};
  const std::string t2[] = {A2, B2, "80380001200011112222"};
  std::string line;
  std::vector<size_t> ends;  // where each swipe's bytes end in `line`
  std::vector<std::string> expected;
  for (size_t i = 0; i < delivery.swipes; ++i) {
    line += framing.bytes(t1[i], t2[i], i);
    ends.push_back(line.size());
    expected.push_back(t1[i] + SEP + t2[i]);
  }
  PolledReader pr(4);
  const size_t piece = delivery.piece ? delivery.piece : line.size();
  for (size_t at = 0; at < line.size(); at += piece) {
    const size_t end = std::min(line.size(), at + piece);
    pr.Poll(line.substr(at, end - at));
    // Every swipe whose last byte has come is out by the end of this poll.
    size_t due = 0;
    while (due < ends.size() && ends[due] <= end) ++due;
    EXPECT_GE(pr.rec.events.size(), due) << "after byte " << end;
  }
  EXPECT_EQ(pr.rec.events, expected);
  // Nothing left over: no failed read, no card from a trailer, after the line falls silent.
  EXPECT_FALSE(pr.Poll(SILENCE));
  EXPECT_FALSE(pr.Poll(SILENCE));
  EXPECT_EQ(pr.rec.events, expected);
}

INSTANTIATE_TEST_SUITE_P(Readers, FramingTable,
                         ::testing::Combine(::testing::ValuesIn(kFramings), ::testing::ValuesIn(kDeliveries)),
                         [](const ::testing::TestParamInfo<FramingTable::ParamType>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

TEST(TrackSelection, EveryTrackValue) {
  EXPECT_EQ(BuildCardString("%AB?%CD?", 1), "ABCD");  // a track entered again goes on
  EXPECT_EQ(BuildCardString("%AB?;12", 4), "AB" + SEP + "12");
  EXPECT_EQ(BuildCardString("%AB?;12", 4, true), "AB" + SEP);  // cut: the open track is not read
  EXPECT_EQ(BuildCardString("%AB?%CD", 1, true), "AB");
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
  // '%' plus 599 letters: the frame keeps '%' and 511 letters, the rest is dropped up to ETX, and
  // the track the cap cut is not read.
  line->Push(STX + "%" + std::string(300, 'A'));
  line->Push(std::string(299, 'B') + "?;" + ETX);
  EXPECT_FALSE(r.TimerProc());
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(rec.events, std::vector<std::string>{"FAIL"});
  // The framer is idle again and takes the next swipe whole.
  line->Push(STX + "%NEXT?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), "NEXT");
}

TEST_F(FramerFixture, ExactCapAndSentinelStart) {
  // Sentinel start: '%', 510 letters and '?' fit exactly; what follows is dropped up to ETX.
  line->Push("%" + std::string(510, 'C') + "?DDDD" + ETX);
  EXPECT_TRUE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), std::string(510, 'C'));
  // One letter more and the '?' falls past the cap: the track is cut.
  line->Push(STX + "%" + std::string(511, 'C') + "?" + ETX);
  EXPECT_FALSE(r.TimerProc());
  EXPECT_EQ(r.LastTessera(), "");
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
  EXPECT_TRUE(r.TimerProc());  // "%B?" and its CR, kept from the poll that threw
  EXPECT_FALSE(r.TimerProc());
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
  FakeTick clock;
  line->Push("%ABC?" + ETX);
  EXPECT_TRUE(r.TimerProc());
  clock.tick += kPollMs;
  EXPECT_FALSE(r.TimerProc());  // the line is quiet: the next bytes are a burst of their own
  clock.tick += kPollMs;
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
