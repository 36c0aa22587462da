// The real program: started with a configuration that reads a badge reader on a pseudo-terminal
// and sends each card to a UDP listener; a swipe arrives as a datagram; SIGTERM ends it cleanly.
// Also with its HTTP port held by another program: the error is shown and logged, and the swipe
// still arrives. With the badge reader missing at start: its box is up, and meanwhile /STATUS
// answers and a chip card (pcscd with the vpcd card emulator) goes out. One copy per session: a
// second start hands over to the running copy, and a copy killed outright does not block the next.
// Swipes made while keyboard output holds the program (a "{WAIT2}") arrive each on its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "AppFakes.h"
#include "ChipCard.h"
#include "DesktopHelpers.h"
#include "HttpTestClient.h"
#include "TempHome.h"
#include "VpcdCard.h"
#include "WindowFixture.h"
#include "config/ConfigStore.h"
#include "os/TSOSInterface.h"
#include "pcsc/PCSCBinding.h"

namespace fs = std::filesystem;

namespace {

const std::string kCode = "RSSMRA85T10H501O";
// How long the program may take for a step before the test gives up on it (a hang, not a
// timing goal: the machine may be busy).
constexpr int kBoundMs = qttest::kWaitBoundMs;

// The program's environment: the test's home, and a runtime folder of its own, so that the
// one-copy-per-session lock is this test's alone.
QProcessEnvironment ProgramEnv(const TempHome& home) {
  const fs::path run = home.path() / "run";
  fs::create_directories(run);
  fs::permissions(run, fs::perms::owner_all, fs::perm_options::replace);
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();  // HOME of the temp home
  env.insert("XDG_RUNTIME_DIR", QString::fromStdString(run.string()));
  env.insert("KORVANE3_READY", "1");
  return env;
}

// Starts the program and waits for its "ready" line.
::testing::AssertionResult StartProgram(QProcess& p, const QProcessEnvironment& env) {
  p.setProcessEnvironment(env);
  p.start(KORVANE3_EXE, {});
  if (!p.waitForStarted(kBoundMs)) return ::testing::AssertionFailure() << "not started";
  if (!p.waitForReadyRead(kBoundMs)) return ::testing::AssertionFailure() << p.readAllStandardError().toStdString();
  const std::string out = p.readAllStandardOutput().trimmed().toStdString();
  if (out != "ready") return ::testing::AssertionFailure() << "output: " << out;
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult EndsWithSigterm(QProcess& p) {
  // A program that has already ended has no id: kill(0) would end the test's own process group.
  if (p.processId() <= 0)
    return ::testing::AssertionFailure() << "already ended (exit status " << p.exitStatus() << ", code " << p.exitCode()
                                         << ")\n"
                                         << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  if (!p.waitForFinished(kBoundMs)) return ::testing::AssertionFailure() << "still running";
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
    return ::testing::AssertionFailure() << "exit code " << p.exitCode() << "\n"
                                         << p.readAllStandardError().toStdString();
  return ::testing::AssertionSuccess();
}

void WriteDefaultConfig() {
  TTSCfg cfg;
  SetCfgDefaults(cfg);
  cfg.usesmartcard = false;
  TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
}

// The management window of process `pid` (the program's one wide window); 0 while there is none.
apptest::XDisplay::WindowId ManagementWindow(const apptest::XDisplay& x, qint64 pid) {
  for (auto w : x.WindowsOf(static_cast<long>(pid)))
    if (x.Width(w) >= 900) return w;
  return 0;
}

// True once process `pid` holds `path` open.
bool HoldsOpen(qint64 pid, const std::string& path) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code ec2;
    if (fs::read_symlink(e.path(), ec2).string() == path) return true;
  }
  return false;
}

// The day's debug log of the program (every log line, with the debug option on), as UTF-8.
std::string DebugLog(const TempHome& home) {
  std::string log;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(home.dataFolder(), ec))
    if (e.path().filename().string().rfind("debuglog", 0) == 0) log += ReadFileBytes(e.path());
  return log;
}

// Waits until the debug log holds `text`; the log, for the messages.
::testing::AssertionResult DebugLogShows(const TempHome& home, const std::string& text) {
  std::string log;
  if (apptest::WaitUntil([&] { return (log = DebugLog(home)).find(text) != std::string::npos; }))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "no \"" << text << "\" in the debug log:\n" << log;
}

std::vector<std::string> Names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The program on a fresh home, with a pseudo-terminal as its badge reader and a UDP listener as
// the destination of every card.
class AppEndToEndSwipe : public ::testing::Test {
 protected:
  void SetUp() override {
    if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
    char name[128] = {};
    termios raw{};
    cfmakeraw(&raw);
    ASSERT_EQ(openpty(&master, &slave, name, &raw, nullptr), 0);
    // Not inherited by the program: only its own open of the reader counts, and a swipe written
    // before that open would be discarded as stale.
    ::fcntl(master, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave, F_SETFD, FD_CLOEXEC);
    ptyPath = name;

    udp = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(udp, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(udp, reinterpret_cast<sockaddr*>(&a), &len);

    SetCfgDefaults(cfg);
    cfg.usesmartcard = false;
    cfg.usebru = true;
    cfg.selectedcom = ptyPath.substr(5);
    cfg.sendemutas = false;
    cfg.sendudp = true;
    cfg.udpip = "127.0.0.1";
    cfg.udpport = ntohs(a.sin_port);
    cfg.memotoudp = "{CODFISCALE}";
  }

  void TearDown() override {
    if (p.state() != QProcess::NotRunning) {
      p.kill();
      p.waitForFinished(kBoundMs);
    }
    for (int fd : {udp, master, slave})
      if (fd >= 0) ::close(fd);
  }

  // Starts the program with `cfg` (and `env`, when given, in place of ProgramEnv) and waits until
  // it has opened the badge reader.
  void Start(const QProcessEnvironment* env = nullptr) {
    TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
    ASSERT_TRUE(StartProgram(p, env ? *env : ProgramEnv(home)));
    // The first start opens the reader a second after the window shows.
    ASSERT_TRUE(apptest::WaitUntil([&] { return HoldsOpen(p.processId(), ptyPath); }));
  }

  // A swipe on the reader, repeated as a user would when nothing came; the first datagram the
  // program sends (empty when none came). The program throws away what reached the line before
  // it had set the port up, and the test cannot see from outside when that is done, so a swipe
  // written just as the port opens may be rightly dropped.
  // `piece` > 0 writes the swipe that many bytes at a time, 60 ms apart, as a slow line does.
  std::string Swipe(const std::string& swipe = "\x02%" + kCode + "ROSSI MARIO?;80380001200012345678?\x03",
                    size_t piece = 0) {
    constexpr int kSwipeAgainMs = 1000;
    for (int waited = 0; waited < kBoundMs; waited += kSwipeAgainMs) {
      for (size_t at = 0; at < swipe.size(); at += piece ? piece : swipe.size()) {
        const size_t n = std::min(swipe.size() - at, piece ? piece : swipe.size());
        if (::write(master, swipe.data() + at, n) != static_cast<ssize_t>(n)) return {};
        if (piece) QThread::msleep(60);
      }
      pollfd pfd{udp, POLLIN, 0};
      if (::poll(&pfd, 1, kSwipeAgainMs) != 1) continue;
      char buf[512];
      ssize_t n = ::recv(udp, buf, sizeof buf, 0);
      return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
    return {};
  }

  // SIGTERM ends the program cleanly and lets the reader go.
  void Terminate() {
    const qint64 pid = p.processId();
    EXPECT_TRUE(EndsWithSigterm(p));
    EXPECT_FALSE(HoldsOpen(pid, ptyPath));
  }

  TempHome home;
  TTSCfg cfg;
  QProcess p;
  int master = -1, slave = -1, udp = -1;
  std::string ptyPath;
};

TEST_F(AppEndToEndSwipe, SwipeReachesTheUdpListenerAndSigtermEnds) {
  Start();
  EXPECT_EQ(Swipe(), kCode);
  Terminate();
}

// Under a file size limit (`ulimit -f`) a card whose text crosses it is a failed write, in both
// modes: a "FILE SAVE ERROR: " line naming the target, the target as it was, no temporary file;
// the program reads the next patient's card and ends cleanly.
TEST_F(AppEndToEndSwipe, AFileSizeLimitFailsTheFileWriteAndEndsNothing) {
  constexpr rlim_t kLimit = 8192;
  p.setChildProcessModifier([] {
    rlimit limit{};
    ::getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = kLimit;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  });
  cfg.savefile = true;
  cfg.filename = "tessera.txt";
  for (int i = 0; i < 600; ++i) cfg.memotofile += "{CODFISCALE}";  // 9,600 bytes a card
  cfg.advchiplog = true;                                           // every log line also goes to the day's debug file
  const std::string verdi = "\x02%VRDGPP80A41F205BVERDI GIUSEPPINA?;80380001200087654321?\x03";
  for (const bool append : {false, true}) {
    SCOPED_TRACE(append ? "append" : "replace");
    const fs::path folder = home.path() / (append ? "accoda" : "sostituisci");
    const fs::path target = folder / "tessera.txt";
    fs::create_directories(folder);
    WriteFileBytes(target, "VECCHIA\n");
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(home.dataFolder(), ec))  // the last run's log counts against the limit
      if (e.path().filename().string().rfind("debuglog", 0) == 0) fs::remove(e.path());
    cfg.appendtofile = append;
    cfg.filefolder = folder.string();
    Start();
    EXPECT_EQ(Swipe(), kCode);
    EXPECT_TRUE(DebugLogShows(home, "FILE SAVE ERROR: scrittura di " + target.string() +
                                        " non riuscita: file troppo grande (limite di dimensione dei file superato)"));
    char drop[512];
    while (::recv(udp, drop, sizeof drop, MSG_DONTWAIT) > 0) {
    }
    EXPECT_EQ(Swipe(verdi), "VRDGPP80A41F205B");  // still reading
    Terminate();
    EXPECT_EQ(ReadFileBytes(target), "VECCHIA\n");
    EXPECT_EQ(Names(folder), std::vector<std::string>{"tessera.txt"});
  }
}

// With the system in English the errors the program logs read in Italian: a file output folder
// whose path runs through a plain file, and a badge reader that is not plugged in (also the
// text of its box and status line).
TEST_F(AppEndToEndSwipe, ErrorsReadInItalianWithTheSystemInEnglish) {
  QProcessEnvironment english = ProgramEnv(home);
  english.insert("LANG", "C");
  english.insert("LC_ALL", "C");
  english.insert("LANGUAGE", "en_US");
  WriteFileBytes(home.path() / "un-file", "non una cartella");
  cfg.savefile = true;
  cfg.filefolder = (home.path() / "un-file" / "uscita").string();
  cfg.filename = "tessera.txt";
  cfg.memotofile = "{CODFISCALE}";
  cfg.advchiplog = true;  // every log line also goes to the day's debug file
  Start(&english);
  EXPECT_EQ(Swipe(), kCode);
  EXPECT_TRUE(DebugLogShows(
      home, "FILE SAVE ERROR: impossibile creare la cartella " + cfg.filefolder + ": non \xC3\xA8 una cartella"));
  Terminate();

  cfg.savefile = false;
  cfg.selectedcom = "serial/by-id/usb-korvane-lettore-assente";
  TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
  ASSERT_TRUE(StartProgram(p, english));
  EXPECT_TRUE(DebugLogShows(home, "ERROR: Lettore banda magnetica: file o cartella inesistente"));
  EXPECT_TRUE(EndsWithSigterm(p));
  EXPECT_EQ(DebugLog(home).find("No such file"), std::string::npos);
}

// A reader that ends each track with CR LF, its bytes trickling in over several polls: the
// datagram has both tracks, the holder's name from track 1 and the card number from track 2.
TEST_F(AppEndToEndSwipe, BothTracksOfASlowCrLfReaderArrive) {
  cfg.memotoudp = "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}{13}{10}";
  Start();
  const std::string swipe = "%" + kCode + "ROSSI MARIO?\r\n;80380001200012345678?\r\n";
  EXPECT_EQ(Swipe(swipe, 5), kCode + "|Rossi|Mario|80380001200012345678\r\n");
  Terminate();
}

// A reader that loses track 2 of one patient's swipe, and the next patient's card read on track 2
// alone 300 ms or 900 ms later: two reads, never one datagram with both patients' data (the
// second, a card number without a code, is a failed read). A card whose track 1 check character
// is '%', and a reader that sends a trailer a poll after the swipe: one datagram with the whole
// card, and no "errore in lettura" of their own.
TEST_F(AppEndToEndSwipe, TwoPatientsNeverShareADatagramAndCheckBytesStayWithTheirSwipe) {
  cfg.memotoudp = "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}{13}{10}";
  cfg.advchiplog = true;  // every log line also goes to the day's debug file
  Start();
  const std::string rossi = "%" + kCode + "ROSSI MARIO?";
  const std::string rossiCard = kCode + "|Rossi|Mario|80380001200012345678\r\n";
  const std::string verdiNumber = "80380001200087654321";
  EXPECT_EQ(Swipe(rossi + ";80380001200012345678?\r\n"), rossiCard);  // the reader is being read

  // What comes by UDP until the line has been quiet for `ms`.
  auto datagrams = [&](int ms) {
    std::vector<std::string> got;
    char buf[512];
    pollfd pfd{udp, POLLIN, 0};
    while (::poll(&pfd, 1, ms) == 1) {
      ssize_t n = ::recv(udp, buf, sizeof buf, 0);
      if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
    }
    return got;
  };
  auto write = [&](const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  for (int gapMs : {300, 900}) {
    write(rossi + "\r\n");
    QThread::msleep(static_cast<unsigned long>(gapMs));
    write(";" + verdiNumber + "?\r\n");
    EXPECT_EQ(datagrams(1500), std::vector<std::string>{kCode + "|Rossi|Mario|\r\n"}) << gapMs << " ms";
  }

  const std::string verdi = "%VRDGPP80A41F205BVERDI GIUSEPPINA?";
  const std::string verdiCard = "VRDGPP80A41F205B|Verdi|Giuseppina|" + verdiNumber + "\r\n";
  write(verdi + "%;" + verdiNumber + "?=\r\n");  // check characters '%' and '='
  EXPECT_EQ(datagrams(1500), std::vector<std::string>{verdiCard});
  write("\x02" + verdi + ";" + verdiNumber + "?\x03");
  QThread::msleep(300);
  write(";");  // the check byte a slow reader sends a poll later
  EXPECT_EQ(datagrams(1500), std::vector<std::string>{verdiCard});
  Terminate();

  std::string log;
  for (const auto& e : fs::directory_iterator(home.dataFolder()))
    if (e.path().filename().string().rfind("debuglog", 0) == 0) log += ReadFileBytes(e.path());
  // The two card numbers read alone carry no code: a failed read each. Nothing else failed: the
  // check bytes and the late one stayed with their swipes.
  size_t failed = 0;
  for (size_t at = log.find("errore in lettura"); at != std::string::npos; at = log.find("errore in lettura", at + 1))
    ++failed;
  EXPECT_EQ(failed, 2u) << log;
}

// Keyboard output holds the program: each card is typed with a "{WAIT2}" in its template, and
// meanwhile the front desk goes on swiping. (a) A whole card, then a card read on track 2 alone;
// (b) a card read on track 1 alone, then another patient's card read on track 2 alone. Each swipe
// arrives on its own, in order, none mixed with another and none lost. The pauses between the
// swipes are the user's.
TEST_F(AppEndToEndSwipe, SwipesMadeWhileTheKeyboardWaitsArriveEachOnItsOwn) {
  std::unique_ptr<QProcess> trayer = apptest::StartTrayer();
  if (!trayer) GTEST_SKIP() << "needs trayer";
  struct TrayerGoes {
    std::unique_ptr<QProcess>& t;
    ~TrayerGoes() { apptest::StopTrayer(t); }
  } trayerGoes{trayer};
  cfg.memotoudp = "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}{13}{10}";
  cfg.sendemutas = true;
  TProfileList profiles;
  TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveProfile(profiles, "Sportello", 0, {"{CODFISCALE}{WAIT2}"});
  Start();
  // Typed only while no window of the program is in front: once it has gone to the tray.
  apptest::XDisplay x;
  ASSERT_TRUE(x.Open());
  ASSERT_TRUE(apptest::WaitUntil([&] {
    const auto w = ManagementWindow(x, p.processId());
    return w != 0 && !x.Viewable(w);
  }));

  auto write = [&](const std::string& bytes) {
    ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  };
  auto pause = [] { QThread::msleep(500); };
  const std::string rossiCard = kCode + "|Rossi|Mario|80380001200012345678\r\n";
  // (a) The whole card is typed, and waits; a card read on track 2 alone (its code in 32 digits).
  EXPECT_EQ(Swipe("%" + kCode + "ROSSI MARIO?\r\n;80380001200012345678?\r\n"), rossiCard);
  pause();
  write(";32281417262608001104011602000512?\r\n");  // VRDGPP80A41F205B
  pause();
  // (b) A card read on track 1 alone, then another patient's card read on track 2 alone.
  write("%BNCLCU90A01F205VBIANCHI LUCA?\r\n");
  pause();
  write(";" + std::string("28292923281108053001001805000125") + "?\r\n");  // kCode
  std::vector<std::string> got;
  char buf[512];
  pollfd pfd{udp, POLLIN, 0};
  // Each card holds the program two seconds: the three after the first come within ten.
  while (got.size() < 3 && ::poll(&pfd, 1, 10000) == 1) {
    const ssize_t n = ::recv(udp, buf, sizeof buf, 0);
    if (n > 0) got.emplace_back(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(got, (std::vector<std::string>{"VRDGPP80A41F205B|||\r\n", "BNCLCU90A01F205V|Bianchi|Luca|\r\n",
                                           kCode + "|||\r\n"}));
  EXPECT_NE(::poll(&pfd, 1, 3000), 1) << "a datagram more";
  Terminate();
}

TEST_F(AppEndToEndSwipe, HttpPortHeldByAnotherProgramStopsNothingElse) {
  uint16_t port = 0;
  const int other = apptest::ListenAnywhere(port);
  ASSERT_GE(other, 0);
  cfg.httpServer = true;
  cfg.httpport = port;
  cfg.advchiplog = true;  // every log line also goes to the day's debug file
  Start();

  // The error is in a box and in the log, naming the port; the swipe still goes out meanwhile.
  apptest::XDisplay x;
  ASSERT_TRUE(x.Open());
  EXPECT_TRUE(apptest::WaitUntil([&] { return x.ShowsADialog(static_cast<long>(p.processId())); }));
  EXPECT_EQ(Swipe(), kCode);
  std::string log;
  for (const auto& e : fs::directory_iterator(home.dataFolder()))
    if (e.path().filename().string().rfind("debuglog", 0) == 0) log += ReadFileBytes(e.path());
  const std::string line = "ERROR: Impossibile avviare il server HTTP sulla porta " + std::to_string(port);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  ::close(other);
  Terminate();
}

// An HTTP template that can't be expanded at start: its box, and the HTTP output running all the
// same with an empty card text; each card is read and sent, and none is served.
TEST_F(AppEndToEndSwipe, HttpTemplateFailingAtStartShowsItsBoxAndServesNothingStale) {
  const uint16_t port = nettest::FreePort();  // for the program's HTTP server
  cfg.httpServer = true;
  cfg.httpport = port;
  cfg.memotohttp = "{CODFISCALE}{IF({SESSO} == F ? nata)}";
  cfg.advchiplog = true;
  Start();

  apptest::XDisplay x;
  ASSERT_TRUE(x.Open());
  EXPECT_TRUE(apptest::WaitUntil([&] { return x.ShowsADialog(static_cast<long>(p.processId())); }));
  EXPECT_TRUE(DebugLogShows(home, "ERROR: Costrutto IF non valido"));
  ASSERT_TRUE(apptest::WaitUntil([&] { return !nettest::HttpGet(port, "/STATUS").empty(); }));
  EXPECT_EQ(Swipe(), kCode);
  const nettest::HttpAnswer card = nettest::Request(port, "GET", "/GETCARD");
  EXPECT_EQ(card.status, 200);
  EXPECT_EQ(card.body, "");
  const nettest::HttpAnswer clear = nettest::Request(port, "GET", "/CLEAR");
  EXPECT_EQ(clear.status, 500);
  EXPECT_TRUE(DebugLogShows(home, "HTTP ERROR: Costrutto IF non valido"));
  Terminate();
}

// SIGTERM with every HTTP slot taken (four addresses, each holding its share: half idle, half kept
// alive after an answer with the card just read) ends the program cleanly and closes every
// connection.
TEST_F(AppEndToEndSwipe, SigtermWithEveryHttpSlotTakenEndsAndClosesThem) {
  const uint16_t port = nettest::FreePort();  // for the program's HTTP server
  cfg.httpServer = true;
  cfg.httpport = port;
  cfg.memotohttp = "{CODFISCALE}";
  Start();
  ASSERT_TRUE(apptest::WaitUntil([&] { return !nettest::HttpGet(port, "/STATUS").empty(); }));
  EXPECT_EQ(Swipe(), kCode);

  constexpr unsigned kConnections = 256, kAddresses = 4;
  std::vector<int> held;
  for (unsigned i = 0; i < kConnections; ++i) {
    const int fd = nettest::ConnectLocal(port, nettest::ClientAddress(i % kAddresses).c_str());
    ASSERT_GE(fd, 0) << i;
    held.push_back(fd);
  }
  const std::string request = "GET /GETCARD HTTP/1.1\r\nHost: x\r\n\r\n";
  for (size_t i = 0; i < held.size(); i += 2) ASSERT_TRUE(nettest::SendAll(held[i], request));
  for (size_t i = 0; i < held.size(); i += 2) {
    const auto answers = nettest::ParseAnswers(nettest::Receive(held[i], 1));
    ASSERT_EQ(answers.size(), 1u) << i;
    EXPECT_EQ(answers[0].status, 200);
    EXPECT_EQ(answers[0].body, kCode);
  }
  Terminate();
  size_t open = 0;
  for (int fd : held) {
    bool closed = false;
    nettest::Receive(fd, 0, 1000, &closed);
    open += closed ? 0 : 1;
    ::close(fd);
  }
  EXPECT_EQ(open, 0u);
}

// The badge reader is unplugged at login. Its box is up, and nothing waits on it: /STATUS answers,
// a card put into the chip reader goes out by UDP, and with a tray the window hides after the
// start as usual, the box staying.
TEST_F(AppEndToEndSwipe, MissingBadgeReaderHoldsNothingBehindItsBox) {
  TSCardContext ctx = 0;
  ASSERT_EQ(SystemPCSC().EstablishContext(kSCardScopeUser, ctx), kSCardSuccess)
      << "pcscd non risponde (avviarlo con scripts/services.sh)";
  SystemPCSC().ReleaseContext(ctx);
  std::unique_ptr<QProcess> trayer = apptest::StartTrayer();  // optional
  const uint16_t port = nettest::FreePort();                  // for the program's HTTP server
  cfg.selectedcom = "serial/by-id/usb-korvane-lettore-assente";
  cfg.usesmartcard = true;
  cfg.selectedreader = "Virtual PCD 00 00";
  cfg.httpServer = true;
  cfg.httpport = port;
  cfg.advchiplog = true;  // every log line also goes to the day's debug file
  TTSConfigStore(TTS_LinuxInterface::DataPath()).SaveConfig(cfg);
  ASSERT_TRUE(StartProgram(p, ProgramEnv(home)));

  apptest::XDisplay x;
  ASSERT_TRUE(x.Open());
  const long pid = static_cast<long>(p.processId());
  ASSERT_TRUE(apptest::WaitUntil([&] { return x.ShowsADialog(pid); }));
  std::string status;
  EXPECT_TRUE(apptest::WaitUntil([&] {
    status = nettest::HttpGet(port, "/STATUS");
    return !status.empty();
  })) << "/STATUS refused while the box is up";
  EXPECT_EQ(status, "MAGNETIC: ERROR\r\nSMARTCARD#1: OK\r\nSMARTCARD#2: OK");

  TChipHolder holder;
  TVpcdCard card(ChipCardModel(holder));
  ASSERT_TRUE(card.Insert(kVpcdPort));
  std::string datagram;
  pollfd pfd{udp, POLLIN, 0};
  if (::poll(&pfd, 1, kBoundMs) == 1) {
    char buf[512];
    ssize_t n = ::recv(udp, buf, sizeof buf, 0);
    if (n > 0) datagram.assign(buf, static_cast<size_t>(n));
  }
  EXPECT_EQ(datagram, holder.fiscalCode);
  EXPECT_TRUE(x.ShowsADialog(pid));  // nobody has answered the box

  if (trayer) {
    auto window = [&] { return ManagementWindow(x, pid); };
    EXPECT_TRUE(apptest::WaitUntil([&] { return window() && !x.Viewable(window()); })) << "not hidden after the start";
    EXPECT_TRUE(x.ShowsADialog(pid));
  }

  std::string log;
  for (const auto& e : fs::directory_iterator(home.dataFolder()))
    if (e.path().filename().string().rfind("debuglog", 0) == 0) log += ReadFileBytes(e.path());
  EXPECT_NE(log.find("ERROR: Lettore banda magnetica: "), std::string::npos) << log;
  card.Remove();
  EXPECT_TRUE(EndsWithSigterm(p));
  if (trayer) apptest::StopTrayer(trayer);
}

// A second start finds the running copy, brings its management window back (here hidden in the
// tray after the start) and ends at once, without a window of its own.
TEST(AppEndToEnd, SecondStartBringsTheRunningCopysWindowToTheFront) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  std::unique_ptr<QProcess> trayer = apptest::StartTrayer();
  if (!trayer) GTEST_SKIP() << "needs trayer";
  TempHome home;
  WriteDefaultConfig();
  const QProcessEnvironment env = ProgramEnv(home);
  QProcess first;
  ASSERT_TRUE(StartProgram(first, env));
  apptest::XDisplay x;
  ASSERT_TRUE(x.Open());
  auto window = [&] { return ManagementWindow(x, first.processId()); };
  ASSERT_TRUE(apptest::WaitUntil([&] { return window() && x.Viewable(window()); }));
  ASSERT_TRUE(apptest::WaitUntil([&] { return !x.Viewable(window()); })) << "not hidden after the start";

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(KORVANE3_EXE, {});
  ASSERT_TRUE(second.waitForFinished(kBoundMs));
  EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(second.exitCode(), 0);
  EXPECT_TRUE(second.readAllStandardOutput().isEmpty());  // never got as far as a window
  EXPECT_TRUE(apptest::WaitUntil([&] { return x.Viewable(window()); }));
  EXPECT_EQ(first.state(), QProcess::Running);
  EXPECT_TRUE(EndsWithSigterm(first));
  apptest::StopTrayer(trayer);
}

// A copy killed outright leaves its lock file and socket behind: the next start takes them over
// and is then the session's copy.
TEST(AppEndToEnd, ACopyKilledOutrightDoesNotBlockTheNextStart) {
  if (qgetenv("DISPLAY").isEmpty()) GTEST_SKIP() << "needs an X display";
  TempHome home;
  WriteDefaultConfig();
  const QProcessEnvironment env = ProgramEnv(home);
  QProcess crashed;
  ASSERT_TRUE(StartProgram(crashed, env));
  crashed.kill();  // SIGKILL: nothing cleaned up
  ASSERT_TRUE(crashed.waitForFinished(kBoundMs));
  size_t left = 0;
  for (const auto& e : fs::directory_iterator(home.path() / "run"))
    if (e.path().filename().string().rfind("korvane3-", 0) == 0) ++left;
  EXPECT_EQ(left, 2u) << "the lock file and the socket stay behind";

  QProcess next;
  ASSERT_TRUE(StartProgram(next, env));
  QProcess third;  // hands over to `next`
  third.setProcessEnvironment(env);
  third.start(KORVANE3_EXE, {});
  ASSERT_TRUE(third.waitForFinished(kBoundMs));
  EXPECT_EQ(third.exitCode(), 0);
  EXPECT_TRUE(third.readAllStandardOutput().isEmpty());
  EXPECT_TRUE(EndsWithSigterm(next));
}

}  // namespace
