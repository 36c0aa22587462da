// The manager: lifecycle and reader state, the magnetic card road, the dispatch to the outputs,
// and one swipe on a pseudo-terminal badge reader travelling to every output.
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "HttpTestClient.h"
#include "ManagerTestUtil.h"
#include "NetTestUtil.h"
#include "badge/BRU53BadgeReader.h"
#include "badge/SerialPorts.h"
#include "core/Ansi.h"
#include "core/Clock.h"
#include "keyboard/SendKeys.h"
#include "log/UTSLog.h"

namespace fs = std::filesystem;
using namespace mgrtest;
using namespace nettest;

namespace {

// Replaces the tick source with `now` for one scope. The constructor hands the clock a lambda that
// reads `now` on every call, so assigning `tick.now` moves time at once. The destructor passes
// nullptr to put the default source back. The lambda captures `this`, so the object must stay
// alive while anything may read the clock.
struct FakeTick {
  // Starting value. MinimumTimeBetweenReads relies on it: after the first dispatch it expects
  // LastTimeRead() to be 1000.
  uint64_t now = 1000;
  FakeTick() {
    SetClockForTests(nullptr, [this] { return now; });
  }
  // Runs when the test body ends, so later tests and the fixture's teardown read the default clock
  // again.
  ~FakeTick() { SetClockForTests(nullptr, nullptr); }
};

}  // namespace

// ---------------------------------------------------------------- end to end

TEST_F(ManagerTest, SwipeOnASerialReaderReachesEveryOutput) {
  // A real pseudo-terminal plays the serial badge reader. Its DeviceName becomes the chosen port,
  // so the manager opens it as it would any serial line.
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  UdpPeer udp;
  TcpPeer tcp;
  // The test never creates this folder. The file output has to produce it, because the file is
  // later read from inside it.
  fs::path out = home.path() / "uscita";

  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Cfg.sendudp = true;
  m->Cfg.udpip = "127.0.0.1";
  m->Cfg.udpport = udp.port;
  m->Cfg.sendtcp = true;
  m->Cfg.tcpip = "127.0.0.1";
  m->Cfg.tcpport = tcp.port;
  m->Cfg.httpServer = true;
  m->Cfg.savefile = true;
  m->Cfg.filefolder = out.string();
  // The file name is a template too, expanded for each card. Here each card's file is named after
  // its fiscal code.
  m->Cfg.filename = "{CODFISCALE}.txt";
  m->Cfg.sendemutas = true;
  // Each output draws on different fields, so every output can be traced back to the record.
  // {13}{10} become CR LF. Surname and name come out as "Rossi" and "Mario", while the record
  // keeps "ROSSI" and "MARIO".
  SetTemplate(&TTSManager::getStringToUDP, "UDP:{CODFISCALE};{COGNOME}{13}{10}");
  SetTemplate(&TTSManager::getStringToTcp, "TCP:{NUMTESSERA};{NOME}");
  SetTemplate(&TTSManager::getStringToHttp, "CF={CODFISCALE}|{GG/MM/AAAA}|{COMUNE}");
  SetTemplate(&TTSManager::getStringToFile, "{COGNOME} {NOME}{13}{10}");
  // The keyboard template is set directly. {TAB} reaches the key sender as part of the piece, not
  // expanded (see the check at 596).
  m->stringtokeyb = "{CODFISCALE}{TAB}";

  // At the window's event the four outputs have started and nothing has been typed yet.
  std::string httpAtEvent;
  // Starts at 99 rather than 0, so an event that never ran cannot pass the check against 0.
  size_t keysAtEvent = 99;
  // Takes a snapshot at the moment of the event. The checks at 589 and 595 then show that the HTTP
  // text is already updated and that no key has been typed yet.
  m->OnCardReaded = [&](TTSManager*, const TCardRecord& values) {
    cards.push_back(values);
    httpAtEvent = m->HttpServer().GetDataCard();
    keysAtEvent = keys->pieces.size();
  };

  m->Start();
  ASSERT_TRUE(errors.empty()) << errors.front();
  // A terminal below /dev is accepted as it is, not replaced by a name from the device folder.
  EXPECT_EQ(m->Cfg.selectedcom, pty.DeviceName());  // a terminal below /dev is kept
  EXPECT_TRUE(m->MagneticReaderStateOk());
  uint16_t port = m->HttpServer().BoundPort();
  // Before any card, the HTTP template is expanded over an empty record: the fields are empty and
  // the date reads 00/00/0000.
  EXPECT_EQ(HttpGet(port, "/GETCARD"), "CF=|00/00/0000|");  // template over an empty record
  EXPECT_EQ(HttpGet(port, "/STATUS"), "MAGNETIC: OK\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");

  // One swipe with both tracks: track 1 framed by '%' and '?', track 2 by ';' and '?', closed by
  // CR LF.
  pty.Write("%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n");
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_TRUE(errors.empty());

  const TCardRecord& card = cards.front();
  EXPECT_EQ(card.Value("CODIFSCALE"), kCode);
  EXPECT_EQ(card.Value("NUMTESSERA"), kCardNo);
  EXPECT_EQ(card.Value("COGNOME"), "ROSSI");
  EXPECT_EQ(card.Value("NOME"), "MARIO");
  // Only the length is checked, because the read timestamp depends on the real clock.
  EXPECT_EQ(card.Value("DATAORALETTURA").size(), 19u);

  std::string datagram;
  ASSERT_TRUE(udp.Receive(datagram));
  EXPECT_EQ(datagram, "UDP:" + kCode + ";Rossi\r\n");

  std::string stream;
  bool closed = false;
  // Reads until the peer sees the manager close the connection. `closed` being true shows one
  // connection per card, with nothing after the text.
  ASSERT_TRUE(tcp.ReceiveAll(stream, closed));
  EXPECT_EQ(stream, "TCP:" + kCardNo + ";Mario");
  EXPECT_TRUE(closed);

  // The date and town are not on the tracks; they come from the record filled from the code.
  EXPECT_EQ(httpAtEvent, "CF=" + kCode + "|10/12/1985|Roma");
  EXPECT_EQ(HttpGet(port, "/GETCARD"), httpAtEvent);

  // The file is written on a sender thread, so the test waits for the senders to go idle before
  // reading it.
  ASSERT_TRUE(WaitSenderThreadsIdle(10000));
  EXPECT_EQ(ReadFileBytes(out / (kCode + ".txt")), "Rossi Mario\r\n");

  EXPECT_EQ(keysAtEvent, 0u);
  EXPECT_EQ(keys->pieces, std::vector<std::string>{kCode + "{TAB}"});
  EXPECT_EQ(beeps, 0);
}

// An exception thrown by the window's card handler must not end reading. It is logged with its
// text, no box is shown, and the next swipe still arrives.
TEST_F(ManagerTest, FaultyWindowHandlerIsLoggedAndTheNextSwipeWorks) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  LogWatch log;
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Start();
  int calls = 0;
  m->OnCardReaded = [&](TTSManager*, const TCardRecord&) {
    // Throws only on the first call; the second swipe finds a working handler.
    if (++calls == 1) throw std::runtime_error("finestra non pronta");
  };
  pty.Write("%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n");
  ASSERT_TRUE(PollUntil([&] { return calls == 1; }));
  EXPECT_EQ(log.Count("MAGNETIC READER ERROR: finestra non pronta"), 1);
  EXPECT_TRUE(errors.empty());  // logged, no box
  pty.Write("%" + kCode2 + "VERDI GIUSEPPINA?;" + kCardNo + "?\r\n");
  ASSERT_TRUE(PollUntil([&] { return calls == 2; }));
}

TEST_F(ManagerTest, UnreadableSwipeBecomesAReaderError) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  std::vector<std::pair<int, std::string>> dispoErrors;
  m->OnDispoError = [&](TTSManager*, int32_t dispo, const std::string& errdesc) {
    dispoErrors.emplace_back(dispo, errdesc);
  };
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Start();
  // A track-3 frame alone carries neither code nor number. It is reported through OnDispoError
  // with device 0 and the generic read-error text, and no card is made.
  pty.Write("+123?\r\n");  // only track 3: no card with Track 4
  ASSERT_TRUE(PollUntil([&] { return !dispoErrors.empty(); }));
  EXPECT_EQ(dispoErrors.front(), std::make_pair(0, std::string("errore in lettura")));
  EXPECT_TRUE(cards.empty());
}

// ---------------------------------------------------------------- magnetic card road

TEST_F(ManagerTest, RecordFromTheTracks) {
  // Feeds card strings straight to OnMagneticCard, skipping the port. A refused string beeps once
  // and a dispatched one does not. Rows in order: a full card; a number one digit short (card
  // kept, no number); the 32-digit track 2 code alone, expected to yield kCode; the number alone;
  // leading blanks; unframed track-1 text; an invalid code; an empty string.
  struct Case {
    std::string card;
    bool dispatched;
    std::string code, number, surname;
  } cases[] = {
      {CardString(kCode + "ROSSI MARIO", kCardNo), true, kCode, kCardNo, "ROSSI"},
      {CardString(kCode + "ROSSI MARIO", kCardNo.substr(1)), true, kCode, "", "ROSSI"},
      {CardString("", "28292923281108053001001805000125"), true, kCode, "", ""},
      {CardString("", kCardNo), false, "", "", ""},
      {CardString("  " + kCode + "ROSSI MARIO", kCardNo), false, "", "", ""},
      {kCode + "ROSSI MARIO", true, kCode, "", "ROSSI"},
      {CardString("XXXXXXXXXXXXXXXXROSSI", kCardNo), false, "", "", ""},
      {"", false, "", "", ""},
  };
  for (const auto& c : cases) {
    cards.clear();
    beeps = 0;
    // The sender is the badge reader here; other tests pass nullptr, and the call takes both.
    m->OnMagneticCard(&m->BadgeReader(), c.card);
    ASSERT_EQ(cards.size(), c.dispatched ? 1u : 0u) << c.card;
    EXPECT_EQ(beeps, c.dispatched ? 0 : 1) << c.card;
    if (!c.dispatched) continue;
    EXPECT_EQ(cards[0].Value("CODIFSCALE"), c.code);
    EXPECT_EQ(cards[0].Value("NUMTESSERA"), c.number);
    // An unusable number leaves the field absent, not merely empty.
    EXPECT_EQ(cards[0].Has("NUMTESSERA"), !c.number.empty());
    EXPECT_EQ(cards[0].Value("COGNOME"), c.surname);
    if (!c.number.empty()) {
      // When present, the card number is the record's first field.
      EXPECT_EQ(cards[0].Name(0), "NUMTESSERA");
    }
  }
}

TEST_F(ManagerTest, MinimumTimeBetweenReads) {
  FakeTick tick;
  m->Cfg.usetimerinterread = true;
  m->Cfg.timeinterread = 300;
  std::string good = CardString(kCode + "ROSSI MARIO", kCardNo);
  std::string bad = CardString("XXXXXXXXXXXXXXXXROSSI", kCardNo);

  // Dispatched at tick 1000, which becomes the start of the minimum-time window.
  m->OnMagneticCard(nullptr, good);
  EXPECT_EQ(cards.size(), 1u);
  EXPECT_EQ(m->LastTimeRead(), 1000u);
  // 1300 − 1000 = 300, exactly timeinterread, which still counts as inside the window. Both reads
  // below are dropped before decoding, so even the bad one does not beep.
  tick.now = 1300;  // exactly the minimum time: dropped, silently
  m->OnMagneticCard(nullptr, good);
  m->OnMagneticCard(nullptr, bad);
  EXPECT_EQ(cards.size(), 1u);
  EXPECT_EQ(beeps, 0);
  tick.now = 1301;
  // 1301 − 1000 = 301, outside the window, so the read is taken. It fails to decode and beeps, yet
  // LastTimeRead stays 1000: only a dispatched card restarts the window.
  m->OnMagneticCard(nullptr, bad);  // taken, does not decode: does not restart the time
  EXPECT_EQ(beeps, 1);
  EXPECT_EQ(m->LastTimeRead(), 1000u);
  // Same tick 1301: this good read is taken because the bad one did not move the window, and it
  // sets LastTimeRead to 1301.
  m->OnMagneticCard(nullptr, good);
  EXPECT_EQ(cards.size(), 2u);
  EXPECT_EQ(m->LastTimeRead(), 1301u);

  // With the switch off, the two identical reads are both dispatched, taking the card count from 2
  // to 4.
  m->Cfg.usetimerinterread = false;  // off: every swipe counts
  m->OnMagneticCard(nullptr, good);
  m->OnMagneticCard(nullptr, good);
  EXPECT_EQ(cards.size(), 4u);
}

TEST_F(ManagerTest, DispatchAtTickZeroStillCountsAsDispatched) {
  FakeTick tick;
  tick.now = 0;
  m->Cfg.usetimerinterread = true;
  m->Cfg.timeinterread = 300;
  m->OnMagneticCard(nullptr, kCode + "ROSSI MARIO");
  // A dispatch at tick 0 is stored as 1. The read at 200 then gives 200 − 1 = 199 ≤ 300 and is
  // dropped, as the count of 1 below shows.
  EXPECT_EQ(m->LastTimeRead(), 1u);
  tick.now = 200;
  m->OnMagneticCard(nullptr, kCode + "ROSSI MARIO");
  EXPECT_EQ(cards.size(), 1u);
}

// ---------------------------------------------------------------- dispatch

TEST_F(ManagerTest, TemplateErrorInOneOutputLeavesTheOthers) {
  TcpPeer tcp;
  m->Cfg.sendudp = true;
  // Port 9 is never contacted: expanding the UDP template fails first, and that output stops
  // there.
  m->Cfg.udpport = 9;  // never reached: the template fails first
  m->Cfg.udpip = "127.0.0.1";
  m->Cfg.sendtcp = true;
  // Blanks and tabs around the address are trimmed before connecting; the peer's received text
  // below proves the connection was made.
  m->Cfg.tcpip = " \t127.0.0.1 ";  // trimmed before use
  m->Cfg.tcpport = tcp.port;
  m->Cfg.httpServer = true;
  m->Cfg.sendemutas = true;
  // A malformed IF fails only this output. The error box appears once, and TCP, HTTP, the window
  // event and the keyboard all still get the card.
  SetTemplate(&TTSManager::getStringToUDP, "{IF({COGNOME} ? a : b)}");
  SetTemplate(&TTSManager::getStringToTcp, "  {CODFISCALE}  ");  // outer blanks are not sent
  SetTemplate(&TTSManager::getStringToHttp, "{NOME}");
  m->stringtokeyb = "{COGNOME}";
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);
  // FillFromFiscalCode must return 0 so the record is complete before dispatch.
  ASSERT_EQ(FillFromFiscalCode("ROSSI MARIO", r, true), 0);
  m->DispatchCard(r);

  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Costrutto IF non valido");
  std::string got;
  bool closed = false;
  ASSERT_TRUE(tcp.ReceiveAll(got, closed));
  EXPECT_EQ(got, kCode);
  EXPECT_EQ(m->HttpServer().GetDataCard(), "Mario");
  EXPECT_EQ(cards.size(), 1u);
  EXPECT_EQ(keys->pieces, std::vector<std::string>{"Rossi"});
}

TEST_F(ManagerTest, NoDestinationSendsNothingButStillExpands) {
  LogWatch log;
  for (const char* ip : {"", "   ", "0.0.0.0", " 0.0.0.0 "}) {
    errors.clear();
    m->Cfg.sendudp = true;
    m->Cfg.udpip = ip;
    m->Cfg.udpport = 5000;
    SetTemplate(&TTSManager::getStringToUDP, "{SUB(x)}");
    TCardRecord r;
    m->DispatchCard(r);
    EXPECT_EQ(errors.size(), 1u) << ip;  // the template error is still reported
  }
  UdpPeer udp;
  m->Cfg.udpip = "127.0.0.1";
  // A real address with port 0 is also no destination.
  m->Cfg.udpport = 0;
  SetTemplate(&TTSManager::getStringToUDP, "x");
  TCardRecord r;
  m->DispatchCard(r);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  // No log line at all: no sender reported a failure for any of the destinations above, and
  // template errors go to the box, not the log.
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(ManagerTest, FileNameFromTheCard) {
  fs::path out = home.path() / "out";
  m->Cfg.savefile = true;
  // Blanks around the folder are trimmed.
  m->Cfg.filefolder = " " + out.string() + " ";
  SetTemplate(&TTSManager::getStringToFile, "{CODFISCALE}");
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);

  // ':' and '\\' in the name each become '_', giving "a_b_c.txt".
  m->Cfg.filename = "a:b\\c.txt";
  m->DispatchCard(r);
  // A '/' in the expanded name opens a subfolder inside the output folder, and that subfolder is
  // created.
  m->Cfg.filename = "sub/{CODFISCALE}.txt";
  m->DispatchCard(r);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(ReadFileBytes(out / "a_b_c.txt"), kCode);
  EXPECT_EQ(ReadFileBytes(out / "sub" / (kCode + ".txt")), kCode);

  // A name that would leave the folder is refused with a log line, and nothing is written.
  LogWatch log;
  // The card's own value carries "../../", so the expanded name would leave the folder. It is
  // refused and logged.
  r.SetValue("CODIFSCALE", "../../escaped");
  m->Cfg.filename = "{CODFISCALE}.txt";
  m->DispatchCard(r);
  // An absolute name is refused the same way; the count of 2 covers both.
  m->Cfg.filename = "/tmp/{CODFISCALE}";
  m->DispatchCard(r);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 2);
  EXPECT_FALSE(fs::exists(home.path() / "escaped.txt"));

  // No folder or no name: nothing, silently.
  m->Cfg.filefolder = "  ";
  m->DispatchCard(r);
  ASSERT_TRUE(WaitSenderThreadsIdle(5000));
  EXPECT_EQ(log.Count("FILE SAVE ERROR: "), 2);
}

TEST_F(ManagerTest, SoundAndFocusedWindow) {
  FakeOS os;
  TTS_OSInterface* saved = OSInterface;
  // The OS layer is a global pointer. It is swapped for the fake here and restored at 816.
  OSInterface = &os;
  m->Cfg.soundlettura = true;
  m->Cfg.sendemutas = true;
  m->stringtokeyb = "x";
  // When the program's own window has focus, keyboard output is skipped and the user is told why
  // in one message.
  os.focused = true;
  TCardRecord r;
  m->DispatchCard(r);
  EXPECT_EQ(beeps, 2);
  EXPECT_TRUE(keys->pieces.empty());
  ASSERT_EQ(os.messages.size(), 1u);
  // The message is compared in the code page, converted from UTF-8 source text.
  EXPECT_EQ(os.messages[0],
            Utf8ToAnsi("L'invio in emulazione tastiera non viene eseguito se è in primo piano il programma Korvane3"));
  os.focused = false;
  m->DispatchCard(r);
  EXPECT_EQ(keys->pieces.size(), 1u);
  OSInterface = saved;
}

// A keyboard template whose source held characters the code page lacks would be typed with '?'
// for them: no key of the card is sent, and one line says so, whichever road the template came
// by. A template that converts whole, its own '?' and accented letters included, is typed.
TEST_F(ManagerTest, KeyboardTemplateWithCharactersTheProgramCannotKeepTypesNothing) {
  const fs::path folder = home.dataFolder() / "Profili";
  fs::create_directories(folder);
  // Written by hand in UTF-8, or restored from a backup that holds such a file.
  WriteFileBytes(folder / "Mano.pfx",
                 "{COGNOME} \u03A9\u03BC\u03AD\u03B3\u03B1 \u041C\u043E\u0441\u043A\u0432\u0430 "
                 "\u6771\u4EAC \u0100\u0112\u0141\u0150{ENTER}\n");
  // Only a '?', 'ì' and '€' beyond ASCII, all of which the code page holds, so this profile is
  // typed (see the expected bytes at 865).
  WriteFileBytes(folder / "Pulito.pfx", "{COGNOME}? Forl\u00EC \u20AC{ENTER}\n");
  m->Cfg.sendemutas = true;
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);
  ASSERT_EQ(FillFromFiscalCode("ROSSI MARIO", r, true), 0);
  // The line names the first twelve lost code points and counts the rest. The hand-made profile
  // has 5 Greek, 6 Cyrillic, 2 CJK and 4 Latin letters, 17 in all; 5 + 6 + 1 = 12 are listed, so
  // "e altri 5".
  const std::string failed =
      "Emulazione tastiera non eseguita: il modello contiene caratteri che il programma non "
      "gestisce (U+03A9 U+03BC U+03AD U+03B3 U+03B1 U+041C U+043E U+0441 U+043A U+0432 U+0430 "
      "U+6771 e altri 5), che sarebbero digitati come \"?\": nulla \xE8 stato digitato";
  struct Case {
    const char* road;
    std::function<void()> load;
    std::vector<std::string> typed;
  } cases[] = {
      {"profile file",
       [&] {
         std::vector<std::string> lines;
         m->LoadProfilo("Mano", lines);
       },
       {}},
      {"editor of the window",
       [&] {
         // The second argument carries characters behind the '?' marks. With any present, nothing
         // of the card is typed.
         m->getStringToKeyb({"{COGNOME} ?????"}, {"\u03A9", "\u03BC"});
       },
       {}},
      {"profile without a file, from the editor",
       [&] {
         std::vector<std::string> lines{"{COGNOME} ?"};
         // No "Assente" file exists, so the lines and the lost-character list given by the editor
         // are used instead.
         m->LoadProfilo("Assente", lines, {"\u03A9"});
       },
       {}},
      {"clean profile file",
       [&] {
         std::vector<std::string> lines;
         m->LoadProfilo("Pulito", lines);
       },
       {"Rossi? Forl\xEC \x80{ENTER}"}},
      {"clean editor", [&] { m->getStringToKeyb({"{COGNOME}?"}); }, {"Rossi?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.road);
    LogWatch log;
    keys->pieces.clear();
    c.load();
    m->DispatchCard(r);
    EXPECT_EQ(keys->pieces, c.typed);
    // Refusing the keyboard output never holds back the window's card.
    EXPECT_EQ(cards.size(), 1u);  // the other outputs have the card
    cards.clear();
    // Exactly one "Emulazione tastiera" line for each refused road, and none for the clean ones.
    EXPECT_EQ(log.Count("Emulazione tastiera"), c.typed.empty() ? 1 : 0);
    if (std::string(c.road) == "profile file") {
      EXPECT_EQ(log.Count(failed), 1);
    }
  }
  EXPECT_TRUE(errors.empty());
}

TEST_F(ManagerTest, HttpTextFollowsTheSwitch) {
  SetTemplate(&TTSManager::getStringToHttp, "  fixed {13}{10}text  ");
  // With no card, the template expands over nothing. The outer blanks are trimmed and the inner CR
  // LF is kept.
  m->MakeHttpData(nullptr);
  EXPECT_EQ(m->HttpServer().GetDataCard(), "fixed \r\ntext");
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}");
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);
  m->Cfg.httpServer = false;
  // With the HTTP switch off, a dispatch leaves the previous text served.
  m->DispatchCard(r);
  EXPECT_EQ(m->HttpServer().GetDataCard(), "fixed \r\ntext");
  m->Cfg.httpServer = true;
  m->DispatchCard(r);
  EXPECT_EQ(m->HttpServer().GetDataCard(), kCode);
}

// ---------------------------------------------------------------- lifecycle and reader state

TEST_F(ManagerTest, StatusTextAndReaderEvents) {
  std::vector<std::tuple<int, bool, std::string>> states;
  m->OnDispoState = [&](TTSManager*, int32_t d, bool ok, const std::string& desc) { states.emplace_back(d, ok, desc); };
  m->Cfg.usesmartcard = true;
  m->Cfg.httpServer = true;
  m->Start();
  // A start with no faults raises no state event; events are reserved for changes.
  EXPECT_TRUE(states.empty());
  EXPECT_NE(m->CNSReaderAt(0), nullptr);
  EXPECT_EQ(m->CNSReaderAt(1), nullptr);
  uint16_t port = m->HttpServer().BoundPort();
  EXPECT_EQ(HttpGet(port, "/STATUS"), "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");

  m->SetDispoState(1, false, "ERRORE lettore SMARTCARD#1");
  // The same state sent twice reaches the window once.
  m->SetDispoState(1, false, "ERRORE lettore SMARTCARD#1");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0], std::make_tuple(1, false, std::string("ERRORE lettore SMARTCARD#1")));
  // Only reader 1's flag falls; reader 2 keeps its own state.
  EXPECT_FALSE(m->ChipCardReaderOk());
  EXPECT_TRUE(m->NFCCardReaderOk());
  EXPECT_EQ(HttpGet(port, "/STATUS"), "MAGNETIC: DISABLED\r\nSMARTCARD#1: ERROR\r\nSMARTCARD#2: OK");
  // Device 3 is outside the smart-card range and changes neither the events nor the status.
  m->SetDispoState(3, false, "");  // not a smart-card reader: ignored
  EXPECT_EQ(states.size(), 1u);

  m->Cfg.usesmartcard = false;
  m->Cfg.selectedreaderNFC = "reader two";
  // Turning smart cards off and starting again drops both readers and reports them as OK and
  // DISABLED.
  m->Start();
  EXPECT_EQ(m->CNSReaderAt(0), nullptr);
  EXPECT_EQ(m->CNSReaderAt(1), nullptr);
  EXPECT_TRUE(m->ChipCardReaderOk());
  EXPECT_EQ(HttpGet(m->HttpServer().BoundPort(), "/STATUS"),
            "MAGNETIC: DISABLED\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");
}

// The error is reported once the smart-card readers and the HTTP server have started: the
// window's handler holds a box open, and meanwhile they must already be reading and answering.
TEST_F(ManagerTest, BadgePortThatCannotBeOpenedDoesNotStopTheStart) {
  fs::path devDir = home.path() / "dev";
  fs::create_directories(devDir);
  // The device folder is empty, so opening the chosen port fails.
  m->BadgeReader().SetDevDir(devDir.string());  // no serial device at all in there
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = "ttyUSB7";
  m->Cfg.httpServer = true;
  m->Cfg.usesmartcard = true;
  m->Cfg.selectedreaderNFC = "lettore due";
  bool readersThen = false;
  std::string statusThen;
  // Records the state at the moment the box is shown. Both smart-card readers must already exist
  // and the HTTP server must already answer, reporting the magnetic reader as ERROR.
  m->OnAppException = [&](TTSManager*, const std::exception& E) {
    errors.push_back(E.what());
    readersThen = m->CNSReaderAt(0) && m->CNSReaderAt(1);
    if (m->HttpServer().Active()) statusThen = HttpGet(m->HttpServer().BoundPort(), "/STATUS");
  };
  m->Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Lettore banda magnetica: ", 0), 0u) << errors[0];
  EXPECT_TRUE(readersThen);
  EXPECT_EQ(statusThen, "MAGNETIC: ERROR\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");
  // A port that failed to open is kept as the user chose it, not swapped for another.
  EXPECT_EQ(m->Cfg.selectedcom, "ttyUSB7");  // the user's choice stays
  EXPECT_FALSE(m->MagneticReaderStateOk());
  EXPECT_TRUE(m->HttpServer().Active());
  EXPECT_EQ(HttpGet(m->HttpServer().BoundPort(), "/STATUS").substr(0, 17), "MAGNETIC: ERROR\r\n");
}

// Both fail: the badge reader's error is reported first, then the start fails on the HTTP port,
// and the smart-card readers stand ready all the same.
TEST_F(ManagerTest, BadgeAndHttpFailingTogetherAreBothReportedInOrder) {
  // Holding a TCP listener on the port makes the HTTP bind fail.
  TcpPeer other;
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = "ttyNONEXISTENT";
  m->Cfg.httpServer = true;
  m->Cfg.httpport = other.port;
  m->Cfg.usesmartcard = true;
  bool httpTriedThen = false;
  // At the badge box, the server is expected to already hold the configured port, which shows the
  // badge error comes before the HTTP failure.
  m->OnAppException = [&](TTSManager*, const std::exception& E) {
    errors.push_back(E.what());
    httpTriedThen = m->HttpServer().GetPort() == other.port;
  };
  // Start throws after the box. The throw is caught and stored as the second error, preserving the
  // order.
  try {
    m->Start();
    FAIL() << "Start should fail";
  } catch (const std::runtime_error& e) {
    errors.push_back(e.what());
  }
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].rfind("Lettore banda magnetica: ", 0), 0u) << errors[0];
  EXPECT_NE(errors[1].find(std::to_string(other.port)), std::string::npos) << errors[1];
  EXPECT_TRUE(httpTriedThen);
  EXPECT_NE(m->CNSReaderAt(0), nullptr);
}

TEST_F(ManagerTest, PortNotAmongTheDevicesIsKeptButNeverLeavesTheDeviceFolder) {
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = "ttyNONEXISTENT";
  m->Start();
  EXPECT_EQ(m->Cfg.selectedcom, "ttyNONEXISTENT");
  m->Cfg.selectedcom = "../etc/passwd";
  m->Start();
  // A name that reaches outside the device folder stays in the configuration, but the reader
  // refuses it with a parameter error instead of opening it.
  EXPECT_EQ(m->Cfg.selectedcom, "../etc/passwd");
  EXPECT_FALSE(m->MagneticReaderStateOk());
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[1], "Lettore banda magnetica: Wrong parameter at call");
}

TEST_F(ManagerTest, SuspendStopAndResume) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Cfg.httpServer = true;
  m->Start();
  m->Suspend();
  EXPECT_TRUE(m->Suspended());
  EXPECT_FALSE(m->BadgeReader().Active());
  // Written while suspended: the reader is closed, so polling produces no card.
  pty.Write("%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n");
  m->TimerCns();
  EXPECT_TRUE(cards.empty());
  m->Start();
  EXPECT_FALSE(m->Suspended());
  EXPECT_TRUE(m->BadgeReader().Active());

  m->Stop();
  EXPECT_FALSE(m->BadgeReader().Active());
  // Stop closes the badge reader but leaves the HTTP server answering.
  EXPECT_EQ(HttpGet(m->HttpServer().BoundPort(), "/PROFILE"), "NOT YET IMPLEMENTED");  // still serving
  EXPECT_TRUE(errors.empty());
}

// Each Start ("Salva", a restore, a resume) restarts the HTTP server on the port it holds: a
// client connecting all the while is never refused, and every request it sends on a new
// connection is answered with the card text.
TEST_F(ManagerTest, StartAgainNeverRefusesAnHttpClient) {
  m->Cfg.httpServer = true;
  SetTemplate(&TTSManager::getStringToHttp, "testo");
  m->Start();
  const uint16_t port = m->HttpServer().BoundPort();
  std::atomic<bool> done{false};
  std::atomic<unsigned> refused{0}, answered{0}, wrong{0};
  // Connects over and over while the main thread restarts the server. Refusals, right bodies and
  // wrong bodies are counted separately.
  std::thread client([&] {
    while (!done) {
      const int fd = ConnectLocal(port);
      if (fd < 0) {
        ++refused;
        continue;
      }
      SendAll(fd, "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n");
      const auto answers = ParseAnswers(Receive(fd, 1));
      if (!answers.empty()) ++(answers[0].body == "testo" ? answered : wrong);
      ::close(fd);
    }
  });
  // 50 restarts, 2 ms apart, so many of them overlap with client connections.
  for (int i = 0; i < 50; ++i) {
    m->Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  done = true;
  client.join();
  EXPECT_EQ(m->HttpServer().BoundPort(), port);
  // Not one connection refused across the restarts, and the port is unchanged.
  EXPECT_EQ(refused, 0u);
  EXPECT_EQ(wrong, 0u);
  EXPECT_GT(answered, 0u);
  EXPECT_TRUE(errors.empty());
}

TEST_F(ManagerTest, HttpPortConflictFailsTheStartNamingThePort) {
  TcpPeer other;
  m->Cfg.httpServer = true;
  m->Cfg.httpport = other.port;
  m->Cfg.usesmartcard = true;
  try {
    m->Start();
    FAIL() << "Start should fail";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find(std::to_string(other.port)), std::string::npos) << e.what();
  }
  // Readers are set up before the server, so they exist even though Start threw.
  EXPECT_NE(m->CNSReaderAt(0), nullptr);  // the readers were set up before the server
  EXPECT_FALSE(m->HttpServer().Active());
}

// Another program holding the HTTP port fails the start, and nothing else: the badge reader reads
// and the card still goes out by UDP. Once the port is free, the next start takes it.
TEST_F(ManagerTest, HttpPortTakenStillReadsAndSendsCards) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  UdpPeer udp;
  auto other = std::make_unique<TcpPeer>();
  const uint16_t port = other->port;
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Cfg.sendudp = true;
  m->Cfg.udpip = "127.0.0.1";
  m->Cfg.udpport = udp.port;
  m->Cfg.httpServer = true;
  m->Cfg.httpport = port;
  SetTemplate(&TTSManager::getStringToUDP, "{CODFISCALE}");
  // The HTTP failure throws out of Start, yet the badge reader is left open and reading.
  EXPECT_THROW(m->Start(), std::runtime_error);
  EXPECT_FALSE(m->HttpServer().Active());
  EXPECT_TRUE(m->BadgeReader().Active());

  pty.Write("%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n");
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  std::string datagram;
  ASSERT_TRUE(udp.Receive(datagram));
  EXPECT_EQ(datagram, kCode);
  EXPECT_TRUE(errors.empty());

  other.reset();
  // Once the other holder is gone, a new Start binds the same port.
  m->Start();
  EXPECT_TRUE(m->HttpServer().Active());
  EXPECT_EQ(m->HttpServer().BoundPort(), port);
  EXPECT_EQ(HttpGet(port, "/PROFILE"), "NOT YET IMPLEMENTED");
}

// ---------------------------------------------------------------- "/CLEAR" against dispatching

TEST_F(ManagerTest, ClearFromManyClientsWhileCardsAreDispatched) {
  m->Cfg.httpServer = true;
  SetTemplate(&TTSManager::getStringToHttp, "CF={CODFISCALE};{COGNOME}");
  m->Start();
  uint16_t port = m->HttpServer().BoundPort();
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, answers{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, i] {
      // Even-numbered clients keep one connection open and read the card; odd-numbered clients
      // connect once per /CLEAR.
      const bool keepAlive = i % 2 == 0;
      const std::string request =
          std::string("GET ") + (i % 2 ? "/CLEAR" : "/GETCARD") + " HTTP/1.1\r\nHost: x\r\n\r\n";
      int fd = -1;
      while (!stop) {
        if (fd < 0) fd = ConnectLocal(port);
        std::vector<HttpAnswer> r;
        if (fd >= 0 && SendAll(fd, request)) r = ParseAnswers(Receive(fd, 1));
        // A connection is closed after no answer, or after every request when not kept alive, and
        // reopened on the next round.
        if ((r.empty() || !keepAlive) && fd >= 0) {
          ::close(fd);
          fd = -1;
        }
        if (r.empty()) continue;
        ++answers;
        const std::string& b = r[0].body;
        // A read may see the cleared text "CF=;" or the card. The surname may be in either case,
        // because klowercase flips after every dispatch.
        if (i % 2 ? b != "OK" : (b != "CF=;" && b != "CF=" + kCode + ";Rossi" && b != "CF=" + kCode + ";ROSSI")) ++bad;
      }
      if (fd >= 0) ::close(fd);
    });
  }
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);
  ASSERT_EQ(FillFromFiscalCode("ROSSI MARIO", r, true), 0);
  for (int n = 0; n < 300; ++n) {
    m->DispatchCard(r);
    m->Cfg.klowercase = n % 2 == 0;
    SetTemplate(&TTSManager::getStringToHttp, "CF={CODFISCALE};{COGNOME}");
    // 300 µs between dispatches lets clear and get requests land among them.
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  stop = true;
  for (auto& t : clients) t.join();
  EXPECT_EQ(bad, 0);
  EXPECT_GT(answers, 0);
  EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------- a card text that can't be made

// A slip in the HTTP template (an IF without its " : " part) while patient A is served: patient
// B's swipe gives the box, and from then on nothing is served, never A, until a text is made.
TEST_F(ManagerTest, CardWhoseHttpTextFailsLeavesNoEarlierCardServed) {
  PseudoTerminal pty;
  ASSERT_TRUE(pty.ok());
  const std::string swipeA = "%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n";
  const std::string swipeB = "%" + kCode2 + "VERDI GIUSEPPINA?\r\n";
  m->Cfg.usebru = true;
  m->Cfg.selectedcom = pty.DeviceName();
  m->Cfg.httpServer = true;
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}");
  m->Start();
  // The configured port is 0, so each start binds a new one; the port is looked up again on every
  // request.
  auto port = [&] { return m->HttpServer().BoundPort(); };  // a new one at each start (port 0)
  std::vector<std::string> servedAtBox;
  m->OnAppException = [&](TTSManager*, const std::exception& E) {
    errors.push_back(E.what());
    // Records what /GETCARD serves while the box is up, showing the earlier card is already gone.
    servedAtBox.push_back(HttpGet(port(), "/GETCARD"));
  };
  auto swipe = [&](const std::string& bytes) {
    const size_t before = cards.size();
    pty.Write(bytes);
    return PollUntil([&] { return cards.size() > before; });
  };

  ASSERT_TRUE(swipe(swipeA));
  EXPECT_EQ(HttpGet(port(), "/GETCARD"), kCode);

  // "Salva": A stays served, it is still the last card.
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}{IF({SESSO} == F ? nata)}");
  m->Start();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(HttpGet(port(), "/GETCARD"), kCode);

  // B, then A again: each a box, and the text already empty while the box is up.
  ASSERT_TRUE(swipe(swipeB));
  ASSERT_TRUE(swipe(swipeA));
  EXPECT_EQ(errors, std::vector<std::string>(2, "Costrutto IF non valido"));
  EXPECT_EQ(servedAtBox, std::vector<std::string>(2, ""));
  // A kept-alive connection still gets status 200 with an empty body on every request.
  int fd = ConnectLocal(port());  // a page that keeps its connection
  ASSERT_GE(fd, 0);
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(SendAll(fd, "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n"));
    auto answers = ParseAnswers(Receive(fd, 1));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, "");
  }
  ::close(fd);
  EXPECT_EQ(cards.size(), 3u);  // the window still got every card

  // Mended and saved: the empty template is served, then the next card.
  SetTemplate(&TTSManager::getStringToHttp, "CF={CODFISCALE}");
  m->Start();
  // The mended template is expanded at start over an empty record, giving "CF=", until B's swipe
  // fills it.
  EXPECT_EQ(HttpGet(port(), "/GETCARD"), "CF=");
  ASSERT_TRUE(swipe(swipeB));
  EXPECT_EQ(HttpGet(port(), "/GETCARD"), "CF=" + kCode2);
  EXPECT_EQ(errors.size(), 2u);
}

// A "/CLEAR" whose template fails answers 500 and leaves the card it was asked to forget unserved.
TEST_F(ManagerTest, ClearThatCannotMakeItsTextAnswersAnErrorAndServesNothing) {
  m->Cfg.httpServer = true;
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}");
  m->Start();
  const uint16_t port = m->HttpServer().BoundPort();
  TCardRecord r;
  r.SetValue("CODIFSCALE", kCode);
  struct Case {
    const char* name;
    const char* extra;
    const char* contentType;
  } cases[] = {
      {"program", "", "text/plain; charset=windows-1252"},
      {"browser", "Origin: http://localhost\r\n", "text/plain; charset=utf-8"},
  };
  for (const Case& c : cases) {
    SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}");
    m->DispatchCard(r);
    ASSERT_EQ(HttpGet(port, "/GETCARD"), kCode) << c.name;
    // This SUB form fails, so the clear cannot make its text.
    SetTemplate(&TTSManager::getStringToHttp, "{SUB({COGNOME}, 1)}");
    LogWatch log;
    HttpAnswer a = Request(port, "GET", "/CLEAR", c.extra);
    EXPECT_EQ(a.status, 500) << c.name;
    EXPECT_EQ(a.body, TdmTSHttpServer::ErrorText) << c.name;
    EXPECT_EQ(a.Header("Access-Control-Allow-Origin"), "*") << c.name;
    EXPECT_EQ(a.Header("Content-Type"), c.contentType) << c.name;
    EXPECT_EQ(log.Count("HTTP ERROR: Costrutto SUB non valido"), 1) << c.name;
    // After the failed clear, nothing is served, not even the card it was asked to forget.
    EXPECT_EQ(HttpGet(port, "/GETCARD"), "") << c.name;
  }
  EXPECT_TRUE(errors.empty());  // the clear's error is only logged: no box from a request
}

// A template that can't be expanded at start is shown, but the server starts all the same and
// serves an empty card text; the next start with the template mended fills it.
TEST_F(ManagerTest, HttpTemplateThatFailsAtStartStillStartsTheServer) {
  m->Cfg.httpServer = true;
  m->Cfg.usesmartcard = true;
  SetTemplate(&TTSManager::getStringToHttp, "{CODFISCALE}{IF({SESSO} == F ? nata)}");
  bool activeAtBox = false;
  std::string cardAtBox = "unset", statusAtBox;
  // Checks at the moment of the box that the server is already active and answering, with an empty
  // card text.
  m->OnAppException = [&](TTSManager*, const std::exception& E) {
    errors.push_back(E.what());
    activeAtBox = m->HttpServer().Active();
    if (activeAtBox) {
      cardAtBox = HttpGet(m->HttpServer().BoundPort(), "/GETCARD");
      statusAtBox = HttpGet(m->HttpServer().BoundPort(), "/STATUS");
    }
  };
  ASSERT_NO_THROW(m->Start());
  EXPECT_EQ(errors, std::vector<std::string>{"Costrutto IF non valido"});
  EXPECT_TRUE(activeAtBox);
  EXPECT_EQ(cardAtBox, "");
  EXPECT_EQ(statusAtBox, "MAGNETIC: DISABLED\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");
  EXPECT_TRUE(m->HttpServer().Active());

  SetTemplate(&TTSManager::getStringToHttp, "vuoto {CODFISCALE}");
  m->Start();
  EXPECT_EQ(errors.size(), 1u);
  // The mended template over an empty record leaves only the fixed text, "vuoto ".
  EXPECT_EQ(HttpGet(m->HttpServer().BoundPort(), "/GETCARD"), "vuoto ");
}

// ---------------------------------------------------------------- forwarded file operations

TEST_F(ManagerTest, ConfigurationAndProfilesGoThroughTheDataFolder) {
  // With no configuration file, LoadConfig returns false and the defaults apply: HTTP port 80 and
  // key delay 15.
  EXPECT_FALSE(m->LoadConfig());  // first run: defaults
  EXPECT_EQ(m->Cfg.httpport, 80);
  EXPECT_EQ(KeyDelay.load(), 15);
  m->Cfg.pausesec = 40;
  m->Cfg.memotohttp = "CF={CODFISCALE}\n";
  m->SaveConfig();
  EXPECT_TRUE(fs::exists(home.dataFolder() / "tesserasanitaria.cf1"));
  TTSManager other;
  EXPECT_TRUE(other.LoadConfig());
  EXPECT_EQ(other.Cfg.pausesec, 40);
  EXPECT_EQ(other.Cfg.memotohttp, "CF={CODFISCALE}\n");
  // Loading a configuration with pausesec 40 sets the global KeyDelay to 40, whichever manager
  // instance loads it.
  EXPECT_EQ(KeyDelay.load(), 40);

  m->SaveProfile("Ambulatorio", 0x4041, {"{COGNOME}", "{TAB}"});
  other.LoadProfiles();
  ASSERT_EQ(other.profiles.Count(), 1);
  EXPECT_EQ(other.profiles.Name(0), "Ambulatorio");
  std::vector<std::string> lines;
  // "ambulatorio" finds the profile saved as "Ambulatorio", so the name lookup ignores case.
  other.LoadProfilo("ambulatorio", lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"{COGNOME}", "{TAB}"}));
  // The profile's lines are joined without a separator into the keyboard template.
  EXPECT_EQ(other.stringtokeyb, "{COGNOME}{TAB}");
}
