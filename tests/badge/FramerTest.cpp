// The framer and track parser, fed what a reader sends piece by piece, each piece with the time it
// came off the line. Each row is a line of HACKING.md's table "The badge framer" at work: the
// pieces, and what comes out after each of them (the owner looking at that instant).
#include <gtest/gtest.h>

#include <functional>

#include "badge/BadgeFramer.h"

namespace {

const std::string SEP(1, TrackSeparator);
const std::string STX(1, '\x02');
const std::string ETX(1, '\x03');
const std::string TWENTY = "80380001200012345678";

// A step of a row: bytes that come 10 ms after the step before (a reader's pieces come that
// close), or the marks below.
const std::string MARK("\0mark:", 6);
// `ms` pass with nothing on the line, and the owner looks.
std::string Wait(uint64_t ms) { return MARK + "wait:" + std::to_string(ms); }
// `bytes` come `ms` after the step before.
std::string After(uint64_t ms, const std::string& bytes) { return MARK + "after:" + std::to_string(ms) + ":" + bytes; }
// The line quiet for long enough to end a burst, but within a second of it.
const std::string QUIET = Wait(200);
const std::string SILENCE = Wait(1000);
constexpr uint64_t kPieceMs = 10;

// Feeds the steps to a framer; what came out after each step, the card strings with '|' for the
// track separator, joined by ", ".
std::vector<std::string> Transcript(int track, const std::vector<std::string>& steps,
                                    std::function<bool(const std::string&)> accept = nullptr) {
  TBadgeFramer f;
  f.SetTrack(track);
  f.AcceptCard = std::move(accept);
  uint64_t now = 1000000;
  uint64_t lastTick = 0;
  std::vector<std::string> out;
  for (const std::string& step : steps) {
    std::string bytes = step;
    uint64_t dt = kPieceMs;
    if (step.rfind(MARK, 0) == 0) {
      const std::string rest = step.substr(MARK.size());
      if (rest.rfind("wait:", 0) == 0) {
        dt = std::stoull(rest.substr(5));
        bytes.clear();
      } else {
        const size_t colon = rest.find(':', 6);
        dt = std::stoull(rest.substr(6, colon - 6));
        bytes = rest.substr(colon + 1);
      }
    }
    now += dt;
    if (!bytes.empty()) f.Feed(bytes.data(), bytes.size(), now);
    f.Settle(now);
    std::string seen;
    for (const TBadgeRead& r : f.Reads()) {
      std::string card = r.card ? r.tessera : "FAIL";
      for (char& c : card)
        if (c == TrackSeparator) c = '|';
      seen += (seen.empty() ? "" : ", ") + card;
      // A read carries the time of its last byte: never later than now, never before the last
      // step that brought bytes earlier than it.
      EXPECT_LE(r.tick, now);
      EXPECT_GE(r.tick, lastTick);
      lastTick = r.tick;
    }
    f.Reads().clear();
    out.push_back(seen);
  }
  return out;
}

struct FrameCase {
  const char* name;
  int track;
  std::vector<std::string> steps;
  std::vector<std::string> out;  // what came out after each step
};

void PrintTo(const FrameCase& c, std::ostream* os) { *os << c.name; }

class FramerTable : public ::testing::TestWithParam<FrameCase> {};

TEST_P(FramerTable, StepsGiveReads) {
  const FrameCase& c = GetParam();
  ASSERT_EQ(c.steps.size(), c.out.size());
  EXPECT_EQ(Transcript(c.track, c.steps), c.out);
}

const std::string ROSSI_SWIPE = "%ROSSI?;" + TWENTY + "?\r\n";

INSTANTIATE_TEST_SUITE_P(
    Frames, FramerTable,
    ::testing::Values(
        FrameCase{"SentinelsThenCrLf", 4, {ROSSI_SWIPE}, {"ROSSI|" + TWENTY}},
        FrameCase{"StxEtxTrack7KeepsEmptyTrack3", 7, {STX + "%AB?;12?" + ETX}, {"AB|12|"}},
        FrameCase{"InPieces", 4, {"%RO", "SSI?;12", "34?\r\n"}, {"", "", "ROSSI|1234"}},
        // A line end closes the frame as it comes, once the frame holds its last track.
        FrameCase{"BareCrClosesAtOnce", 4, {"%AB?;1?", "\r", QUIET}, {"", "AB|1", ""}},
        FrameCase{"BareLfClosesAtOnce", 4, {"%AB?;1?", "\n"}, {"", "AB|1"}},
        FrameCase{"CrInsideATrackIsDropped", 4, {"%AB\rCD?;1?\r\n"}, {"ABCD|1"}},
        FrameCase{"CrBetweenTracksDoesNotSplit", 4, {"%AB?\r;12?\r\n"}, {"AB|12"}},
        FrameCase{"CrBetweenTracksWaits", 4, {"%AB?\r", ";12?\r\n"}, {"", "AB|12"}},
        FrameCase{"CrLfInTwoPieces", 4, {"%AB?;12?\r", "\n"}, {"AB|12", ""}},
        FrameCase{"LfBetweenTracksDoesNotSplit", 4, {"%AB?\n", ";12?\n"}, {"", "AB|12"}},
        FrameCase{"CrCrLfCloses", 4, {"%AB?;12?\r\r\n"}, {"AB|12"}},
        // A reader that keeps swipes and sends them together: each is still a card of its own.
        FrameCase{"TwoCrLfSwipesInOneBurst", 4, {"%A?;1?\r\n%B?;2?\r\n"}, {"A|1, B|2"}},
        FrameCase{"ThreeStxEtxSwipesInOneBurst",
                  4,
                  {STX + "%A?;1?" + ETX + STX + "%B?;2?" + ETX + STX + "%C?;3?" + ETX},
                  {"A|1, B|2, C|3"}},
        FrameCase{"CrLfSwipesWithCrBetweenTracks", 4, {"%A?\r;1?\r\n%B?\r;2?\r\n"}, {"A|1, B|2"}},
        FrameCase{"BareCrSwipesSplitAtTrack1", 4, {"%A?\r;1?\r%B?\r;2?\r", QUIET}, {"A|1, B|2", ""}},
        FrameCase{"CrThenStxStartsTheNextSwipe", 4, {STX + "%A?;1?\r" + STX + "%B?;2?" + ETX}, {"A|1, B|2"}},
        FrameCase{"SecondSwipeInPieces", 4, {"%A?;1?\r\n%B?", ";2?\r\n"}, {"A|1", "B|2"}},
        // A line end is never content: inside a track it is dropped and the track goes on.
        FrameCase{"LfInsideATrackIsDropped", 1, {"%A\nB?" + ETX}, {"AB"}},
        FrameCase{"EtxThenCrLfDropsTail", 4, {STX + "%A?;1?" + ETX + "\r\n"}, {"A|1"}},
        FrameCase{"OnlyTrack3WithTrack4Fails", 4, {"+999?" + ETX}, {"FAIL"}},
        FrameCase{"AllTracksEmptyTrack7Fails", 7, {"%?;?+?" + ETX}, {"FAIL"}},
        FrameCase{"EmptyFrameAfterSentinelFails", 4, {";?" + ETX}, {"FAIL"}},
        FrameCase{"SecondSemicolonBlockIsTrack3", 5, {";123?;456?" + ETX}, {"123|456"}},
        FrameCase{"StxWithoutSentinelGivesNothing", 4, {STX + "ABC" + ETX, SILENCE}, {"", ""}},
        FrameCase{"EmptyStxFrameGivesNothing", 4, {STX + ETX}, {""}},
        FrameCase{"TwoFramesLastFails", 4, {"%A?;1?" + ETX + STX + "+X?" + ETX}, {"A|1, FAIL"}},
        // A block that follows a frame's end in the same burst without a swipe's start is that
        // swipe's third track.
        FrameCase{"Track3BlockAfterEtxBelongsToTheSwipe", 4, {"%A?;1?" + ETX + "+X?" + ETX, SILENCE}, {"A|1", ""}},
        FrameCase{"TwoFramesLastReads", 4, {"+X?" + ETX + "%B?;2?" + ETX}, {"FAIL, B|2"}},
        FrameCase{"IdleBytesDropped", 4, {"\n\x05X?" + ETX, "%A?;1?" + ETX}, {"", "A|1"}},
        FrameCase{"OpenFrameWaits", 4, {"%ABC"}, {""}},
        FrameCase{"CheckCharactersSkipped", 4, {"%AB?X;12?Y" + ETX}, {"AB|12"}},
        // '%' is in no track's data: once a frame holds anything, it is the next swipe.
        FrameCase{"PercentAfterTrack1StartsTheNextSwipe", 1, {"%AB?%CD?" + ETX}, {"AB, CD"}},
        FrameCase{"TrackWithoutEndSentinel", 1, {"%ABC" + ETX}, {"ABC"}},
        // STX always begins a swipe; the track it broke off is not read.
        FrameCase{"StxInsideFrameStartsTheNextSwipe", 1, {"%A" + STX + "B?" + ETX}, {"FAIL"}},
        FrameCase{"TrackZeroNeverReads", 0, {ROSSI_SWIPE}, {"FAIL"}},
        FrameCase{"TrackOutOfRangeNeverReads", 8, {ROSSI_SWIPE}, {"FAIL"}},
        // The frame keeps MaxFrame content bytes; the track the cap falls in is not read, and the
        // next swipe is whole.
        FrameCase{
            "FrameKeepsFirst512ContentBytes",
            1,
            {STX + "%" + std::string(300, 'A'), std::string(299, 'B') + "?;" + ETX, SILENCE, STX + "%NEXT?" + ETX},
            {"", "FAIL", "", "NEXT"}},
        FrameCase{"ExactCap", 1, {"%" + std::string(510, 'C') + "?DDDD" + ETX}, {std::string(510, 'C')}},
        FrameCase{"OneByteOverTheCap", 1, {STX + "%" + std::string(511, 'C') + "?" + ETX}, {"FAIL"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Two holders: track 1 is the fiscal code and the name, track 2 the card number.
const std::string A1 = "RSSMRA85T10H501OROSSI MARIO", A2 = TWENTY;
const std::string B1 = "VRDGPP80A41F205BVERDI GIUSEPPINA", B2 = "80380001200087654321";
const std::string SWIPE_B = "%" + B1 + "?;" + B2 + "?\r\n";
const std::string CARD_B = B1 + "|" + B2;

// The line breaks a swipe off, sends half of one, or stray bytes: each swipe is still handled on
// its own, and a frame that gives no card is a failed read, never silence.
INSTANTIATE_TEST_SUITE_P(
    BrokenLine, FramerTable,
    ::testing::Values(
        FrameCase{
            "StxSwipeWithoutEtxClosesAtTheQuiet", 4, {STX + "%" + A1 + "?", QUIET, SWIPE_B}, {"", A1 + "|", CARD_B}},
        FrameCase{"StxSwipeWithoutEtxThenTheNextAtOnce",
                  4,
                  {STX + "%" + A1 + "?", STX + "%" + B1 + "?;" + B2 + "?" + ETX},
                  {"", A1 + "|, " + CARD_B}},
        FrameCase{"HalfCrLfSwipeThenTheNext", 4, {"%" + A1 + "?", SWIPE_B}, {"", A1 + "|, " + CARD_B}},
        FrameCase{"HalfCrLfSwipeThenSilence", 4, {"%" + A1 + "?", SILENCE, SWIPE_B}, {"", A1 + "|", CARD_B}},
        FrameCase{"SwipeCutInTrack2KeepsTrack1", 4, {"%" + A1 + "?;80380", SWIPE_B}, {"", A1 + "|, " + CARD_B}},
        FrameCase{"SwipeCutInTrack1IsAFailedRead", 4, {"%RSSMRA85T10", SILENCE}, {"", "FAIL"}},
        FrameCase{"StraySemicolonThenASwipe", 4, {";", SWIPE_B}, {"", "FAIL, " + CARD_B}},
        FrameCase{"StraySemicolonThenSilence", 4, {";", SILENCE, SWIPE_B}, {"", "FAIL", CARD_B}},
        FrameCase{"NoiseAfterPercentThenASwipe", 4, {"%\x7f\x13", SWIPE_B}, {"", "FAIL, " + CARD_B}},
        FrameCase{"NoiseAfterStxThenASwipe", 4, {STX + "\x11\x12", SWIPE_B}, {"", CARD_B}},
        // A check byte or trailer after a frame's end is dropped, also when it looks like a sentinel.
        FrameCase{"SemicolonTrailerAfterCr", 4, {"%A?;1?\r;", SILENCE}, {"A|1", ""}},
        FrameCase{"PercentCheckByteAfterEtx", 4, {STX + "%A?;1?" + ETX + "%", SWIPE_B}, {"A|1", CARD_B}},
        FrameCase{"StxCheckByteAfterEtx", 4, {STX + "%A?;1?" + ETX + STX, SILENCE}, {"A|1", ""}},
        // A swipe that lacks a track waits for what follows; the quiet ends it, whole.
        FrameCase{"Track1OnlyEndsAtTheQuiet", 4, {"%" + A1 + "?\r\n", Wait(149), Wait(1)}, {"", "", A1 + "|"}},
        FrameCase{"Track1OnlyThenTheNextSwipe", 4, {"%" + A1 + "?\r\n", SWIPE_B}, {"", A1 + "|, " + CARD_B}},
        FrameCase{"UnterminatedTrackEndedByLineEndIsRead", 1, {"%ABC\r\n", SILENCE}, {"", "ABC"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// Track 2 of a card that holds the fiscal code there, and a reader's third track.
const std::string T32 = "28292923281108053001001805000125";
const std::string A3 = "0112233445566778899", B3 = "9988776655443322110";
// Swipe A with a check character after each track's '?'.
std::string CheckedA(char c1, char c2) { return "%" + A1 + "?" + c1 + ";" + A2 + "?" + c2; }

// A swipe is one burst: a quiet of QuietMs after a byte ends it, whenever the owner looks. Third
// tracks, check characters and trailers belong to their swipe; a failed read is said once a
// burst, however much noise the burst brought.
INSTANTIATE_TEST_SUITE_P(
    Bursts, FramerTable,
    ::testing::Values(
        // Track 2 lost on the line, and the next patient's track 2 alone: never one card, however
        // soon the owner looks after the second.
        FrameCase{"Track1OnlyThenAnotherTrack2After160ms",
                  4,
                  {"%" + A1 + "?\r\n", After(160, ";" + B2 + "?\r\n")},
                  {"", A1 + "|, |" + B2}},
        FrameCase{"Track1OnlyThenAnotherTrack2After300msLookedAtBetween",
                  4,
                  {"%" + A1 + "?\r\n", QUIET, After(100, ";" + B2 + "?\r\n")},
                  {"", A1 + "|", "|" + B2}},
        FrameCase{"Track1OnlyLostLineEndThenAnotherTrack2",
                  4,
                  {"%" + A1 + "?", After(250, ";" + B2 + "?\r\n"), SILENCE},
                  {"", A1 + "|, |" + B2, ""}},
        FrameCase{"StxSwipeWithoutEtxThenAnotherAfter2s",
                  4,
                  {STX + "%" + A1 + "?", After(2000, ";" + B2 + "?" + ETX)},
                  {"", A1 + "|, |" + B2}},
        // Swipes made while nobody looked come out together, each on its own, in order.
        FrameCase{"SwipesMadeWhileNobodyLookedComeOutOneByOne",
                  4,
                  {STX + "%" + A1 + "?", After(900, "%" + A1 + "?;" + A2 + "?\r\n"), After(700, SWIPE_B)},
                  {"", A1 + "|, " + A1 + "|" + A2, CARD_B}},
        // A slow line: 140 ms between a swipe's pieces are not a quiet line.
        FrameCase{"SlowLine", 4, {"%" + A1 + "?\r\n", After(140, ";" + A2 + "?\r\n")}, {"", A1 + "|" + A2}},
        // Track 2 alone: out at its line end (no track the card string takes can follow it), or at
        // the quiet without one; each its own card.
        FrameCase{"Track2OnlyClosesAtItsLineEnd", 4, {";" + T32 + "?\r\n"}, {"|" + T32}},
        FrameCase{"Track2OnlyWithoutLineEndEndsAtTheQuiet", 4, {";" + T32 + "?", QUIET}, {"", "|" + T32}},
        FrameCase{"Track2OnlyStxEtxEndsAtEtx", 4, {STX + ";" + T32 + "?" + ETX}, {"|" + T32}},
        FrameCase{"Track2OnlyThenItsThirdTrack", 4, {";" + T32 + "?\r;" + A3 + "?\r", SILENCE}, {"|" + T32, ""}},
        FrameCase{"TwoTrack2OnlySwipesWithinASecond",
                  4,
                  {";" + T32 + "?\r\n", After(300, ";" + B2 + "?\r\n")},
                  {"|" + T32, "|" + B2}},
        // Three-track readers: track 3 belongs to its swipe, with or without a line end of its own.
        FrameCase{
            "ThreeTracksCrEachTrack", 4, {"%" + A1 + "?\r;" + A2 + "?\r;" + A3 + "?\r", QUIET}, {A1 + "|" + A2, ""}},
        FrameCase{"ThreeTracksCrLfEachTrackPlusSentinel",
                  4,
                  {"%" + A1 + "?\r\n;" + A2 + "?\r\n+" + A3 + "?\r\n", QUIET},
                  {A1 + "|" + A2, ""}},
        FrameCase{"ThreeTracksStxEtxCrEachTrack",
                  4,
                  {STX + "%" + A1 + "?\r;" + A2 + "?\r;" + A3 + "?\r" + ETX, QUIET},
                  {A1 + "|" + A2, ""}},
        FrameCase{"ThreeTracksStxEtx", 4, {STX + "%" + A1 + "?;" + A2 + "?;" + A3 + "?" + ETX}, {A1 + "|" + A2}},
        FrameCase{"ThreeTracksNoLineEnd", 4, {"%" + A1 + "?;" + A2 + "?+" + A3 + "?", QUIET}, {"", A1 + "|" + A2}},
        FrameCase{"ThreeTracksInPieces",
                  4,
                  {"%" + A1 + "?\r;" + A2, "?\r;" + A3.substr(0, 5), A3.substr(5) + "?\r", QUIET},
                  {"", A1 + "|" + A2, "", ""}},
        FrameCase{"ThreeTracksWithTrack7", 7, {"%A?\r;1?\r;3?\r"}, {"A|1|3"}},
        // A check character right after a track's end belongs to it, a sentinel or "?" too.
        FrameCase{"CheckCharacterPercentAfterTrack1", 4, {CheckedA('%', '5') + "\r\n"}, {A1 + "|" + A2}},
        FrameCase{"CheckCharacterSemicolonAfterTrack1", 4, {CheckedA(';', ';') + "\r\n"}, {A1 + "|" + A2}},
        FrameCase{"CheckCharacterPlusAfterTrack1", 4, {CheckedA('+', '+') + "\r\n"}, {A1 + "|" + A2}},
        FrameCase{"CheckCharacterQuestionMark", 4, {CheckedA('?', '?') + "\r\n"}, {A1 + "|" + A2}},
        FrameCase{"CheckCharacterPercentStxEtx", 4, {STX + CheckedA('%', ';') + ETX}, {A1 + "|" + A2}},
        FrameCase{"CheckCharacterPercentLineEndLost", 4, {CheckedA('%', ';'), QUIET}, {"", A1 + "|" + A2}},
        FrameCase{"CheckCharacterPercentAtTheEndOfAPiece",
                  4,
                  {"%" + A1 + "?%", ";" + A2 + "?;", "\r\n"},
                  {"", "", A1 + "|" + A2}},
        FrameCase{"CheckCharactersEachTrackThreeTracks",
                  4,
                  {CheckedA('%', ';') + "\r\n;" + A3 + "?:\r\n", QUIET},
                  {A1 + "|" + A2, ""}},
        // No reader sends a '%' as the check character of track 2 or 3 (theirs are digits and
        // ":;<=>?"): there it ends the swipe, and alone it is the swipe's trailer.
        FrameCase{"PercentAfterTrack2StxEtx", 4, {STX + CheckedA('%', '%') + ETX}, {A1 + "|" + A2}},
        FrameCase{"PercentAfterTrack2LineEndLost", 4, {CheckedA('%', '%'), QUIET}, {A1 + "|" + A2, ""}},
        // A swipe queued behind one that sent no line end, with a stray ';' right after its start.
        // The '%' after track 2 starts it, and the two stay apart.
        FrameCase{"QueuedSwipeWithAStraySentinelAfterItsStart",
                  4,
                  {"%" + A1 + "?;" + A2 + "?%;" + B1 + "?;" + B2 + "?", QUIET},
                  {A1 + "|" + A2, ";" + B1 + "|" + B2}},
        FrameCase{"CheckCharacterPercentThenStx",
                  4,
                  {"%" + A1 + "?%" + STX + "%" + B1 + "?;" + B2 + "?" + ETX},
                  {A1 + "|, " + CARD_B}},
        // Right after a track's end, '%' and track data are the next swipe.
        FrameCase{"PercentAfterTrack2AndDataIsTheNextSwipe",
                  4,
                  {"%" + A1 + "?;" + A2 + "?%" + B1 + "?;" + B2 + "?", QUIET},
                  {A1 + "|" + A2, CARD_B}},
        // A trailer that a slow reader sends a while after the frame's end, within a second.
        FrameCase{"SemicolonTrailerAfterEtx", 4, {STX + "%A?;1?" + ETX, QUIET, ";", QUIET}, {"A|1", "", "", ""}},
        FrameCase{"PercentTrailerAfterCrLf", 4, {"%A?;1?\r\n", QUIET, "%", QUIET}, {"A|1", "", "", ""}},
        FrameCase{"TrailerAfterAnEmptyTrackFrame", 4, {"%A?;1?\r\n", QUIET, "+\r\n", QUIET}, {"A|1", "", "", ""}},
        FrameCase{"PlusTrailerWithinASecond",
                  4,
                  {"%A?;1?\r\n", Wait(989), "+", QUIET},  // 999 ms after the frame's end
                  {"A|1", "", "", ""}},
        FrameCase{"LoneSentinelASecondLaterIsAFailedRead",
                  4,
                  {"%A?;1?\r\n", Wait(990), "+", QUIET},  // 1000 ms after the frame's end
                  {"A|1", "", "", "FAIL"}},
        // A failed read at most once a burst, and the noise does not hold the next swipe back.
        FrameCase{"PercentFloodIsOneFailedRead",
                  4,
                  {std::string(65536, '%'), QUIET, SWIPE_B, QUIET},
                  {"FAIL", "", CARD_B, ""}},
        FrameCase{"SemicolonFloodIsOneFailedRead", 4, {std::string(65536, ';'), QUIET}, {"", "FAIL"}},
        FrameCase{"EmptyFramesAreOneFailedReadABurst",
                  4,
                  {STX + ";" + ETX + STX + "+?" + ETX, STX + "%?" + ETX,
                   After(2000, STX + "+" + ETX + STX + ";?" + ETX), SILENCE},
                  {"FAIL", "", "FAIL", ""}},
        FrameCase{"NoiseThenAWholeSwipeInTheSameBurst",
                  4,
                  {std::string(4096, '%') + "x;y+z" + SWIPE_B, QUIET},
                  {"FAIL, " + CARD_B, ""}},
        // The frame cap cuts the track it falls in: that track is not read.
        FrameCase{"TrackLongerThanTheFrameIsCut",
                  4,
                  {"%" + std::string(513, 'N') + "?;" + TWENTY + "?\r\n", QUIET},
                  {"", "FAIL"}},
        FrameCase{"FrameCapCutsTrack2KeepsTrack1",
                  4,
                  {STX + "%" + std::string(300, 'N') + "?;" + std::string(300, '1') + "?" + ETX},
                  {std::string(300, 'N') + "|"}}),
    [](const ::testing::TestParamInfo<FrameCase>& i) { return std::string(i.param.name); });

// A card string the owner refuses is a failed read, and counts as one: once a burst.
TEST(Framer, RefusedCardsAreFailedReadsOnceABurst) {
  auto accept = [](const std::string& card) { return card.rfind("RSS", 0) == 0; };
  EXPECT_EQ(Transcript(4, {"%" + A1 + "?;" + A2 + "?\r\n", After(500, SWIPE_B + SWIPE_B), After(500, SWIPE_B)}, accept),
            (std::vector<std::string>{A1 + "|" + A2, "FAIL", "FAIL"}));
}

// Every way readers end a swipe, each delivered whole or in pieces as a line brings them, and
// swipes one after another: one card per swipe with both tracks, out as its last byte comes.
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
  size_t piece;    // bytes a piece brings; 0: the swipe at once
  uint64_t gap;    // ms from one piece to the next
  uint64_t apart;  // ms from one swipe's last byte to the next one's first
};

const Delivery kDeliveries[] = {
    {"Whole", 1, 0, 0, 0},
    {"OneBytePieces", 1, 1, 1, 0},
    {"FiveBytePieces", 1, 5, 5, 0},
    {"SixteenBytePiecesOfAUsbAdapter", 1, 16, 16, 0},
    {"ThreeSwipes200msApart", 3, 0, 0, 200},
    {"ThreeSwipes200msApartInFiveBytePieces", 3, 5, 5, 200},
    {"ThreeSwipes2sApartInSixteenBytePieces", 3, 16, 16, 2000},
};

class FramingTable : public ::testing::TestWithParam<std::tuple<Framing, Delivery>> {};

TEST_P(FramingTable, OneCardPerSwipeWithBothTracks) {
  const auto& [framing, delivery] = GetParam();
  const std::string t1[] = {A1, B1, "BNCLCU90A01F205VBIANCHI LUCA"};
  const std::string t2[] = {A2, B2, "80380001200011112222"};
  TBadgeFramer f;
  f.SetTrack(4);
  uint64_t now = 1000000;
  std::vector<std::string> got, expected;
  for (size_t i = 0; i < delivery.swipes; ++i) {
    const std::string line = framing.bytes(t1[i], t2[i], i);
    now += delivery.apart;
    const size_t piece = delivery.piece ? delivery.piece : line.size();
    for (size_t at = 0; at < line.size(); at += piece) {
      if (at > 0) now += delivery.gap;
      f.Feed(line.data() + at, std::min(piece, line.size() - at), now);
      f.Settle(now);
      for (const TBadgeRead& r : f.Reads()) got.push_back(r.card ? r.tessera : "FAIL");
      f.Reads().clear();
    }
    // Out as its last byte came, whatever the owner does next.
    expected.push_back(t1[i] + SEP + t2[i]);
    EXPECT_EQ(got, expected) << "swipe " << i;
  }
  // Nothing left over: no failed read, no card from a trailer, after the line falls silent.
  f.Settle(now + 10000);
  EXPECT_TRUE(f.Reads().empty());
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

// Each read carries the time its last byte came: the byte that closed it, or the last before the
// quiet that did.
TEST(Framer, ReadsCarryTheTimeOfTheirLastByte) {
  TBadgeFramer f;
  f.SetTrack(4);
  f.Feed("%A?;", 4, 5000);
  f.Feed("1?\r\n", 4, 5012);  // closed here
  f.Feed("%B?", 3, 9000);
  f.Feed("\r\n", 2, 9007);  // track 2 may follow: the quiet closes it
  f.Settle(9156);
  ASSERT_EQ(f.Reads().size(), 1u);
  f.Settle(9157);
  ASSERT_EQ(f.Reads().size(), 2u);
  EXPECT_EQ(f.Reads()[0].tick, 5012u);
  EXPECT_EQ(f.Reads()[1].tick, 9007u);
  EXPECT_EQ(f.Reads()[1].tessera, "B" + SEP);
  // Pieces stamped out of order count as the latest: the line never goes back.
  f.Feed("%C?;3?", 6, 100);
  f.Feed("\r", 1, 50);
  ASSERT_EQ(f.Reads().size(), 3u);
  EXPECT_EQ(f.Reads()[2].tick, 9007u);
}

// Readers send a check character after each track in the ranges of their tracks' character sets:
// 0x20-0x5F after track 1, 0x30-0x3F after tracks 2 and 3. Every one of them, with every way of
// ending a swipe, whole or a byte at a time: one card with both tracks, and nothing else.
TEST(Framer, CheckCharactersOfEveryValueReadersSend) {
  using Blocks = std::vector<std::string>;
  auto joined = [](const Blocks& blocks, const std::string& after) {
    std::string bytes;
    for (const std::string& b : blocks) bytes += b + after;
    return bytes;
  };
  // Each way of ending a swipe; `x` stands for a check byte or trailer after it.
  const std::vector<std::pair<const char*, std::function<std::string(const Blocks&, char x)>>> endings = {
      {"StxEtx", [&](const Blocks& b, char) { return STX + joined(b, "") + ETX; }},
      {"StxEtxCheckByte", [&](const Blocks& b, char x) { return STX + joined(b, "") + ETX + x; }},
      {"CrLf", [&](const Blocks& b, char) { return joined(b, "") + "\r\n"; }},
      {"Cr", [&](const Blocks& b, char) { return joined(b, "") + "\r"; }},
      {"Lf", [&](const Blocks& b, char) { return joined(b, "") + "\n"; }},
      {"CrLfEachTrack", [&](const Blocks& b, char) { return joined(b, "\r\n"); }},
      {"CrEachTrack", [&](const Blocks& b, char) { return joined(b, "\r"); }},
      {"CrTrailer", [&](const Blocks& b, char x) { return joined(b, "") + "\r" + x; }},
  };
  size_t tried = 0;
  for (const auto& [ending, frame] : endings) {
    for (int third = 0; third < 3; ++third) {  // no track 3, "+" track 3, ";" track 3
      for (int c1 = 0x20; c1 <= 0x5F; ++c1) {
        for (int c2 = 0x30; c2 <= 0x3F; ++c2) {
          const char c3 = static_cast<char>(0x30 + (c1 + c2) % 16);
          Blocks blocks = {"%" + A1 + "?" + static_cast<char>(c1), ";" + A2 + "?" + static_cast<char>(c2)};
          if (third > 0) blocks.push_back((third == 1 ? "+" : ";") + A3 + "?" + c3);
          const std::string bytes = frame(blocks, static_cast<char>(c1 ^ c2));
          TBadgeFramer f;
          f.SetTrack(4);
          uint64_t now = 1000000;
          if ((c1 + c2) % 7 == 0) {  // some a byte at a time, 1 ms apart
            for (char b : bytes) f.Feed(&b, 1, ++now);
          } else {
            f.Feed(bytes.data(), bytes.size(), now);
          }
          f.Settle(now + 10000);
          std::vector<std::string> got;
          for (const TBadgeRead& r : f.Reads()) got.push_back(r.card ? r.tessera : "FAIL");
          ASSERT_EQ(got, std::vector<std::string>{A1 + SEP + A2})
              << ending << ", track 3: " << third << ", check characters " << c1 << " " << c2 << " " << int(c3);
          ++tried;
        }
      }
    }
  }
  EXPECT_EQ(tried, 8u * 3 * 64 * 16);
}

// The line goes (a reader pulled out) some time after the last byte, and the owner hears of it
// only then: a swipe the quiet had ended by that moment is read, whenever the owner looks; only a
// frame still open at that moment is dropped, without a word.
TEST(Framer, LostLineKeepsWhatTheQuietEndedAndDropsWhatItBrokeOff) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t lostAfter;  // ms from the last byte to the loss
    std::vector<std::string> out;
  } cases[] = {
      {"Track1OnlyLost200msLater", "%" + A1 + "?\r\n", 200, {A1 + "|"}},
      {"Track1OnlyLostAtTheQuiet", "%" + A1 + "?\r\n", 150, {A1 + "|"}},
      {"Track1OnlyLostInsideTheQuiet", "%" + A1 + "?\r\n", 149, {}},
      {"StxWithoutEtxLostLater", STX + "%" + A1 + "?;" + A2 + "?", 300, {A1 + "|" + A2}},
      {"StxWithoutEtxLostAtOnce", STX + "%" + A1 + "?;" + A2 + "?", 0, {}},
      {"CutInTrack2LostLater", "%" + A1 + "?;80380", 1000, {A1 + "|"}},
      {"CutInTrack2LostAtOnce", "%" + A1 + "?;80380", 20, {}},
      {"WholeSwipeThenHalfOneLostAtOnce", "%A?;1?\r\n%B?;2", 0, {"A|1"}},
      {"ClosedSwipeLostAtOnce", "%" + A1 + "?;" + A2 + "?\r\n", 0, {A1 + "|" + A2}},
  };
  for (const Case& c : cases) {
    TBadgeFramer f;
    f.SetTrack(4);
    f.Feed(c.bytes.data(), c.bytes.size(), 1000);
    f.LineLost(1000 + c.lostAfter);
    f.Feed("?\r\n", 3, 1000 + c.lostAfter + 10);  // never the rest of a frame the loss broke off
    f.Settle(1000000);
    std::vector<std::string> got;
    for (const TBadgeRead& r : f.Reads()) {
      std::string card = r.card ? r.tessera : "FAIL";
      for (char& ch : card)
        if (ch == TrackSeparator) ch = '|';
      got.push_back(card);
      EXPECT_EQ(r.tick, 1000u) << c.name;
    }
    EXPECT_EQ(got, c.out) << c.name;
  }
  TBadgeFramer f;
  f.Feed("%A?;1?\r\n", 8, 1000);
  f.Reset();
  EXPECT_TRUE(f.Reads().empty());
}

}  // namespace
