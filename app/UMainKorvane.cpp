// The management window: creation, start and end, timers, the reading service, tray, event log,
// profiles and hot keys, card display. The layout, the settings and the template editors live in
// the other UMainKorvane*.cpp files.
#include "UMainKorvane.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QTextCursor>
#include <QTimer>
#include <QWindow>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <thread>

#include "AppDialogs.h"
#include "AppText.h"
#include "KorvaneApplication.h"
#include "ProgramIcon.h"
#include "SettingsBindings.h"
#include "UMainKorvaneUi.h"
#include "WindowPlacement.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "core/Exceptions.h"
#include "core/TSManager.h"
#include "dialogs/UShortCut.h"
#include "fiscal/UCodFisc.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeyTables.h"
#include "keyboard/SendKeys.h"
#include "log/UTSLog.h"
#include "os/TSOSInterface.h"
#include "platform/DesktopBackend.h"
#include "tabs/CardTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/LogTab.h"
#include "tabs/OptionsTab.h"

using mainwin::EditorLines;
using mainwin::FindEntry;
using mainwin::MakeIcon;
using mainwin::RefuseUnkeptCharacters;
using mainwin::SetEntries;

TFrmMainKorvane* FrmMainKorvane = nullptr;

namespace {

namespace fs = std::filesystem;

// Marks a start as running for as long as it lives.
class TStartingScope {
 public:
  explicit TStartingScope(int& count) : count_(count) { ++count_; }
  ~TStartingScope() { --count_; }
  TStartingScope(const TStartingScope&) = delete;
  TStartingScope& operator=(const TStartingScope&) = delete;

 private:
  int& count_;
};

// A profile's shortcut as the log spells it: "Ctrl+A", "Ctrl+Alt+A".
std::string HotKeyText(uint32_t code) {
  std::string text;
  if (code & kShortCutCtrl) text += "Ctrl+";
  if (code & kShortCutAlt) text += "Alt+";
  if (code & kShortCutShift) text += "Maiusc+";
  const char key = static_cast<char>(code & 0xFF);
  if (key >= ' ' && key <= '~') text += key;
  else text += "#" + std::to_string(code & 0xFF);
  return text;
}

}  // namespace

TAppPaths ComputeAppPaths(const std::string& exeDir) {
  std::string x = exeDir;
  if (x.empty() || x.back() != '/') x += '/';
  const std::string bundle = "Korvane3.app";
  TAppPaths p;
  size_t pos = x.find(bundle);
  if (pos != std::string::npos) {
    // A second occurrence at or after the first's position + 2 (counted from 1) wins.
    size_t again = x.find(bundle, pos + 1);
    if (again != std::string::npos) pos = again;
    p.apppath = x.substr(0, pos);
    std::string root = p.apppath + bundle + "/Contents/Resources/";
    p.respath = root + "data/";
    p.imgpath = root + "img/";
    p.helppath = root + "help/";
  } else {
    p.apppath = x;
    p.respath = x + "Contents/Resources/data/";
    p.imgpath = x + "Contents/Resources/img/";
    p.helppath = x + "Contents/Resources/help/";
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Creation

TFrmMainKorvane::TFrmMainKorvane(const std::string& exeDir, std::shared_ptr<TKeySender> keySender,
                                 std::unique_ptr<TGlobalHotkeys> hotkeys, QWidget* parent)
    : QMainWindow(parent),
      fHotkeys(std::move(hotkeys)),
      fKeySender(std::move(keySender)),
      paths_(ComputeAppPaths(exeDir)) {
  FrmMainKorvane = this;
  BuildForm();
  ShowFirstRunValues(*this);
  TakeSettingsBaseline();  // the first-run values count as loaded until the first load
  ConnectTemplateEditors();
  ConnectProfileCommands();
  FormCreate();
}

TFrmMainKorvane::~TFrmMainKorvane() {
  FormDestroy();
  if (FrmMainKorvane == this) FrmMainKorvane = nullptr;
}

// Timers, all off until the start switches them on.
void TFrmMainKorvane::CreateTimers() {
  auto makeTimer = [this](const char* name, int ms, bool once) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(ms);
    t->setSingleShot(once);
    return t;
  };
  logTimer = makeTimer("logTimer", 1000, false);
  cardTimer = makeTimer("cardTimer", 200, false);
  firstStartTimer = makeTimer("firstStartTimer", 1000, true);
  hideTimer = makeTimer("hideTimer", 1000, true);
  terminateTimer = makeTimer("terminateTimer", 1000, true);
  trayTimer = makeTimer("trayTimer", 1000, false);
  connect(logTimer, &QTimer::timeout, this, [this] { Guarded([this] { refreshLog(); }); });
  connect(cardTimer, &QTimer::timeout, this, [this] { Guarded([this] { pollCards(); }); });
  connect(firstStartTimer, &QTimer::timeout, this, [this] { Guarded([this] { firstStart(); }); });
  connect(hideTimer, &QTimer::timeout, this, [this] { Guarded([this] { hideAfterStart(); }); });
  connect(terminateTimer, &QTimer::timeout, this, [this] { Guarded([this] { finishTerminate(); }); });
  connect(trayTimer, &QTimer::timeout, this, [this] { Guarded([this] { WatchTray(); }); });
}

// The tray where the desktop has one; otherwise the same menu in the window's menu bar. The tray
// is watched for the whole run: it may come up after us (early in a login), and its panel may
// quit or crash.
void TFrmMainKorvane::OnMenuCommand(QAction* item, std::function<void()> command) {
  connect(item, &QAction::triggered, this, [this, item, command] {
    // Qt has already flipped a check mark; the command sets it itself.
    if (item->isCheckable()) item->setChecked(!item->isChecked());
    if (RaiseOpenDialog()) return;
    Guarded([&command] { command(); });
  });
}

namespace {

// Clicks on the tray icon that Qt would get wrong. Its menu open: the menu opens where the icon
// was clicked, so Qt would hand the next click on the icon to the item under the pointer (which
// runs on the release) or to the icon again; the click only closes the menu. A modal dialog of
// ours open: Qt holds back every click on the icon, while the clerk, whose dialog went under
// another window, clicks the icon to get it back.
class TTrayClickFilter : public QAbstractNativeEventFilter {
 public:
  // `tray` is the window's own field: the icon comes and goes with the tray.
  explicit TTrayClickFilter(QSystemTrayIcon* const& tray) : tray_(tray) {}
  bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
    TButtonPress press;
    if (type != "xcb_generic_event_t" || !tray_ || !ButtonPressAt(message, press)) return false;
    // Every copy of the press that closed the menu goes no further: Qt would hand the one it
    // takes to the menu it has just hidden.
    if (closingPress_ && *closingPress_ == press.time) return true;
    const qreal scale = qApp->devicePixelRatio();
    if (!tray_->geometry().contains(QPoint(qRound(press.x / scale), qRound(press.y / scale)))) return false;
    if (QMenu* menu = tray_->contextMenu(); menu && menu->isVisible()) {
      closingPress_ = press.time;
      menu->hide();
      return true;
    }
    if (QApplication::activeModalWidget()) QTimer::singleShot(0, qApp, [] { Guarded([] { RaiseOpenDialog(); }); });
    return false;  // Qt drops it as before
  }

 private:
  QSystemTrayIcon* const& tray_;
  std::optional<unsigned long> closingPress_;  // the time of the press that last closed the menu
};

}  // namespace

void TFrmMainKorvane::SetupTray() {
  menuBar()->addMenu(mainMenu);
  menuBar()->setVisible(true);
  trayClicks_ = std::make_unique<TTrayClickFilter>(trayIcon_);
  qApp->installNativeEventFilter(trayClicks_.get());
  WatchTray();
  trayTimer->start();
}

void TFrmMainKorvane::WatchTray() {
  const bool available = QSystemTrayIcon::isSystemTrayAvailable();
  if (!trayIcon_ && available) {
    trayIcon_ = new QSystemTrayIcon(ProgramIcon(), this);
    trayIcon_->setObjectName("TrayIcon");
    trayIcon_->setToolTip("Korvane3");
    trayIcon_->setContextMenu(mainMenu);
    connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
      // A dialog of ours open: any click on the icon brings it back to the front.
      if (RaiseOpenDialog()) return;
      if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) Guarded([this] { openWindow(); });
    });
    trayIcon_->show();
    menuBar()->setVisible(false);
  } else if (trayIcon_ && !available) {
    // The tray went away: the menu moves into the window, which comes to the front so that the
    // program stays reachable; a dialog of ours open on it comes up with it, or the window would
    // look frozen behind the other program.
    delete trayIcon_;
    trayIcon_ = nullptr;
    menuBar()->setVisible(true);
    ShowWithoutFocus();
    RaiseOpenDialogWithoutFocus();
  }
}

bool TFrmMainKorvane::HasTray() const {
  return trayIcon_ && trayIcon_->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void TFrmMainKorvane::FormCreate() {
  SetAppExceptionHandler([this](std::exception_ptr e) { AppException(e); });
  fFirstShow = true;
  // (No process activity: Linux does not nap a desktop program's timers.)
  fProfilesGlobalHotkeys.clear();

  TSManager = std::make_unique<TTSManager>();
  TSManager->OnCardReaded = [this](TTSManager*, const TCardRecord& values) { showCard(values); };
  TSManager->OnDispoState = [this](TTSManager*, int32_t dispo, bool isok, const std::string& desc) {
    showReaderState(dispo, isok, desc);
  };
  TSManager->OnDispoError = [this](TTSManager*, int32_t dispo, const std::string& desc) {
    showReaderError(dispo, desc);
  };
  TSManager->OnSmartReaderChanged = [this](TTSManager*, const std::vector<std::string>& list) {
    updateChipReaders(list);
  };
  TSManager->OnAppException = [this](TTSManager*, const std::exception& e) { AppException(e); };
  if (!fKeySender) fKeySender = std::shared_ptr<TKeySender>(CreateKeySender(*OSInterface));
  TSManager->SetKeySender(fKeySender);
  if (!fHotkeys) fHotkeys = CreateGlobalHotkeys(*OSInterface);

  SetupTray();
  LoadTables();
}

// The municipality and state tables; an error is shown in the standard error box, not logged,
// and the start goes on.
void TFrmMainKorvane::LoadTables() {
  try {
    std::vector<std::string> lines = ReadTextLines(paths_.respath + "comuni.csv");
    if (lines.empty()) throw std::runtime_error("File vuoto: " + Utf8ToAnsi(paths_.respath + "comuni.csv"));
    lines.erase(lines.begin());
    LoadComuni(lines);
    lines = ReadTextLines(paths_.respath + "stati_iso.csv");
    LoadStati(lines);
  } catch (const std::exception& e) {
    TAppDialogs::ErrorBox(QAnsi(e.what()));
  }
}

void TFrmMainKorvane::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  if (!fFirstShow) return;
  Guarded([this] { FormShow(); });
}

void TFrmMainKorvane::FormShow() {
  if (!fFirstShow) return;
  fFirstShow = false;
  std::exception_ptr pending;
  try {
    FillPickLists();
  } catch (...) {
    pending = std::current_exception();
  }
  try {
    RegisterProfileHotkeys();
  } catch (const std::exception& e) {
    TAppDialogs::ErrorBox(QAnsi(e.what()));
  }
  try {
    wasconfig = LoadSettings();
  } catch (const std::exception& e) {
    wasconfig = false;
    TAppDialogs::ErrorBox(QAnsi(e.what()));
  }
  try {
    SetProfileSaved(true);
    DisableEdits();
    TSManager->Cfg.autostart = optionsTab_->autoStartCheck->isChecked();
  } catch (...) {
    if (!pending) pending = std::current_exception();
  }
  ConfigToControls();
  firstStartTimer->start();
  emit firstShowDone();
  if (pending) std::rethrow_exception(pending);
}

void TFrmMainKorvane::firstStart() {
  firstStartTimer->stop();
  TStartingScope starting(fStarting);
  std::exception_ptr pending;
  try {
    LogMessage("Start");
    RefreshDeviceLists(true);
    TakeSettingsBaseline();  // the saved devices now selected in their lists are no user's edit
    try {
      if (TSManager->Cfg.modifichedisab) DisableEdits();
      else EnableEdits(true);
    } catch (const std::exception& e) {
      TAppDialogs::ErrorBox(QAnsi(e.what()));
    }
  } catch (...) {
    pending = std::current_exception();
  }

  bool serviceOk = false;
  try {
    StartService();
    serviceOk = true;
  } catch (...) {
    HandleAppException(std::current_exception());
  }
  // The hot keys in a guard of their own: a service that failed to start (an HTTP port taken)
  // must not leave the profile hot keys dead for the whole run.
  Guarded([this] { WatchHotKeys(); });
  fStarted = true;
  if (serviceOk && wasconfig) {
    // Without a tray the window stays: nothing else would be left on screen.
    if (HasTray()) hideTimer->start();
  }
  if (pending) std::rethrow_exception(pending);
}

void TFrmMainKorvane::WatchHotKeys() {
  if (fHotKeysInstalled || !fHotkeys) return;
  fHotkeys->OnGlobalHotKey = [this](uint32_t id) { Guarded([this, id] { GlobalHotkeyPressed(id); }); };
  fHotkeys->InstallHotKeyHandler();
  fHotKeysInstalled = true;
  int fd = fHotkeys->ConnectionFd();
  if (fd >= 0) {
    hotKeyNotifier_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(hotKeyNotifier_, &QSocketNotifier::activated, this, [this] { Guarded([this] { fHotkeys->Dispatch(); }); });
    fHotkeys->Dispatch();  // whatever the display sent while registering
  }
}

void TFrmMainKorvane::hideAfterStart() {
  hideTimer->stop();
  HideWindow();
}

void TFrmMainKorvane::HideWindow() {
  if (HasTray()) hide();
}

void TFrmMainKorvane::BringToFront() {
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

// On top, but the keyboard stays with the application in front: the clerk may be typing there,
// and a swipe must be typed there too, not refused because our window took the focus.
void TFrmMainKorvane::ShowWithoutFocus() {
  // Qt hands the attribute to the native window only when that is made; its X11 back-end reads
  // this property at every show (a window manager then leaves the focus where it is).
  setAttribute(Qt::WA_ShowWithoutActivating, true);
  if (QWindow* h = windowHandle()) h->setProperty("_q_showWithoutActivating", true);
  if (isMinimized()) {
    // Restoring an iconified window is an activation for a window manager; a fresh map is not.
    hide();
    setWindowState(windowState() & ~Qt::WindowMinimized);
  }
  show();
  raise();
  setAttribute(Qt::WA_ShowWithoutActivating, false);
  if (QWindow* h = windowHandle()) h->setProperty("_q_showWithoutActivating", false);
}

void TFrmMainKorvane::StartService() {
  // The timers first: a start that fails (an HTTP port held by another program) stops only the
  // HTTP output, while the readers it has set up are polled and the log keeps moving.
  logTimer->start();
  cardTimer->start();
  TStartingScope starting(fStarting);
  TSManager->Start();
}

void TFrmMainKorvane::Stop() {
  logTimer->stop();
  cardTimer->stop();
  if (TSManager) TSManager->Stop();
}

void TFrmMainKorvane::pollCards() { TSManager->TimerCns(); }

void TFrmMainKorvane::refreshLog() {
  if (inTimer) return;
  inTimer = true;
  try {
    std::vector<std::string> lines;
    TakeLogLines(lines);
    if (!lines.empty()) {
      QStringList batch;
      batch.reserve(static_cast<qsizetype>(lines.size()));
      for (const auto& l : lines) batch.push_back(QAnsi(l));
      logTab_->AddLines(batch);
    }
    // (A label repaints on every clear, so only when it holds something.)
    if (TSManager->MagneticReaderStateOk() && TSManager->ChipCardReaderOk() && TSManager->NFCCardReaderOk() &&
        !readerStateLabel->text().isEmpty()) {
      readerStateLabel->clear();
      readerStateLabel->setToolTip(QString());
    }
  } catch (...) {
    inTimer = false;
    throw;
  }
  inTimer = false;
}

void TFrmMainKorvane::toggleSuspend() {
  suspendAction->setChecked(!suspendAction->isChecked());
  if (suspendAction->isChecked()) {
    TSManager->Suspend();
    suspendedLabel->setText("ESECUZIONE SOSPESA");
    LogMessage("Sospensione esecuzione");
    suspendAction->setText("Riattiva esecuzione");
    suspendAction->setIcon(MakeIcon(2));
  } else {
    suspendedLabel->clear();
    LogMessage("Riattivazione esecuzione");
    suspendAction->setText("Sospendi esecuzione");
    suspendAction->setIcon(QIcon());
    StartService();
  }
}

void TFrmMainKorvane::openWindow() { BringToFront(); }

void TFrmMainKorvane::closeWindow() { close(); }

void TFrmMainKorvane::terminateProgram() {
  // Ending asks about unsaved changes before anything stops; Cancel keeps the program running.
  if (!ConfirmSaveAll()) return;
  Stop();
  terminateTimer->start();
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TFrmMainKorvane::finishTerminate() {
  terminateTimer->stop();
  QApplication::restoreOverrideCursor();
  Stop();
  CloseQuery();
  SetAppTerminating(true);
  QCoreApplication::quit();
}

bool TFrmMainKorvane::CloseQuery() {
  if (!ConfirmSaveAll()) return false;
  if (TSManager->Cfg.disabonclose && EditsEnabled()) toggleEditLock();
  if (profilename.empty()) saveProfile();
  HideWindow();
  return true;
}

void TFrmMainKorvane::closeEvent(QCloseEvent* e) {
  if (AppTerminating()) {
    e->accept();
    Guarded([this] { Stop(); });
    return;
  }
  // The user never closes the window: it hides, and reading goes on.
  e->ignore();
  Guarded([this] { CloseQuery(); });
}

void TFrmMainKorvane::FormDestroy() {
  try {
    UnregisterProfileHotkeys();
  } catch (...) {
  }
  try {
    Stop();
  } catch (...) {
  }
  std::this_thread::yield();
  try {
    delete hotKeyNotifier_;
    hotKeyNotifier_ = nullptr;
    fHotkeys.reset();
    fProfilesGlobalHotkeys.clear();
    TSManager.reset();
  } catch (...) {
  }
  SetAppExceptionHandler(nullptr);
}

void TFrmMainKorvane::AppException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    AppException(ex);
  } catch (...) {
    AppException(std::runtime_error("Errore sconosciuto"));
  }
}

void TFrmMainKorvane::AppException(const std::exception& e) {
  if (AppTerminating()) return;
  if (!dynamic_cast<const EDontLogException*>(&e)) LogMessage(std::string("ERROR: ") + e.what());
  // Its box names characters that an 8-bit message cannot hold.
  if (const auto* notKept = dynamic_cast<const ETextNotKept*>(&e)) {
    TAppDialogs::ErrorBox(notKept->BoxText());
    return;
  }
  if (!OSInterface) return;
  if (fStarting > 0) {
    // A box now would hold the rest of the start (the other readers, the HTTP server, the hot
    // keys, the hide): it opens once the start has ended, and meanwhile everything runs.
    QTimer::singleShot(0, this, [msg = std::string(e.what())] {
      if (AppTerminating() || !OSInterface) return;
      try {
        OSInterface->MyShowMessage(msg);
      } catch (...) {
        // A box that cannot be shown: the log line is there.
      }
    });
    return;
  }
  OSInterface->MyShowMessage(e.what());
}

// ---------------------------------------------------------------------------------------------
// Profiles and hot keys

void TFrmMainKorvane::SwitchToProfile(const std::string& name) {
  if (!ConfirmSave(true)) return;
  const std::vector<std::string> editorLines = EditorLines(keyboardTab_->keyboardTemplateEdit);
  std::vector<std::string> lines = editorLines;
  TSManager->LoadProfilo(name, lines, UnkeptChars(keyboardTab_->keyboardTemplateEdit->toPlainText()));
  // Without a file of the profile the editor keeps its own text, with any characters 8-bit text
  // lacks, which the next save names.
  if (lines != editorLines) {
    QStringList q;
    for (const auto& l : lines) q.push_back(QAnsi(l));
    keyboardTab_->keyboardTemplateEdit->setPlainText(q.join('\n'));
  }
  QTextCursor cur = keyboardTab_->keyboardTemplateEdit->textCursor();
  cur.movePosition(QTextCursor::Start);
  keyboardTab_->keyboardTemplateEdit->setTextCursor(cur);
  profilename = name;
  SetProfileSaved(true);
  defaultProfileAction->setChecked(AnsiSameText(name, TSManager->Cfg.defaultprofile));
}

void TFrmMainKorvane::RefuseUnkeptKeyboardTemplate() const {
  RefuseUnkeptCharacters({{"Emulazione tastiera", keyboardTab_->keyboardTemplateEdit}});
}

void TFrmMainKorvane::saveProfile() {
  RefuseUnkeptKeyboardTemplate();
  if (!profilename.empty()) {
    TSManager->SaveProfile(profilename, -1, EditorLines(keyboardTab_->keyboardTemplateEdit));
    SetProfileSaved(true);
  } else if (!TSManager->profiles.Empty()) {
    saveProfileUnderName();  // the profile-name dialog; its errors reach the caller
  } else {
    SaveProfileAs("default", 0);
  }
}

void TFrmMainKorvane::SaveProfileAs(const std::string& name, int32_t shortcut) {
  if (TSManager->profiles.IndexOf(name) >= 0 &&
      TAppDialogs::AskOkCancel(QAnsi("il profilo " + name + Utf8ToAnsi(" esiste già! Vuoi Sovrascriverlo?"))) ==
          TAnswer::Cancel)
    return;
  profilename = name;
  TSManager->SaveProfile(name, shortcut, EditorLines(keyboardTab_->keyboardTemplateEdit));
  SetProfileSaved(true);
  RegisterProfileHotkeys();
  SwitchToProfile(name);
}

void TFrmMainKorvane::RegisterProfileHotkeys() {
  UnregisterProfileHotkeys();
  fProfilesGlobalHotkeys.clear();
  TSManager->LoadProfiles();
  const TProfileList& pl = TSManager->profiles;
  for (int i = 0; i < pl.Count(); ++i) {
    uint32_t code = static_cast<uint32_t>(pl.Shortcut(i)) & 0xFFFF;
    if (code == 0 || !fHotkeys) {
      fProfilesGlobalHotkeys.push_back(nullptr);
      continue;
    }
    uint32_t mods = 0;
    if (code & 0x2000) mods |= kHotKeyShift;
    if (code & 0x4000) mods |= kHotKeyControl;
    if (code & 0x8000) mods |= kHotKeyOption;
    uint32_t key = code & 0xFF;
    if (key >= 'A' && key <= 'Z') {
      bool shift = false, option = false;
      key = CharToKeyCode(static_cast<char>(key), shift, option);
    }
    EventHotKeyRef ref = fHotkeys->RegisterGlobalHotKey(static_cast<uint32_t>(i + 1), key, mods);
    // The box names neither key nor profile: the log does, so the clerk knows what to change.
    if (!ref)
      LogMessage("Error registering global hotkey event: " + HotKeyText(code) + " (profilo " + pl.Name(i) + ")");
    fProfilesGlobalHotkeys.push_back(ref);
  }
}

void TFrmMainKorvane::UnregisterProfileHotkeys() {
  if (!fHotkeys) return;
  for (auto it = fProfilesGlobalHotkeys.rbegin(); it != fProfilesGlobalHotkeys.rend(); ++it)
    if (*it) fHotkeys->UnregisterGlobalHotKey(*it);
}

void TFrmMainKorvane::GlobalHotkeyPressed(uint32_t keyid) {
  // While one of our dialogs or questions is open the press does nothing: a switch under it
  // would change what the dialog is about.
  if (QApplication::activeModalWidget()) {
    LogMessage(Utf8ToAnsi("Tasto rapido ignorato: è aperta una finestra di dialogo del programma"));
    return;
  }
  const TProfileList& pl = TSManager->profiles;
  if (keyid != 0 && keyid <= static_cast<uint32_t>(pl.Count())) SwitchToProfile(pl.Name(static_cast<int>(keyid) - 1));
}

// ---------------------------------------------------------------------------------------------
// Card display and reader events

void TFrmMainKorvane::showCard(const TCardRecord& values) {
  auto asStored = [&](const char* key) { return QAnsi(values.Value(key)); };
  auto kb = [&](const char* key) { return QAnsi(TSManager->KBTSValue(values, key)); };
  cardTab_->fiscalCodeLabel->setText(asStored("CODIFSCALE"));
  cardTab_->surnameLabel->setText(kb("COGNOME"));
  cardTab_->nameLabel->setText(kb("NOME"));
  cardTab_->birthDateLabel->setText(asStored("DATANASCITA"));
  cardTab_->ageLabel->setText(asStored("ETA"));
  cardTab_->sexLabel->setText(asStored("SESSO"));
  cardTab_->birthTownLabel->setText(kb("COMUNE"));
  cardTab_->birthProvinceLabel->setText(kb("PROVINCIA"));
  cardTab_->birthRegionLabel->setText(kb("REGIONE"));
  cardTab_->birthCountryLabel->setText(kb("STATO"));
  cardTab_->residenceLabel->setText(kb("RESIDENZA"));
  LogMessage("Tessera: " + values.Value("CODIFSCALE"));
  if (TSManager->Cfg.sendemutas && !(OSInterface && OSInterface->AmIFocused())) CheckForceProfileFile();
}

void TFrmMainKorvane::CheckForceProfileFile() {
  std::string name;
  const std::string path = paths_.apppath + "forceprofile.txt";
  std::error_code ec;
  if (fs::exists(path, ec)) {
    // One that can't be read (a FIFO, a device) chooses nothing; the card goes on.
    std::vector<std::string> lines;
    try {
      lines = ReadTextLines(path);
    } catch (const std::runtime_error& e) {
      LogMessage(std::string(e.what()) + "; profilo non cambiato");
    }
    if (!lines.empty()) name = lines.front();
  }
  if (AnsiTrim(name).empty()) return;
  if (TSManager->profiles.IndexOf(name) < 0) return;
  if (ProfileSaved() && !QApplication::activeModalWidget()) {
    SwitchToProfile(name);
    return;
  }
  // Unsaved edits to the keyboard template, or a dialog of ours open: nobody may be at the
  // window to answer a question, and the card is being typed now. The chosen profile types this
  // card only (the file is read again at the next one); the editor, the current profile and the
  // manager's template afterwards stay as they are.
  const std::string current = TSManager->stringtokeyb;
  const std::vector<std::string> currentUnkept = TSManager->keybunkept;
  std::vector<std::string> lines{current};  // a profile without a file types what was current
  TSManager->LoadProfilo(name, lines, currentUnkept);
  QTimer::singleShot(0, this, [this, current, currentUnkept] {
    if (TSManager) TSManager->getStringToKeyb({current}, currentUnkept);
  });
  LogMessage("Profilo " + name + " da forceprofile.txt usato per questa lettura; le modifiche non salvate nella " +
             "gestione restano da salvare");
}

void TFrmMainKorvane::showReaderState(int, bool isok, const std::string& statedesc) {
  if (isok) {
    if (!readerStateLabel->text().isEmpty()) readerStateLabel->clear();
    readerStateLabel->setToolTip(QString());
  } else {
    readerStateLabel->setText(QAnsi(statedesc));
    readerStateLabel->setToolTip(readerStateLabel->text());  // the whole text, where the label cuts it
  }
}

void TFrmMainKorvane::showReaderError(int, const std::string& errdesc) {
  if (TSManager->BeepProc) TSManager->BeepProc();
  else Beep();
  LogMessage("READER ERROR " + errdesc);
}

void TFrmMainKorvane::updateChipReaders(const std::vector<std::string>& newreaderlist) {
  SetEntries(optionsTab_->chipReaderCombo, newreaderlist);
  optionsTab_->chipReaderCombo->setCurrentIndex(FindEntry(optionsTab_->chipReaderCombo, TSManager->Cfg.selectedreader));
  SetEntries(optionsTab_->secondChipReaderCombo, newreaderlist);
  optionsTab_->secondChipReaderCombo->setCurrentIndex(
      FindEntry(optionsTab_->secondChipReaderCombo, TSManager->Cfg.selectedreaderNFC));
}
