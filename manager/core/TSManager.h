#pragma once
// The card manager: holds the configuration and the profiles, polls the badge reader and the
// smart-card readers every 200 ms (TimerCns), turns a read into a card record and sends it to
// every output switched on (UDP, TCP, HTTP, file, the window's event, keyboard emulation).
//
// Everything here runs on the main thread, except ClearCardData, which the HTTP server calls on
// a connection thread: it works from a snapshot of the HTTP template and options taken on the
// main thread, never from the live configuration.
#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "config/ProfileList.h"
#include "config/TSCfg.h"
#include "core/CardRecord.h"
#include "core/ChipFaultLog.h"
#include "os/TSOSInterface.h"
#include "outputs/SenderChannel.h"

class TBRU53BadgeReader;
class TCNSReader;
class TKeySender;
class TdmTSHttpServer;
class TTSManager;

// The one OS-interface object (a TTS_LinuxInterface), created when the program starts and never
// freed: sender threads may still use the log while the program ends. Tests may point it at a
// fake of their own and back.
extern TTS_OSInterface* OSInterface;

// Device numbers (`dispo`): 0 the badge reader, 1 smart-card reader 1, 2 smart-card reader 2.
// Events are raised on the main thread.
using TonCardReaded = std::function<void(TTSManager* Sender, const TCardRecord& values)>;
using TOnDispoState = std::function<void(TTSManager* Sender, int32_t dispo, bool isok, const std::string& statedesc)>;
using TOnDispoError = std::function<void(TTSManager* Sender, int32_t dispo, const std::string& errdesc)>;
using TOnSmartReaderChanged = std::function<void(TTSManager* Sender, const std::vector<std::string>& newreaderlist)>;
// What one poll of a smart-card reader found.
enum class TSmartCardPoll : int {
  SameCard = -1,  // the serial read equals the one remembered: the same card (reader 2 waits)
  Nothing = 0,    // skipped, no reader, no card, the card already read, no usable data, an error
  NewCard = 1,    // a new card: the reader's field lists hold its data
};

// Stands for the application's exception handler: an error the manager catches and hands on
// ("ERROR: " + message to the log, the message in a box; an EDontLogException only shown).
using TOnAppException = std::function<void(TTSManager* Sender, const std::exception& E)>;

class TTSManager {
 public:
  TTSManager();
  ~TTSManager();  // Stop, then frees the HTTP server (stopping it), the badge reader, the profiles
  TTSManager(const TTSManager&) = delete;
  TTSManager& operator=(const TTSManager&) = delete;

  // ---- lifecycle ----
  // (Re)starts the readers and the HTTP server from Cfg and clears the suspended state. Each of
  // the badge reader, smart-card readers 1 and 2 and the HTTP server starts whatever the others'
  // starts did. Their errors (a badge reader port that can't be opened) go to OnAppException
  // once all have started; then, when the HTTP port can't be bound, it throws
  // std::runtime_error, the port named in the message.
  void Start();
  // Closes the badge reader and frees both smart-card readers; the HTTP server keeps running.
  // Never throws (each step's error goes to OnAppException).
  void Stop();
  // Suspended state on, badge reader closed; TimerCns does nothing until Start.
  void Suspend();
  // One poll of all readers; a card found travels the whole road inside this call. Call every
  // 200 ms. The swipes made since the last poll (also while the caller was busy) are handed on
  // here one by one, each with the time it was made. Errors of the smart-card road leave it (to
  // the caller's handler).
  void TimerCns();
  // The PC/SC reader names present now (errors give an empty list).
  void LoadSmartCardReaders(std::vector<std::string>& aList);

  // ---- reader state ----
  // False exactly when Cfg.usebru and the port isn't open. Its changes (a lost or unplugged
  // reader, one that is back) raise OnDispoState with device 0 and the reader's error text.
  bool MagneticReaderStateOk() const;
  bool ChipCardReaderOk() const { return cnsreaderok[0]; }
  bool NFCCardReaderOk() const { return cnsreaderok[1]; }
  bool Suspended() const { return fSospeso; }
  // Records a smart-card reader's state (dispo 1 or 2); raises OnDispoState only on a change.
  void SetDispoState(int32_t dispo, bool isok, const std::string& statedesc);

  // ---- events ----
  TonCardReaded OnCardReaded;
  TOnDispoState OnDispoState;
  TOnDispoError OnDispoError;
  TOnSmartReaderChanged OnSmartReaderChanged;  // stored, never raised
  // Unset: "ERROR: " + message to the log (not for EDontLogException), then
  // OSInterface->MyShowMessage(message).
  TOnAppException OnAppException;

  // ---- configuration and templates (data folder: OSInterface->GetDataPath()) ----
  TTSCfg Cfg;
  TProfileList profiles;
  std::string stringtokeyb;  // keyboard template of the current profile, one line
  // The characters that template's source held and 8-bit text lacks (UTF-8, each once, as
  // CharsNotInAnsi gives them); stringtokeyb has '?' for them. While there is any, the keyboard
  // output types nothing. Set with stringtokeyb by getStringToKeyb and LoadProfilo.
  std::vector<std::string> keybunkept;

  // Defaults, "tesserasanitaria.cf1" and the four template files; false when there is no
  // configuration file. Sets the key sender's pause from Cfg.pausesec.
  bool LoadConfig();
  // Writes the configuration file and the four template files.
  void SaveConfig();
  // One-line forms of the templates: the lines joined with nothing between them.
  void getStringToUDP(const std::vector<std::string>& m);
  void getStringToTcp(const std::vector<std::string>& m);
  void getStringToFile(const std::vector<std::string>& m);
  void getStringToHttp(const std::vector<std::string>& m);
  // `unkept`: the characters the lines' source held that 8-bit text lacks (keybunkept).
  void getStringToKeyb(const std::vector<std::string>& m, std::vector<std::string> unkept = {});
  const std::string& StringToUDP() const { return stringtoudp; }
  const std::string& StringToTcp() const { return stringtotcp; }
  const std::string& StringToFile() const { return stringtofile; }
  const std::string& StringToHttp() const { return stringtohttp; }

  // ---- profiles ----
  void LoadProfiles();
  void SaveProfiles();
  // The profile's keyboard template into `data` (kept when the profile has no file), and
  // stringtokeyb from it; keybunkept from the file, or `unkept` (that of `data`) without one.
  void LoadProfilo(const std::string& pfname, std::vector<std::string>& data, std::vector<std::string> unkept = {});
  void SaveProfileData(const std::string& pfname, const std::vector<std::string>& data);
  void DeleteProfileData(const std::string& pfname);
  void RenameProfileData(const std::string& oldname, const std::string& newname);
  // `ashortcut`: the shortcut code, or -1 to keep the profile's code.
  void SaveProfile(const std::string& pfname, int32_t ashortcut, const std::vector<std::string>& data);
  void CheckForceProfile() {}  // does nothing

  // ---- backup and restore ----
  // True once a "Salva" has written the configuration file: only then is there a backup to make.
  bool HasSavedConfig() const;
  // Without a saved configuration throws EDontLogException (kNoSavedSettings), writing nothing.
  void BackupConfig(const std::string& aFilename);
  // A file that can't be put in place is shown through OSInterface->MyShowMessage.
  void RestoreConfig(const std::string& aFileName);

  // ---- template language over this manager's options ----
  std::string ExpandTemplate(const TCardRecord& r, std::string_view templ) const;
  std::string KBTSValue(const TCardRecord& r, std::string_view name) const;
  std::string GetNumTessera(const TCardRecord& r) const;
  std::string ConvertDataTokens(std::string_view text) const;
  // Types the current profile's keyboard template over the record through the key sender; with
  // keybunkept, nothing, and one log line.
  void SendKeyboard(const TCardRecord& r);
  // The key sender of the keyboard output; unset, the desktop's own (X11) is made at the first
  // card typed. Tests set a recorder.
  void SetKeySender(std::shared_ptr<TKeySender> sender) { fKeySender = std::move(sender); }
  TKeySender* KeySender() const { return fKeySender.get(); }
  // How the keyboard output waits at "{WAIT" + digit + "}" (seconds); tests record instead.
  std::function<void(int seconds)> SleepSeconds;
  // The console bell (a read's sound, a fiscal code that does not decode); tests count instead.
  std::function<void()> BeepProc;

  // ---- card road and dispatch ----
  // The badge reader's card handler: minimum time (from the swipe's own time, Sender's
  // SwipeTick; now when there is none), record from the tracks, fiscal code, dispatch. The reader
  // hands on only cards whose fiscal code decodes and has the right check character
  // (MagneticCardAccepted); the others are failed reads.
  void OnMagneticCard(TBRU53BadgeReader* Sender, const std::string& Card);
  // Whether the badge reader hands `Card` on as a card: it must carry a well-formed fiscal code of
  // 16 characters with the right check character, whose birth date decodes.
  static bool MagneticCardAccepted(const std::string& Card);
  // Sends the record to every output switched on, in the order UDP, TCP, HTTP, file, window,
  // keyboard. Adds "DATAORALETTURA". `readTick` (TickCountMs) is when the card was read, which
  // the minimum time between reads counts from; now when left out.
  void DispatchCard(TCardRecord& r);
  void DispatchCard(TCardRecord& r, uint64_t readTick);
  // The HTTP card text: the HTTP template expanded over `r` (nullptr: an empty record). When the
  // template can't be expanded the card text is emptied and the error thrown on.
  void MakeHttpData(const TCardRecord* r);
  // "/CLEAR" (any thread): the HTTP template, as last taken on the main thread, over an empty
  // record; an error as in MakeHttpData.
  void ClearCardData(TdmTSHttpServer* Sender);
  // Takes the snapshot of the HTTP template and options that ClearCardData uses. Start,
  // LoadConfig, getStringToHttp and every dispatch take it; call it after changing
  // Cfg.klowercase outside those.
  void UpdateHttpSnapshot();

  // ---- smart-card road (filled in beside this file) ----
  // One poll of reader `index` (0 or 1). Logs its errors; none leaves it.
  TSmartCardPoll PollSmartCard(int index);
  // Builds the record from the reader's field lists and dispatches it.
  void ReadSmartCardData(TCNSReader& reader);

  // ---- parts, for the window and tests ----
  TBRU53BadgeReader& BadgeReader() { return *BRU531; }
  TdmTSHttpServer& HttpServer() { return *fHttp; }
  TCNSReader* CNSReaderAt(int index) const { return CNSReader[index].get(); }
  uint64_t LastTimeRead() const { return fLastTimeRead; }

 private:
  struct THttpSnapshot {
    std::string stringtohttp;
    bool klowercase = false;
  };

  void StartMagneticReader();
  void StopMagneticReader();
  void CreateSmartCardReader1();
  void CreateSmartCardReader2();
  void FreeSmartCardReader1();
  void FreeSmartCardReader2();
  // Polls the badge reader: whether it gave a card. Its errors become log lines.
  bool PollMagneticReader();
  void DoDispoError(int32_t dispo, const std::string& errdesc);
  void OnMagneticReadError(TBRU53BadgeReader* Sender);
  void UpdateReaderStatus();
  // Raises OnDispoState (device 0) and rebuilds the status text when the badge reader's state
  // or its error changed since the last call: a reader that is lost, unplugged at start or back.
  void CheckMagneticReaderState();
  void HandleAppException(const std::exception& E);
  void HandleAppException(std::exception_ptr E);
  // Whether a read made at `readTick` falls inside the minimum time of the last dispatched card.
  bool InsideMinimumTime(uint64_t readTick) const;
  void SendUdp(const TCardRecord& r);
  void SendTcp(const TCardRecord& r);
  void SaveFile(const TCardRecord& r);
  std::shared_ptr<const THttpSnapshot> HttpSnapshot() const;
  void StoreHttpCard(const THttpSnapshot& snap, const TCardRecord* r);
  std::string DataPath() const;

  std::string stringtoudp;
  std::string stringtotcp;
  std::string stringtofile;
  std::string stringtohttp;
  std::array<std::unique_ptr<TCNSReader>, 2> CNSReader;
  std::array<std::string, 2> lastCnsSerial;
  TChipFaultLog chipFaults;  // lasting faults of the two readers' polls, logged once
  std::array<bool, 2> cnsreaderok{false, false};
  std::unique_ptr<TBRU53BadgeReader> BRU531;
  bool inTimerCns = false;
  bool fSospeso = false;
  uint64_t fLastTimeRead = 0;
  bool fMagneticOk = true;     // the badge reader's state as last reported
  std::string fMagneticError;  // and its error text then
  std::unique_ptr<TdmTSHttpServer> fHttp;
  std::shared_ptr<TKeySender> fKeySender;
  // One ordered queue per network and file output: each hands the cards on in the order they were
  // read, and a slow peer holds up only its own output.
  TSenderChannel fUdpSender;
  TSenderChannel fTcpSender;
  TSenderChannel fFileSender;

  mutable std::mutex fSnapshotLock;
  std::shared_ptr<const THttpSnapshot> fHttpSnapshot;
};
