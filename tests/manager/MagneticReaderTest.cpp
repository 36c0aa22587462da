// The badge reader seen through the manager: swipes that queue up, swipes made while reading is
// suspended, a reader pulled out and plugged back, and which port is used. The reader is a real
// pseudo-terminal, reached through a link in a test device folder that the test re-points.
#include <atomic>
#include <filesystem>

#include "HttpTestClient.h"
#include "ManagerTestUtil.h"
#include "NetTestUtil.h"
#include "TempDir.h"
#include "badge/BRU53BadgeReader.h"
#include "config/ConfigStore.h"
#include "core/Clock.h"
#include "log/UTSLog.h"

namespace fs = std::filesystem;
using namespace mgrtest;
using namespace nettest;

namespace {

// A badge reader that can be pulled out: its device links go away and the line hangs up (the
// master side closes), as when a USB reader is unplugged. A link left behind would lead the
// reader's retry to whatever pseudo-terminal a test running beside this one gets next under the
// same number.
class UnpluggablePty {
 public:
  UnpluggablePty() {
    char name[128] = {};
    int slave = -1;
    if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
    ::close(slave);
    slave_ = name;
  }
  ~UnpluggablePty() { Unplug(); }
  UnpluggablePty(const UnpluggablePty&) = delete;
  UnpluggablePty& operator=(const UnpluggablePty&) = delete;
  bool ok() const { return !slave_.empty(); }
  // `link` now leads to this reader (made in a fresh name, then renamed over the old one).
  void LinkAs(const fs::path& link) {
    fs::path fresh = link;
    fresh += ".new";
    fs::create_symlink(slave_, fresh);
    fs::rename(fresh, link);
    links_.push_back(link);
  }
  void Write(const std::string& bytes) {
    ASSERT_GE(master_, 0);
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void Unplug() {
    for (const fs::path& link : links_) {
      std::error_code ec;
      if (fs::read_symlink(link, ec) == slave_) fs::remove(link, ec);
    }
    links_.clear();
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  std::string slave_;
  std::vector<fs::path> links_;
};

std::string Swipe(const std::string& code, const std::string& name) {
  return "%" + code + name + "?;" + kCardNo + "?\r\n";
}

const std::string kCode3 = "BNCLCU90A01F205V";  // Luca Bianchi, born 01/01/1990 in Milan

class MagneticReader : public ManagerTest {
 protected:
  void SetUp() override {
    ManagerTest::SetUp();
    SetClockForTests(nullptr, [this] { return tick.load(); });
    m->BadgeReader().SetDevDir(dev.path().string());
    m->OnDispoState = [this](TTSManager* Sender, int32_t dispo, bool isok, const std::string& desc) {
      EXPECT_EQ(Sender, m.get());
      states.push_back({dispo, isok, desc});
    };
    m->Cfg.usebru = true;
    m->Cfg.httpServer = true;
    m->Cfg.sendudp = true;
    m->Cfg.udpip = "127.0.0.1";
    m->Cfg.udpport = udp.port;
    SetTemplate(&TTSManager::getStringToUDP, "{CODFISCALE}");
  }
  void TearDown() override {
    ManagerTest::TearDown();
    SetClockForTests(nullptr, nullptr);
  }

  // Starts with `pty` as the chosen reader "ttyUSB0".
  void StartOn(UnpluggablePty& pty) {
    ASSERT_TRUE(pty.ok());
    Plug("ttyUSB0", pty);
    m->Cfg.selectedcom = "ttyUSB0";
    m->Start();
    ASSERT_TRUE(errors.empty()) << errors.front();
  }
  // `name` in the test device folder now leads to `pty`.
  void Plug(const std::string& name, UnpluggablePty& pty) { pty.LinkAs(dev.path() / name); }
  std::string Status() { return HttpGet(m->HttpServer().BoundPort(), "/STATUS"); }
  // Calls TimerCns every 10 ms until `done` holds or `ms` passed.
  template <class F>
  bool PollUntilFor(int ms, F done) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      m->TimerCns();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<std::string> Datagrams(size_t n) {
    std::vector<std::string> got;
    std::string d;
    while (got.size() < n && udp.Receive(d)) got.push_back(d);
    return got;
  }
  std::vector<std::string> Codes() const {
    std::vector<std::string> v;
    for (const auto& c : cards) v.push_back(c.Value("CODIFSCALE"));
    return v;
  }

  struct State {
    int dispo;
    bool ok;
    std::string desc;
  };
  std::atomic<uint64_t> tick{10000000};
  TempDir dev;
  UdpPeer udp;
  std::vector<State> states;
  static constexpr const char* kOk = "MAGNETIC: OK\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED";
  static constexpr const char* kError = "MAGNETIC: ERROR\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED";
};

TEST_F(MagneticReader, SwipesSentTogetherBecomeOneCardAndDatagramEach) {
  UnpluggablePty pty;
  StartOn(pty);

  const std::vector<std::string> all = {kCode, kCode2, kCode3};
  const std::vector<std::string> names = {"ROSSI MARIO", "VERDI GIUSEPPINA", "BIANCHI LUCA"};
  auto crlf = [&](size_t i) { return Swipe(all[i], names[i]); };
  auto stxEtx = [&](size_t i) { return "\x02%" + all[i] + names[i] + "?;" + kCardNo + "?\x03"; };
  for (int framing = 0; framing < 2; ++framing) {
    for (size_t n : {2u, 3u}) {
      cards.clear();
      std::string bytes;
      for (size_t i = 0; i < n; ++i) bytes += framing == 0 ? crlf(i) : stxEtx(i);
      // A reader that keeps its swipes and sends them at once.
      pty.Write(bytes);
      PollUntilFor(5000, [&] { return cards.size() >= n; });
      const std::vector<std::string> expected(all.begin(), all.begin() + static_cast<long>(n));
      EXPECT_EQ(Codes(), expected) << "framing " << framing;
      // Each card its own datagram, none merged, in the order read.
      EXPECT_EQ(Datagrams(n), expected) << "framing " << framing;
    }
  }
  std::string extra;
  EXPECT_FALSE(udp.Receive(extra, 300)) << extra;
}

// The swipes of a busy front desk: a reader that ends each track with CR LF, written in
// small pieces as the line brings them; a swipe the line leaves unfinished, then the next
// patient; a stray byte before a swipe. Each patient is one datagram with his own data.
TEST_F(MagneticReader, EachPatientIsOneDatagramWhateverTheLineDoes) {
  UnpluggablePty pty;
  SetTemplate(&TTSManager::getStringToUDP, "{CODFISCALE}|{COGNOME}|{NOME}|{NUMTESSERA}{13}{10}");
  std::vector<std::string> readerErrors;
  m->OnDispoError = [&](TTSManager*, int32_t dispo, const std::string& desc) {
    EXPECT_EQ(dispo, 0);
    readerErrors.push_back(desc);
  };
  // The real clock (set before the reader's thread reads it): the quiet that ends a swipe is the
  // line's own, never a test clock's jump while the system was slow to hand the written bytes over.
  SetClockForTests(nullptr, nullptr);
  StartOn(pty);
  auto pollUntil = [&](auto done) { return PollUntilFor(5000, done); };
  const std::string rossi = kCode + "|Rossi|Mario|" + kCardNo + "\r\n";
  const std::string verdi = kCode2 + "|Verdi|Giuseppina|80380001200087654321\r\n";

  // CR LF after each track, five bytes at a time.
  const std::string crlfTracks = "%" + kCode + "ROSSI MARIO?\r\n;" + kCardNo + "?\r\n";
  for (size_t at = 0; at < crlfTracks.size(); at += 5) {
    pty.Write(crlfTracks.substr(at, 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    m->TimerCns();
  }
  ASSERT_TRUE(pollUntil([&] { return cards.size() == 1; }));
  EXPECT_EQ(Datagrams(1), std::vector<std::string>{rossi});

  // Half a swipe (no ETX), then after a silence the next patient, whole.
  pty.Write("\x02%" + kCode + "ROSSI MARIO?");
  ASSERT_TRUE(pollUntil([&] { return cards.size() == 2; }));
  pty.Write("\x02%" + kCode2 + "VERDI GIUSEPPINA?;80380001200087654321?\x03");
  ASSERT_TRUE(pollUntil([&] { return cards.size() == 3; }));
  EXPECT_EQ(Datagrams(2), (std::vector<std::string>{kCode + "|Rossi|Mario|\r\n", verdi}));

  // The same half swipe with the next patient right behind it.
  pty.Write("%" + kCode + "ROSSI MARIO?" + "%" + kCode2 + "VERDI GIUSEPPINA?;80380001200087654321?\r\n");
  ASSERT_TRUE(pollUntil([&] { return cards.size() == 5; }));
  EXPECT_EQ(Datagrams(2), (std::vector<std::string>{kCode + "|Rossi|Mario|\r\n", verdi}));
  EXPECT_TRUE(readerErrors.empty());

  // A stray ';' a while after the last swipe (sooner it would be that swipe's trailer), then a
  // swipe: a failed read the window hears of, and the swipe itself.
  PollUntilFor(static_cast<int>(TBRU53BadgeReader::TrailerMs + 200), [] { return false; });
  pty.Write(";");
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  m->TimerCns();
  pty.Write(Swipe(kCode, "ROSSI MARIO"));
  ASSERT_TRUE(pollUntil([&] { return cards.size() == 6; }));
  EXPECT_EQ(readerErrors, std::vector<std::string>{"errore in lettura"});
  EXPECT_EQ(Datagrams(1), std::vector<std::string>{rossi});
  EXPECT_EQ(beeps, 0);
  std::string extra;
  EXPECT_FALSE(udp.Receive(extra, 300)) << extra;
}

// Swipes made while the program does not poll (typing a card, a box open) wait, each whole, and
// come out one by one once it polls again, each with the time it was made. The pauses between the
// writes are the user's, long enough that a loaded machine cannot squeeze them under the quiet
// that ends a swipe.
TEST_F(MagneticReader, SwipesMadeWhileTheProgramIsBusyComeOutOneByOne) {
  UnpluggablePty pty;
  SetTemplate(&TTSManager::getStringToUDP, "{CODFISCALE}|{COGNOME}|{NUMTESSERA}");
  SetClockForTests(nullptr, nullptr);  // the times the swipes came are the line's own
  std::vector<std::string> readerErrors;
  m->OnDispoError = [&](TTSManager*, int32_t, const std::string& desc) { readerErrors.push_back(desc); };
  StartOn(pty);
  const std::string verdiNumber = "80380001200087654321";
  const std::string verdiCodeTrack = "32281417262608001104011602000512";  // VRDGPP80A41F205B
  auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };

  // A card read on track 1 alone, then another patient's card read on track 2 alone (the card
  // number only, no code: a failed read), with CR LF, LF or CR after each track.
  for (const std::string end : {"\r\n", "\n", "\r"}) {
    cards.clear();
    readerErrors.clear();
    pty.Write("%" + kCode + "ROSSI MARIO?" + end);
    pause();
    pty.Write(";" + verdiNumber + "?" + end);
    pause();
    ASSERT_TRUE(PollUntil([&] { return readerErrors.size() == 1; }));
    EXPECT_EQ(readerErrors, std::vector<std::string>{"errore in lettura"});
    EXPECT_EQ(beeps, 0);
    EXPECT_EQ(Codes(), std::vector<std::string>{kCode});
    EXPECT_EQ(Datagrams(1), std::vector<std::string>{kCode + "|Rossi|"});
  }

  // A whole card, then another card read on track 2 alone (its code in 32 digits).
  cards.clear();
  pty.Write("%" + kCode + "ROSSI MARIO?;" + kCardNo + "?\r\n");
  pause();
  pty.Write(";" + verdiCodeTrack + "?\r\n");
  pause();
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 2; }));
  EXPECT_EQ(Datagrams(2), (std::vector<std::string>{kCode + "|Rossi|" + kCardNo, kCode2 + "||"}));

  // "Tempo minimo fra due letture" counts from each swipe's own time: cards swiped one after
  // another while the program was busy all go out; the same card read twice at once does not.
  m->Cfg.usetimerinterread = true;
  m->Cfg.timeinterread = 300;
  cards.clear();
  pty.Write(Swipe(kCode, "ROSSI MARIO") + Swipe(kCode, "ROSSI MARIO"));  // a double read
  pause();
  pty.Write(Swipe(kCode2, "VERDI GIUSEPPINA"));
  pause();
  pty.Write(Swipe(kCode3, "BIANCHI LUCA"));
  pause();
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 3; }));
  EXPECT_EQ(Codes(), (std::vector<std::string>{kCode, kCode2, kCode3}));
  EXPECT_EQ(Datagrams(3).size(), 3u);
  std::string extra;
  EXPECT_FALSE(udp.Receive(extra, 300)) << extra;
}

// A fiscal code whose check character is wrong is one failed read, never a card; codes with
// letters in place of digits (omocodia) are read, from track 1 or from track 2's 32 digits.
TEST_F(MagneticReader, CheckCharacterDecidesWhatIsACard) {
  UnpluggablePty pty;
  std::vector<std::string> readerErrors;
  m->OnDispoError = [&](TTSManager*, int32_t, const std::string& desc) { readerErrors.push_back(desc); };
  StartOn(pty);
  struct Case {
    std::string swipe, code;  // code: the card's, or "" for a failed read
  } cases[] = {
      {"%CLMLGU77P12A944KCOLOMBO LUIGI?;" + kCardNo + "?\r\n", ""},  // its check character is R
      {"%CLMLGU77P12A944RCOLOMBO LUIGI?;" + kCardNo + "?\r\n", "CLMLGU77P12A944R"},
      {"%SPSNNA72M52F83VAESPOSITO ANNA?\r\n", "SPSNNA72M52F83VA"},
      {";28232417242406071301282202013223?\r\n", "RMNGNN67C1RL21VM"},
      {";28232417242406071301282202013224?\r\n", ""},  // the same, its last letter N
      {"%RSSMRA85T1OH501OROSSI MARIO?\r\n", ""},       // a letter O where a digit goes
  };
  uint64_t at = tick;
  for (const Case& c : cases) {
    cards.clear();
    readerErrors.clear();
    at += 2000;
    m->BadgeReader().Receive(c.swipe.data(), c.swipe.size(), at);
    tick = at + 1000;
    m->TimerCns();
    EXPECT_EQ(Codes(), c.code.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.code}) << c.swipe;
    EXPECT_EQ(readerErrors, c.code.empty() ? std::vector<std::string>{"errore in lettura"} : std::vector<std::string>{})
        << c.swipe;
  }
  EXPECT_EQ(beeps, 0);
}

// The port's whole life under the manager: "Salva" or a restore (Start again), suspend and
// resume, the reader pulled out and plugged back, quit. Each time the reading stops the port is
// let go, and each time it starts again the next swipe comes out once.
TEST_F(MagneticReader, PortLifeLetsThePortGoEachTime) {
  auto held = [](const std::string& device) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/fd", ec)) {
      std::error_code ec2;
      if (fs::read_symlink(e.path(), ec2).string() == device) return true;
    }
    return false;
  };
  auto first = std::make_unique<UnpluggablePty>();
  StartOn(*first);
  const std::string device = fs::read_symlink(dev.path() / "ttyUSB0").string();
  EXPECT_TRUE(held(device));
  auto swipeComesOnce = [&](UnpluggablePty& pty, const std::string& code, const std::string& name) {
    cards.clear();
    pty.Write(Swipe(code, name));
    if (!PollUntil([&] { return !cards.empty(); })) return false;
    for (int i = 0; i < 5; ++i) m->TimerCns();
    return Codes() == std::vector<std::string>{code};
  };
  EXPECT_TRUE(swipeComesOnce(*first, kCode, "ROSSI MARIO"));
  m->Start();  // "Salva", a restore
  EXPECT_TRUE(swipeComesOnce(*first, kCode2, "VERDI GIUSEPPINA"));
  m->Suspend();
  EXPECT_FALSE(held(device));
  m->Start();  // resume
  EXPECT_TRUE(held(device));
  EXPECT_TRUE(swipeComesOnce(*first, kCode3, "BIANCHI LUCA"));

  first->Unplug();
  ASSERT_TRUE(PollUntil([&] { return !m->MagneticReaderStateOk(); }));
  EXPECT_FALSE(held(device));
  UnpluggablePty second;
  ASSERT_TRUE(second.ok());
  Plug("ttyUSB0", second);
  tick += TBRU53BadgeReader::ReopenIntervalMs;
  m->TimerCns();
  ASSERT_TRUE(m->MagneticReaderStateOk());
  EXPECT_TRUE(swipeComesOnce(second, kCode, "ROSSI MARIO"));
  const std::string secondDevice = fs::read_symlink(dev.path() / "ttyUSB0").string();
  m->Stop();  // quit
  EXPECT_FALSE(held(secondDevice));
}

TEST_F(MagneticReader, SwipeWhileSuspendedIsNeverSent) {
  UnpluggablePty pty;
  StartOn(pty);
  m->Suspend();
  pty.Write(Swipe(kCode, "ROSSI MARIO"));
  for (int i = 0; i < 5; ++i) m->TimerCns();
  m->Start();  // resume
  EXPECT_FALSE(PollUntilFor(500, [&] { return !cards.empty(); }));
  pty.Write(Swipe(kCode2, "VERDI GIUSEPPINA"));
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(Codes(), std::vector<std::string>{kCode2});
  EXPECT_EQ(Datagrams(1), std::vector<std::string>{kCode2});
  std::string extra;
  EXPECT_FALSE(udp.Receive(extra, 300)) << extra;
}

TEST_F(MagneticReader, UnpluggedReaderIsAnErrorUntilItIsBack) {
  LogWatch log;
  auto first = std::make_unique<UnpluggablePty>();
  StartOn(*first);
  EXPECT_EQ(Status(), kOk);
  EXPECT_TRUE(states.empty());
  first->Write(Swipe(kCode, "ROSSI MARIO"));
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 1; }));

  // Pulled out: the status text, the window's event and the state all say so, and stay so.
  first->Unplug();
  ASSERT_TRUE(PollUntil([&] { return !states.empty(); }));
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states[0].dispo, 0);
  EXPECT_FALSE(states[0].ok);
  EXPECT_EQ(states[0].desc.rfind("Lettore banda magnetica: ", 0), 0u) << states[0].desc;
  EXPECT_NE(states[0].desc.find("(ttyUSB0)"), std::string::npos) << states[0].desc;
  EXPECT_FALSE(m->MagneticReaderStateOk());
  EXPECT_EQ(Status(), kError);
  EXPECT_EQ(log.Count("MAGNETIC READER ERROR: "), 1);
  for (int i = 0; i < 20; ++i) m->TimerCns();
  tick += 5000;  // a try that finds nothing there
  m->TimerCns();
  EXPECT_EQ(Status(), kError);
  EXPECT_FALSE(states.back().ok);
  EXPECT_EQ(log.Count("MAGNETIC READER ERROR: "), 1);
  EXPECT_TRUE(errors.empty());  // no box for a reader pulled out

  // Plugged back (a new device under the same name): taken at the next try.
  UnpluggablePty second;
  ASSERT_TRUE(second.ok());
  Plug("ttyUSB0", second);
  first.reset();
  tick += 5000;
  m->TimerCns();
  EXPECT_TRUE(m->MagneticReaderStateOk());
  EXPECT_TRUE(states.back().ok);
  EXPECT_EQ(states.back().desc, "");
  EXPECT_EQ(Status(), kOk);
  second.Write(Swipe(kCode2, "VERDI GIUSEPPINA"));
  ASSERT_TRUE(PollUntil([&] { return cards.size() == 2; }));
  EXPECT_EQ(Codes(), (std::vector<std::string>{kCode, kCode2}));
}

TEST_F(MagneticReader, ChosenPortAbsentAtStartIsKeptAndTakenWhenPluggedIn) {
  UnpluggablePty other, reader;
  ASSERT_TRUE(other.ok() && reader.ok());
  Plug("ttyUSB1", other);  // another port is there; the chosen one is not
  m->Cfg.selectedcom = "ttyUSB0";
  m->Start();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "Lettore banda magnetica: file o cartella inesistente");
  EXPECT_EQ(m->Cfg.selectedcom, "ttyUSB0");
  EXPECT_EQ(m->BadgeReader().Com(), "ttyUSB0");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_FALSE(states[0].ok);
  EXPECT_EQ(states[0].desc, "Lettore banda magnetica: file o cartella inesistente (ttyUSB0)");
  EXPECT_EQ(Status(), kError);

  // A save now keeps the user's choice.
  m->SaveConfig();
  TTSCfg saved;
  TTSConfigStore(TTS_LinuxInterface::DataPath()).LoadConfig(saved);
  EXPECT_EQ(saved.selectedcom, "ttyUSB0");

  // Retried every five seconds, as an unplugged reader.
  other.Write(Swipe(kCode3, "BIANCHI LUCA"));
  Plug("ttyUSB0", reader);
  tick += 4999;
  m->TimerCns();
  EXPECT_FALSE(m->MagneticReaderStateOk());
  tick += 1;
  m->TimerCns();
  EXPECT_TRUE(m->MagneticReaderStateOk());
  EXPECT_TRUE(states.back().ok);
  EXPECT_EQ(Status(), kOk);
  reader.Write(Swipe(kCode, "ROSSI MARIO"));
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
  EXPECT_EQ(Codes(), std::vector<std::string>{kCode});  // never the other port's swipe
  EXPECT_EQ(errors.size(), 1u);
}

TEST_F(MagneticReader, NoChoiceYetTakesTheUsbPort) {
  UnpluggablePty uart, usb;
  ASSERT_TRUE(uart.ok() && usb.ok());
  Plug("ttyS0", uart);
  Plug("ttyUSB0", usb);
  m->Cfg.selectedcom = "";
  m->Start();
  EXPECT_TRUE(errors.empty());
  EXPECT_EQ(m->Cfg.selectedcom, "ttyUSB0");
  EXPECT_TRUE(m->MagneticReaderStateOk());
  usb.Write(Swipe(kCode, "ROSSI MARIO"));
  ASSERT_TRUE(PollUntil([&] { return !cards.empty(); }));
}

TEST_F(MagneticReader, SwitchedOffReaderClearsItsState) {
  m->Cfg.selectedcom = "ttyUSB0";  // absent
  m->Start();
  ASSERT_EQ(states.size(), 1u);
  m->Cfg.usebru = false;
  m->Start();
  ASSERT_EQ(states.size(), 2u);
  EXPECT_TRUE(states[1].ok);
  EXPECT_TRUE(m->MagneticReaderStateOk());
  EXPECT_EQ(Status(), "MAGNETIC: DISABLED\r\nSMARTCARD#1: DISABLED\r\nSMARTCARD#2: DISABLED");
}

}  // namespace
