#include "core/TSManager.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "badge/BRU53BadgeReader.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "core/Clock.h"
#include "core/Exceptions.h"
#include "core/Guard.h"
#include "fiscal/UCodFisc.h"
#include "keyboard/KeySender.h"
#include "keyboard/SendKeys.h"
#include "log/UTSLog.h"
#include "outputs/SenderThreads.h"
#include "outputs/TSFileSave.h"
#include "outputs/TSHttpServer.h"
#include "pcsc/CNSReader.h"
#include "platform/DesktopBackend.h"
#include "template/OutputTokens.h"
#include "template/TemplateExpander.h"

namespace fs = std::filesystem;

TTS_OSInterface* OSInterface = new TTS_LinuxInterface;

namespace {

// Resets a flag when the scope ends, also through an error.
struct TFlagGuard {
  bool& flag;
  explicit TFlagGuard(bool& f) : flag(f) { flag = true; }
  ~TFlagGuard() { flag = false; }
};

}  // namespace

// ---------------------------------------------------------------- lifecycle

TTSManager::TTSManager()
    : SleepSeconds(::SleepSeconds),
      BeepProc(::Beep),
      BRU531(std::make_unique<TBRU53BadgeReader>()),
      fHttp(std::make_unique<TdmTSHttpServer>()),
      fHttpSnapshot(std::make_shared<THttpSnapshot>()) {
  fHttp->SetOnCommandClear([this](TdmTSHttpServer* Sender) { ClearCardData(Sender); });
}

TTSManager::~TTSManager() {
  Stop();
  // The connection threads call back into this object: end them before anything goes.
  fHttp->Stop();
  fHttp->SetOnCommandClear(nullptr);
  profiles.Clear();
  BRU531.reset();
  fHttp.reset();
}

void TTSManager::Start() {
  cnsreaderok = {true, true};
  fSospeso = false;

  // Each reader and the HTTP server start whatever the others' starts did, and their errors are
  // reported only once all have started: the handler may hold a box open, and meanwhile the
  // others must already read and answer.
  std::vector<std::exception_ptr> failed;
  auto step = [&failed](auto&& fn) {
    try {
      fn();
    } catch (...) {
      failed.push_back(std::current_exception());
    }
  };

  step([this] {
    if (Cfg.usebru) StartMagneticReader();
    else StopMagneticReader();
  });
  step([this] { CheckMagneticReaderState(); });

  step([this] {
    if (Cfg.usesmartcard) CreateSmartCardReader1();
    else FreeSmartCardReader1();
  });
  step([this] {
    if (Cfg.usesmartcard && !Cfg.selectedreaderNFC.empty()) CreateSmartCardReader2();
    else FreeSmartCardReader2();
  });

  // SetPort keeps the listening socket, so that no connection is refused while the server
  // restarts; any failure before the server is up again stops it and lets the port go, rather
  // than leave connections waiting in the queue of a socket nothing accepts from.
  std::exception_ptr httpError;
  try {
    UpdateHttpSnapshot();
    if (Cfg.httpServer) {
      fHttp->SetPort(Cfg.httpport);
      // A template that can't be expanded leaves the text empty and is reported like a reader's
      // error: the server still starts, for "/STATUS" and for the next card.
      if (fHttp->GetDataCard().empty()) step([this] { MakeHttpData(nullptr); });
      UpdateReaderStatus();
      fHttp->Start();
    } else {
      fHttp->Stop();
    }
  } catch (...) {
    httpError = std::current_exception();
    fHttp->Stop();
  }

  for (const std::exception_ptr& e : failed) HandleAppException(e);
  if (httpError) std::rethrow_exception(httpError);
}

void TTSManager::Stop() {
  auto toHandler = [this](const std::exception& e) { HandleAppException(e); };
  RunGuarded([this] { StopMagneticReader(); }, toHandler);
  RunGuarded([this] { FreeSmartCardReader1(); }, toHandler);
  RunGuarded([this] { FreeSmartCardReader2(); }, toHandler);
}

void TTSManager::Suspend() {
  fSospeso = true;
  StopMagneticReader();
}

bool TTSManager::PollMagneticReader() {
  bool result = false;
  try {
    result = BRU531->TimerProc();
  } catch (const std::exception& e) {
    LogMessage(std::string("MAGNETIC READER ERROR: ") + e.what());
    result = false;
  }
  CheckMagneticReaderState();
  return result;
}

void TTSManager::TimerCns() {
  if (fSospeso || inTimerCns) return;
  TFlagGuard busy(inTimerCns);

  const bool result = PollMagneticReader();

  if (!result && Cfg.usesmartcard) {
    const TSmartCardPoll r = PollSmartCard(0);
    if (r == TSmartCardPoll::NewCard) {
      if (CNSReader[0]) ReadSmartCardData(*CNSReader[0]);
    } else if (r == TSmartCardPoll::Nothing) {
      if (PollSmartCard(1) == TSmartCardPoll::NewCard && CNSReader[1]) ReadSmartCardData(*CNSReader[1]);
    }
  }
}

void TTSManager::LoadSmartCardReaders(std::vector<std::string>& aList) {
  TCNSReader reader(0);
  try {
    reader.Open();
  } catch (const std::exception&) {
    // Without PC/SC or readers the list simply stays empty.
  }
  aList = reader.ReaderList();
  reader.Close();
}

void TTSManager::StartMagneticReader() {
  StopMagneticReader();
  BRU531->OnReadedBadge = [this](TBRU53BadgeReader* Sender, const std::string& Card) { OnMagneticCard(Sender, Card); };
  BRU531->OnFailReadBadge = [this](TBRU53BadgeReader* Sender) { OnMagneticReadError(Sender); };
  BRU531->SetTrack(4);
  BRU531->SetAcceptCard(MagneticCardAccepted);
  // The first port only when none was ever chosen. A chosen port that is not there now (the
  // reader unplugged) stays the choice: the reader shows as not connected and takes the port
  // as soon as it is back, and a later save keeps the user's choice.
  if (Cfg.selectedcom.empty()) Cfg.selectedcom = FirstSerialPort(BRU531->DevDir());
  BRU531->SetCom(Cfg.selectedcom);
  BRU531->SetActive(true);
}

void TTSManager::StopMagneticReader() { BRU531->SetActive(false); }

void TTSManager::CreateSmartCardReader1() {
  FreeSmartCardReader1();
  CNSReader[0] = std::make_unique<TCNSReader>(1);
  CNSReader[0]->SetSelectedReader(Cfg.selectedreader);
}

void TTSManager::CreateSmartCardReader2() {
  FreeSmartCardReader2();
  CNSReader[1] = std::make_unique<TCNSReader>(2);
  CNSReader[1]->SetSelectedReader(Cfg.selectedreaderNFC);
}

void TTSManager::FreeSmartCardReader1() {
  CNSReader[0].reset();
  chipFaults.Forget(0);
}
void TTSManager::FreeSmartCardReader2() {
  CNSReader[1].reset();
  chipFaults.Forget(1);
}

// ---------------------------------------------------------------- reader state

bool TTSManager::MagneticReaderStateOk() const { return !(Cfg.usebru && BRU531->Status() != sdAttivo); }

void TTSManager::SetDispoState(int32_t dispo, bool isok, const std::string& statedesc) {
  if (dispo != 1 && dispo != 2) return;
  bool& state = cnsreaderok[dispo - 1];
  if (state == isok) return;
  state = isok;
  if (OnDispoState) OnDispoState(this, dispo, isok, statedesc);
  UpdateReaderStatus();
}

void TTSManager::CheckMagneticReaderState() {
  bool ok = MagneticReaderStateOk();
  std::string desc;
  if (!ok) {
    desc = BRU531->PortError();
    if (desc.empty()) desc = "Lettore banda magnetica non collegato";
    if (!BRU531->Com().empty()) desc += " (" + BRU531->Com() + ")";
  }
  if (ok == fMagneticOk && desc == fMagneticError) return;
  fMagneticOk = ok;
  fMagneticError = desc;
  if (OnDispoState) OnDispoState(this, 0, ok, desc);
  UpdateReaderStatus();
}

void TTSManager::DoDispoError(int32_t dispo, const std::string& errdesc) {
  if (OnDispoError) OnDispoError(this, dispo, errdesc);
}

void TTSManager::OnMagneticReadError(TBRU53BadgeReader*) { DoDispoError(0, "errore in lettura"); }

void TTSManager::UpdateReaderStatus() {
  if (!fHttp) return;
  auto state = [](bool used, bool ok) -> std::string {
    if (!used) return "DISABLED";
    return ok ? "OK" : "ERROR";
  };
  std::string text = "MAGNETIC: " + state(Cfg.usebru, BRU531->Status() == sdAttivo) + "\r\n" +
                     "SMARTCARD#1: " + state(Cfg.usesmartcard, cnsreaderok[0]) + "\r\n" +
                     "SMARTCARD#2: " + state(Cfg.usesmartcard, cnsreaderok[1]);
  fHttp->SetStatusReaders(text);
}

void TTSManager::HandleAppException(std::exception_ptr E) {
  try {
    std::rethrow_exception(E);
  } catch (const std::exception& e) {
    HandleAppException(e);
  } catch (...) {
    HandleAppException(std::runtime_error("errore sconosciuto"));
  }
}

void TTSManager::HandleAppException(const std::exception& E) {
  if (OnAppException) {
    OnAppException(this, E);
    return;
  }
  if (!dynamic_cast<const EDontLogException*>(&E)) LogMessage(std::string("ERROR: ") + E.what());
  if (OSInterface) OSInterface->MyShowMessage(E.what());
}

// ---------------------------------------------------------------- configuration

std::string TTSManager::DataPath() const { return OSInterface->GetDataPath(); }

bool TTSManager::LoadConfig() {
  TTSConfigStore store(DataPath());
  bool found = store.LoadConfig(Cfg, [](int32_t ms) { KeyDelay.store(ms); });
  UpdateHttpSnapshot();
  return found;
}

void TTSManager::SaveConfig() { TTSConfigStore(DataPath()).SaveConfig(Cfg); }

void TTSManager::getStringToUDP(const std::vector<std::string>& m) { stringtoudp = JoinTemplateLines(m); }
void TTSManager::getStringToTcp(const std::vector<std::string>& m) { stringtotcp = JoinTemplateLines(m); }
void TTSManager::getStringToFile(const std::vector<std::string>& m) { stringtofile = JoinTemplateLines(m); }
void TTSManager::getStringToHttp(const std::vector<std::string>& m) {
  stringtohttp = JoinTemplateLines(m);
  UpdateHttpSnapshot();
}
void TTSManager::getStringToKeyb(const std::vector<std::string>& m, std::vector<std::string> unkept) {
  stringtokeyb = JoinTemplateLines(m);
  keybunkept = std::move(unkept);
}

void TTSManager::LoadProfiles() { TTSConfigStore(DataPath()).LoadProfiles(profiles); }
void TTSManager::SaveProfiles() { TTSConfigStore(DataPath()).SaveProfiles(profiles); }
void TTSManager::LoadProfilo(const std::string& pfname, std::vector<std::string>& data,
                             std::vector<std::string> unkept) {
  TTSConfigStore(DataPath()).LoadProfilo(profiles, pfname, data, stringtokeyb, &unkept);
  keybunkept = std::move(unkept);
}
void TTSManager::SaveProfileData(const std::string& pfname, const std::vector<std::string>& data) {
  TTSConfigStore(DataPath()).SaveProfileData(profiles, pfname, data);
}
void TTSManager::DeleteProfileData(const std::string& pfname) { TTSConfigStore(DataPath()).DeleteProfileData(pfname); }
void TTSManager::RenameProfileData(const std::string& oldname, const std::string& newname) {
  TTSConfigStore(DataPath()).RenameProfileData(oldname, newname);
}
void TTSManager::SaveProfile(const std::string& pfname, int32_t ashortcut, const std::vector<std::string>& data) {
  TTSConfigStore(DataPath()).SaveProfile(profiles, pfname, ashortcut, data);
}

bool TTSManager::HasSavedConfig() const { return TTSConfigStore(DataPath()).HasSavedConfig(); }
void TTSManager::BackupConfig(const std::string& aFilename) {
  TTSConfigStore(DataPath()).BackupConfig(profiles, aFilename);
}
void TTSManager::RestoreConfig(const std::string& aFileName) {
  TTSConfigStore(DataPath()).RestoreConfig(aFileName, [](const std::string& msg) {
    if (OSInterface) OSInterface->MyShowMessage(msg);
  });
}

// ---------------------------------------------------------------- template language

std::string TTSManager::ExpandTemplate(const TCardRecord& r, std::string_view templ) const {
  return ::ExpandTemplate(r, templ, Cfg.klowercase);
}
std::string TTSManager::KBTSValue(const TCardRecord& r, std::string_view name) const {
  return ::KBTSValue(r, name, Cfg.klowercase);
}
std::string TTSManager::GetNumTessera(const TCardRecord& r) const { return ::GetNumTessera(r); }
std::string TTSManager::ConvertDataTokens(std::string_view text) const { return ::ConvertDataTokens(text); }

void TTSManager::SendKeyboard(const TCardRecord& r) {
  // Typed, the card would have '?' where those characters stand.
  if (!keybunkept.empty()) {
    LogMessage("Emulazione tastiera non eseguita: il modello contiene caratteri che il programma non gestisce (" +
               CodePointList(keybunkept) + Utf8ToAnsi("), che sarebbero digitati come \"?\": nulla è stato digitato"));
    return;
  }
  if (!fKeySender) fKeySender = CreateKeySender(*OSInterface);
  ::SendKeyboard(r, stringtokeyb, Cfg, *fKeySender, SleepSeconds ? SleepSeconds : ::SleepSeconds);
}

// ---------------------------------------------------------------- magnetic card road

bool TTSManager::InsideMinimumTime(uint64_t readTick) const {
  if (!Cfg.usetimerinterread || fLastTimeRead == 0) return false;
  // A swipe that waited in the reader may have been made before the card dispatched last (a chip
  // card read meanwhile): the two reads are as far apart either way.
  const uint64_t apart = readTick >= fLastTimeRead ? readTick - fLastTimeRead : fLastTimeRead - readTick;
  return apart <= Cfg.timeinterread;
}

namespace {

// What a card string (Track 4: track 1, TrackSeparator, track 2) carries.
struct TMagneticFields {
  std::string code;      // the fiscal code, trimmed
  std::string fullName;  // surname and first name, from track 1
  std::string number;    // the card number: a track 2 of 20 characters
};

TMagneticFields MagneticFields(const std::string& Card) {
  TMagneticFields f;
  std::vector<std::string> tracks;
  std::string code;
  SplitAnsi(Card, tracks, TrackSeparator);
  if (tracks.size() >= 2) {
    const std::string& t1 = tracks[0];
    const std::string& t2 = tracks[1];
    if (!t1.empty()) {
      code = t1.substr(0, 16);
      if (t1.size() > 16) f.fullName = t1.substr(16);
      if (t2.size() == 20) f.number = t2;
    } else if (t2.size() == 32) {
      code = TrackToFiscalCode(t2);
    } else if (t2.size() == 20) {
      f.number = t2;
    }
  } else if (!Card.empty()) {
    code = Card.substr(0, 16);
    if (Card.size() > 16) f.fullName = Card.substr(16);
  }
  f.code = AnsiTrim(code);
  return f;
}

// The swipe's card number and fiscal code in `rec`, and what the code decodes to; false when it
// does not decode.
bool FillFromSwipe(const TMagneticFields& f, TCardRecord& rec) {
  if (!f.number.empty()) rec.SetValue("NUMTESSERA", f.number);
  rec.SetValue("CODIFSCALE", f.code);
  return FillFromFiscalCode(f.fullName, rec, true) == 0;
}

}  // namespace

bool TTSManager::MagneticCardAccepted(const std::string& Card) {
  // Only what the road would send: a swipe that gives no decodable code (garbled bytes, a track 2
  // alone, another kind of card) is a failed read like any other, so noise on the line costs one
  // "errore in lettura" a burst instead of a beep for every piece of it.
  const TMagneticFields f = MagneticFields(Card);
  TCardRecord scratch;
  return f.code.size() == 16 && FiscalCodeCheckOk(f.code) && FillFromSwipe(f, scratch);
}

void TTSManager::OnMagneticCard(TBRU53BadgeReader* Sender, const std::string& Card) {
  uint64_t readTick = Sender ? Sender->SwipeTick() : 0;
  if (readTick == 0) readTick = TickCountMs();
  if (InsideMinimumTime(readTick)) return;

  TCardRecord rec;
  if (!FillFromSwipe(MagneticFields(Card), rec)) {
    if (BeepProc) BeepProc();
    return;
  }
  DispatchCard(rec, readTick);
}

// ---------------------------------------------------------------- dispatch

void TTSManager::DispatchCard(TCardRecord& r) { DispatchCard(r, TickCountMs()); }

void TTSManager::DispatchCard(TCardRecord& r, uint64_t readTick) {
  if (Cfg.soundlettura && BeepProc) {
    BeepProc();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    BeepProc();
  }
  fLastTimeRead = readTick == 0 ? 1 : readTick;
  r.SetValue("DATAORALETTURA", FormatDateTime("dd/mm/yyyy hh:nn:ss", Now()));

  // Each output under its own guard: one failing output does not keep the card from the others.
  auto toHandler = [this](const std::exception& e) { HandleAppException(e); };
  if (Cfg.sendudp) RunGuarded([&] { SendUdp(r); }, toHandler);
  if (Cfg.sendtcp) RunGuarded([&] { SendTcp(r); }, toHandler);
  if (Cfg.httpServer) RunGuarded([&] { MakeHttpData(&r); }, toHandler);
  if (Cfg.savefile) RunGuarded([&] { SaveFile(r); }, toHandler);

  if (OnCardReaded) OnCardReaded(this, r);

  if (Cfg.sendemutas) {
    if (OSInterface && OSInterface->AmIFocused()) {
      OSInterface->MyShowMessage(
          Utf8ToAnsi("L'invio in emulazione tastiera non viene eseguito se è in primo piano il programma Korvane3"));
    } else {
      SendKeyboard(r);
    }
  }
}

void TTSManager::SendUdp(const TCardRecord& r) {
  std::string text = ConvertDataTokens(ExpandTemplate(r, AnsiTrim(stringtoudp)));
  std::string address = AnsiTrim(Cfg.udpip);
  if (Cfg.udpport != 0 && !address.empty() && address != "0.0.0.0")
    fUdpSender.Post(std::make_unique<TThreadTSUDPClient>(address, Cfg.udpport, text, 0));
}

void TTSManager::SendTcp(const TCardRecord& r) {
  std::string text = ConvertDataTokens(ExpandTemplate(r, AnsiTrim(stringtotcp)));
  std::string address = AnsiTrim(Cfg.tcpip);
  if (Cfg.tcpport != 0 && !address.empty() && address != "0.0.0.0")
    fTcpSender.Post(std::make_unique<TThreadTSTcpClient>(address, Cfg.tcpport, text, 0));
}

void TTSManager::SaveFile(const TCardRecord& r) {
  std::string data = ConvertDataTokens(ExpandTemplate(r, AnsiTrim(stringtofile)));
  std::string folder = AnsiTrim(Cfg.filefolder);
  std::string name = AnsiTrim(Cfg.filename);
  if (name.empty() || folder.empty()) return;
  name = ConvertDataTokens(ExpandTemplate(r, name));
  for (char& c : name)
    if (c == ':' || c == '\\') c = '_';
  // The name comes from the card: the writer keeps it inside the output folder.
  fFileSender.Post(
      std::make_unique<TThreadTSFileSaveClient>(AnsiToUtf8(folder), AnsiToUtf8(name), data, Cfg.appendtofile, 0));
}

void TTSManager::UpdateHttpSnapshot() {
  auto snap = std::make_shared<THttpSnapshot>();
  snap->stringtohttp = stringtohttp;
  snap->klowercase = Cfg.klowercase;
  std::lock_guard lock(fSnapshotLock);
  fHttpSnapshot = std::move(snap);
}

std::shared_ptr<const TTSManager::THttpSnapshot> TTSManager::HttpSnapshot() const {
  std::lock_guard lock(fSnapshotLock);
  return fHttpSnapshot;
}

void TTSManager::StoreHttpCard(const THttpSnapshot& snap, const TCardRecord* r) {
  std::string text;
  try {
    const TCardRecord empty;
    text = ::ConvertDataTokens(::ExpandTemplate(r ? *r : empty, AnsiTrim(snap.stringtohttp), snap.klowercase));
  } catch (...) {
    // What the server holds is an earlier card's text: a page reading it now would file this
    // patient under that one. Nothing is served until a text can be made again.
    fHttp->SetDataCard(std::string());
    throw;
  }
  fHttp->SetDataCard(text);
}

void TTSManager::MakeHttpData(const TCardRecord* r) {
  UpdateHttpSnapshot();
  StoreHttpCard(*HttpSnapshot(), r);
}

void TTSManager::ClearCardData(TdmTSHttpServer*) {
  std::shared_ptr<const THttpSnapshot> snap = HttpSnapshot();
  StoreHttpCard(*snap, nullptr);
}
