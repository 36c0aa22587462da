#pragma once
// The management window: the program's only visible window and the owner of the one
// TTSManager. Settings, templates, card display, event log; the menu ("Korvane3") lives in the
// tray, or in the window's menu bar where the desktop has no tray.
#include <QAbstractNativeEventFilter>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "StatusPanel.h"

class QAction;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QSocketNotifier;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWidget;
class TAdvancedTab;
class TCardRecord;
class TCardTab;
class TFileTab;
class TGlobalHotkeys;
struct THotKeyEntry;
class TKeySender;
class TKeyboardTab;
class TLogTab;
class TOptionsTab;
class TTSManager;

// Folders worked out from the executable's folder: the folder that holds the bundle (or the
// executable's own folder), and the bundle's data, image and help folders; each ends with '/'.
struct TAppPaths {
  std::string apppath, respath, imgpath, helppath;
};
TAppPaths ComputeAppPaths(const std::string& exeDir);

class TFrmMainKorvane : public QMainWindow {
  Q_OBJECT
 public:
  // `exeDir`: the executable's folder ending with '/' (tests pass another). The key sender and
  // the hot keys are the desktop's (X11) unless given.
  explicit TFrmMainKorvane(const std::string& exeDir, std::shared_ptr<TKeySender> keySender = nullptr,
                           std::unique_ptr<TGlobalHotkeys> hotkeys = nullptr, QWidget* parent = nullptr);
  ~TFrmMainKorvane() override;

  // --- lifecycle and service ---
  void Stop();
  void StartService();
  void refreshLog();
  void pollCards();
  void firstStart();
  void hideAfterStart();
  void finishTerminate();
  void toggleSuspend();
  void openWindow();        // "Apri gestione"
  void closeWindow();       // "Chiudi gestione"
  void terminateProgram();  // "Termina"
  void AppException(std::exception_ptr e);
  void AppException(const std::exception& e);
  // The non-terminating close: questions, edit lock, profile save, hide. False when the user
  // cancelled a question (the window stays).
  bool CloseQuery();
  // Hides the window, only while the tray shows our icon: without it the window stays as it
  // is, so that the program never leaves nothing on screen.
  void HideWindow();
  // Shown normal (not minimised), raised and activated.
  void BringToFront();
  // Shown normal and raised, leaving the keyboard focus with the application in front.
  void ShowWithoutFocus();

  // --- settings ---
  bool LoadSettings();
  void ConfigToControls();
  void ControlsToConfig();
  // Throws EDontLogException for a setting that cannot be saved, and ETextNotKept for a template
  // holding characters that 8-bit text lacks.
  void ValidateSettings();
  void SaveSettings(bool withProfile);
  bool ConfirmSave(bool profileOnly);
  // Both questions where both kinds of change are pending (the settings question, then the
  // profile question): what quitting, restoring and opening the profile list ask. False when
  // one was cancelled.
  bool ConfirmSaveAll();
  // False also ends the pending state that the controls' edits make; false while loading (at the
  // end of ConfigToControls) takes the controls as they then stand as the saved settings.
  void SetChangesPending(bool v);
  // True also takes the keyboard template editor's text as the saved profile.
  void SetProfileSaved(bool v);
  // Settings changed on screen and not saved: the password check box (as before), or any
  // setting control or channel template differing from what was last loaded.
  bool ChangesPending() const;
  // The keyboard template in the editor is the current profile's saved one.
  bool ProfileSaved() const;
  bool EditsPending() const { return ChangesPending() || !ProfileSaved(); }
  void RefreshDeviceLists(bool keepSaved);
  void saveChanges();            // "Salva"
  void cancelKeyboardChanges();  // "Annulla" of the keyboard tab
  void cancelChanges();          // the other "Annulla"
  void togglePasswordProtection();

  // --- edit lock ---
  void EnableEdits(bool force);
  // The password prompt: true for the right password, false when cancelled; a wrong one
  // raises "Password errata".
  bool AskPassword();
  void DisableEdits();
  void SetEditPanelsEnabled(bool enabled);
  void toggleEditLock();
  void enableProfilesMenu();
  bool EditsEnabled() const { return fLockImageIndex > 0; }

  // --- profiles and hot keys ---
  void SwitchToProfile(const std::string& name);
  void saveProfile();
  // ETextNotKept when the keyboard template editor holds characters that 8-bit text lacks.
  void RefuseUnkeptKeyboardTemplate() const;
  void SaveProfileAs(const std::string& name, int32_t shortcut);
  void RegisterProfileHotkeys();
  void UnregisterProfileHotkeys();
  void GlobalHotkeyPressed(uint32_t keyid);
  void newProfile();             // "Nuovo"
  void saveProfileUnderName();   // "Salva con nome"
  void editProfileProperties();  // "Proprietà"
  void toggleDefaultProfile();   // "Setta come Predefinito"
  void manageProfiles();         // "Gestisci Profili"

  // --- template editors: tokens from the pick lists into the editors ---
  struct TCaretPosition {
    int32_t Line = 0, Pos = 0;  // logical line and column, from 0
  };
  static TCaretPosition CaretPos(int32_t line, int32_t col) { return {line, col}; }
  static TCaretPosition MemoCaret(const QPlainTextEdit* m);
  static void SetMemoCaret(QPlainTextEdit* m, TCaretPosition p);
  // The editor of the visible tab, or nullptr.
  QPlainTextEdit* GetActiveMacroMemo() const;
  // `point` in the editor's viewport; a caret just behind a "{" goes before it.
  void MoveCaretToPoint(QPlainTextEdit* memo, const QPoint& point);
  void insertCardToken(QListWidget* sender);    // the five card-token lists
  void insertKey();                             // keys
  void insertControlChar(QListWidget* sender);  // the four control-character lists
  // Drops: `source` is the dragged object (a pick list, or anything else).
  void dropOnKeyboardTemplate(QObject* source, const QPoint& point);
  void dropOnTcpTemplate(QObject* source, const QPoint& point);
  void dropOnFileTemplate(QObject* source, const QPoint& point);
  void dropOnHttpTemplate(QObject* source, const QPoint& point);
  void dropOnUdpTemplate(QObject* source, const QPoint& point);
  void dropOnFileName(QObject* source, const QPoint& point);

  // --- backup, restore, help, About ---
  void backupSettings();   // "Backup impostazioni"
  void restoreSettings();  // "Ripristino impostazioni"
  void showHelp();         // "Aiuto"
  void showAbout();        // "Informazioni"

  // --- card display and reader events ---
  void showCard(const TCardRecord& values);
  void showReaderState(int dispo, bool isok, const std::string& statedesc);
  void showReaderError(int dispo, const std::string& errdesc);
  void updateChipReaders(const std::vector<std::string>& newreaderlist);
  void CheckForceProfileFile();

  // --- state read by the tests and the tray ---
  TTSManager* Manager() const { return TSManager.get(); }
  const std::string& ProfileName() const { return profilename; }
  bool WasConfig() const { return wasconfig; }
  const TAppPaths& Paths() const { return paths_; }
  bool HasTray() const;
  QMenu* MainMenu() const { return mainMenu; }
  QSystemTrayIcon* Tray() const { return trayIcon_; }
  // True once the first start ran (service started or tried).
  bool Started() const { return fStarted; }
  TGlobalHotkeys* Hotkeys() const { return fHotkeys.get(); }

  // --- the tabs, in their order ---
  TKeyboardTab* keyboardTab() const { return keyboardTab_; }
  TFileTab* fileTab() const { return fileTab_; }
  TAdvancedTab* advancedTab() const { return advancedTab_; }
  TOptionsTab* optionsTab() const { return optionsTab_; }
  TCardTab* cardTab() const { return cardTab_; }
  TLogTab* logTab() const { return logTab_; }

 signals:
  // "Esci" (and the desktop's quit): the program's quit road, run by the application window.
  void quitRequested();
  // The first show is done: menu, settings and tables are ready.
  void firstShowDone();

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void FormCreate();
  void FormShow();
  void FormDestroy();
  void BuildForm();
  void BuildStatusLine();
  void ConnectButtons();
  void BuildMenu();
  void CreateTimers();
  void SetupTray();
  // Runs `command` when `item` is chosen, in the guard; while one of our dialogs is open the item
  // brings that dialog to the front instead (a tray menu stays usable under a modal dialog).
  void OnMenuCommand(QAction* item, std::function<void()> command);
  void WatchTray();
  void LoadTables();
  void FillPickLists();
  void WatchHotKeys();
  // The settings controls' values by the controls' object names (channel templates included, the
  // keyboard template not).
  using TSettingsSnapshot = QMap<QString, QString>;
  TSettingsSnapshot SettingsSnapshot() const;
  void TakeSettingsBaseline();
  void ConnectTemplateEditors();
  void ConnectProfileCommands();
  void InsertToken(QPlainTextEdit* memo, const QString& token);
  void DropOnTemplate(QPlainTextEdit* memo, QListWidget* cardList, QListWidget* secondList, QObject* source,
                      const QPoint& point);

  // owned objects
  std::unique_ptr<TTSManager> TSManager;
  std::unique_ptr<TGlobalHotkeys> fHotkeys;
  std::shared_ptr<TKeySender> fKeySender;
  std::vector<THotKeyEntry*> fProfilesGlobalHotkeys;

  // fields
  bool isloading = false;
  std::string profilename;
  bool fchangespending = false;
  bool fprofilesaved = false;
  bool inTimer = false;
  TAppPaths paths_;
  bool wasconfig = false;
  bool fFirstShow = true;
  bool fStarted = false;
  int fStarting = 0;  // above 0 while a start runs: its error boxes come once it has ended
  bool fHotKeysInstalled = false;
  int fLockImageIndex = 0;
  TSettingsSnapshot fSettingsBaseline;  // the controls as last loaded
  QString fProfileBaseline;             // the keyboard template as last loaded or saved

 public:
  // The tabs' own controls are theirs; the window keeps the tab control, the status line, the
  // menu and the timers (tests find them by object name too).
  QTabWidget* pagesTabWidget = nullptr;
  TStatusPanel *readerStateLabel = nullptr, *suspendedLabel = nullptr, *editLockLabel = nullptr;
  QMenu* mainMenu = nullptr;
  QMenu* profilesMenu = nullptr;
  QAction *editLockAction = nullptr, *openWindowAction = nullptr, *closeWindowAction = nullptr,
          *terminateSeparatorAction = nullptr, *terminateAction = nullptr, *backupAction = nullptr,
          *restoreAction = nullptr, *quitAction = nullptr, *defaultProfileAction = nullptr;
  QAction *suspendAction = nullptr, *saveProfileAction = nullptr, *saveProfileAsAction = nullptr,
          *manageProfilesAction = nullptr;
  QTimer *logTimer = nullptr, *cardTimer = nullptr, *firstStartTimer = nullptr, *hideTimer = nullptr,
         *terminateTimer = nullptr, *trayTimer = nullptr;

 private:
  TKeyboardTab* keyboardTab_ = nullptr;
  TFileTab* fileTab_ = nullptr;
  TAdvancedTab* advancedTab_ = nullptr;
  TOptionsTab* optionsTab_ = nullptr;
  TCardTab* cardTab_ = nullptr;
  TLogTab* logTab_ = nullptr;
  QSystemTrayIcon* trayIcon_ = nullptr;
  std::unique_ptr<QAbstractNativeEventFilter> trayClicks_;  // tray clicks while a dialog is open
  QSocketNotifier* hotKeyNotifier_ = nullptr;
};

// The one management window while it exists (nothing before it is created and after it is gone).
extern TFrmMainKorvane* FrmMainKorvane;
