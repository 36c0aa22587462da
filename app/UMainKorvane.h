#pragma once
// The management window: the program's only visible window and the owner of the one
// TTSManager. Settings, templates, card display, event log; the menu ("Korvane3") lives in the
// tray, or in the window's menu bar where the desktop has no tray.
#include <QAbstractNativeEventFilter>
#include <QMainWindow>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSocketNotifier;
class QSpinBox;
class QLineEdit;
class QSystemTrayIcon;
class QTabWidget;
class QTimer;
class QWidget;
class TCardRecord;
class TGlobalHotkeys;
struct THotKeyEntry;
class TKeySender;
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
  void Timer1Timer();
  void TimerCNSTimer();
  void TimerStartTimer();
  void TimerStartHideTimer();
  void TimerTerminateTimer();
  void ActSospendiExecute();
  void MenuItem4Click();   // "Apri gestione"
  void MenuItem18Click();  // "Chiudi gestione"
  void MenuItem6Click();   // "Termina"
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
  void Button9Click();  // "Azzera": empties the event log

  // --- settings ---
  bool LoadSettings();
  void ConfigToControls();
  void ControlsToConfig();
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
  void Button1Click();  // "Salva"
  void Button2Click();  // "Annulla" of the keyboard tab
  void Button4Click();  // the other "Annulla"
  void ckPwdChange();
  void Button14Click();  // "Seleziona Cartella"
  // The folder chooser: true when a folder was chosen, its path (8-bit) then in `folder`;
  // a folder whose name 8-bit text cannot hold is refused with an error.
  bool SelectFolder(const std::string& title, std::string& folder);

  // --- edit lock ---
  void EnableEdits(bool force);
  // The password prompt: true for the right password, false when cancelled; a wrong one
  // raises "Password errata".
  bool AskPassword();
  void DisableEdits();
  void SetEditPanelsEnabled(bool enabled);
  void BloccoModifiche1Click();
  void PageControl1Change();
  bool EditsEnabled() const { return fLockImageIndex > 0; }

  // --- profiles and hot keys ---
  void SwitchToProfile(const std::string& name);
  void actSalvaProfiloExecute();
  void SaveProfileAs(const std::string& name, int32_t shortcut);
  void RegisterProfileHotkeys();
  void UnregisterProfileHotkeys();
  void GlobalHotkeyPressed(uint32_t keyid);
  void MenuItem3Click();              // "Nuovo"
  void ActSalvaConNomeExecute();      // "Salva con nome"
  void EditProfilo1Click();           // "Proprietà"
  void SettacomePredefinito1Click();  // "Setta come Predefinito"
  void actgestisciProfiliExecute();   // "Gestisci Profili"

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
  void sListBox2DblClick(QListWidget* sender);  // the five card-token lists
  void sListBox1DblClick();                     // keys
  void sListBox3DblClick(QListWidget* sender);  // the four control-character lists
  // Drops: `source` is the dragged object (a pick list, or anything else).
  void Memo1DragDrop(QObject* source, const QPoint& point);
  void Memo2DragDrop(QObject* source, const QPoint& point);
  void Memo3DragDrop(QObject* source, const QPoint& point);
  void Memo4DragDrop(QObject* source, const QPoint& point);
  void Memo5DragDrop(QObject* source, const QPoint& point);
  void AdvMemo3DragDrop(QObject* source, const QPoint& point);

  // --- backup, restore, help, About ---
  void mnBackupClick();    // "Backup impostazioni"
  void MenuItem16Click();  // "Ripristino impostazioni"
  void MenuItem8Click();   // "Aiuto"
  void MenuItem9Click();   // "Informazioni"

  // --- card display and reader events ---
  void TSManagerCardReaded(const TCardRecord& values);
  void TSManagerDispoState(int dispo, bool isok, const std::string& statedesc);
  void TSManagerDispoError(int dispo, const std::string& errdesc);
  void TSManagerSmartReaderChanged(const std::vector<std::string>& newreaderlist);
  void CheckForceProfileFile();

  // --- state read by the tests and the tray ---
  TTSManager* Manager() const { return TSManager.get(); }
  const std::string& ProfileName() const { return profilename; }
  bool WasConfig() const { return wasconfig; }
  const TAppPaths& Paths() const { return paths_; }
  bool HasTray() const;
  QMenu* MainMenu() const { return MainMenu1; }
  QSystemTrayIcon* Tray() const { return trayIcon_; }
  // True once the first start ran (service started or tried).
  bool Started() const { return fStarted; }
  TGlobalHotkeys* Hotkeys() const { return fHotkeys.get(); }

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
  QWidget* BuildKeyboardTab();
  QWidget* BuildFileTab();
  QWidget* BuildAdvancedTab();
  QWidget* BuildOptionsTab();
  QWidget* BuildCardTab();
  QWidget* BuildLogTab();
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
  // The settings controls' values (channel templates included, the keyboard template not).
  QStringList SettingsSnapshot() const;
  void TakeSettingsBaseline();
  void ConnectTemplateEditors();
  void ConnectProfileCommands();
  void InsertToken(QPlainTextEdit* memo, const QString& token);
  void DropOnTemplate(QPlainTextEdit* memo, QListWidget* cardList, QListWidget* secondList, QObject* source,
                      const QPoint& point);
  QWidget* BuildTemplateTab(const char* clientName, QPlainTextEdit*& memo, const char* memoName, QListWidget*& cardList,
                            const char* cardListName, QListWidget*& secondList, const char* secondListName);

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
  QStringList fLogLines;
  QStringList fSettingsBaseline;  // the controls as last loaded
  QString fProfileBaseline;       // the keyboard template as last loaded or saved

 public:
  // Controls, named as in the window layout (tests find them by object name too).
  QTabWidget* PageControl1 = nullptr;
  QTabWidget* PageControlAdv = nullptr;
  QWidget *TabItem1 = nullptr, *TabItem2 = nullptr, *TabItem3 = nullptr, *TabItem4 = nullptr, *TabItem5 = nullptr,
          *TabItem6 = nullptr;
  QWidget *Panel1 = nullptr, *Panel2 = nullptr, *Panel3 = nullptr, *Panel5 = nullptr, *Panel7 = nullptr,
          *Panel8 = nullptr, *Panel11 = nullptr, *Panel12 = nullptr, *Panel14 = nullptr, *Panel16 = nullptr,
          *Panel17 = nullptr;
  QPlainTextEdit *Memo1 = nullptr, *Memo2 = nullptr, *Memo3 = nullptr, *Memo4 = nullptr, *Memo5 = nullptr,
                 *AdvMemo3 = nullptr, *MemoLog = nullptr;
  QListWidget *sListBox1 = nullptr, *sListBox2 = nullptr, *sListBox3 = nullptr, *sListBox4 = nullptr,
              *sListBox5 = nullptr, *sListBox6 = nullptr, *sListBox7 = nullptr, *sListBox8 = nullptr,
              *sListBox9 = nullptr, *sListBox10 = nullptr;
  QCheckBox *ckSendKeys = nullptr, *ckPause = nullptr, *ckSaveFile = nullptr, *ckAppend = nullptr, *ckSendTCP = nullptr,
            *ckHttp = nullptr, *ckSendUDP = nullptr, *ckBru = nullptr, *ckCrs = nullptr, *ckSoundLettura = nullptr,
            *ckLowercase = nullptr, *ckAutoStart = nullptr, *ckTimeInterRead = nullptr, *ckModificheDisab = nullptr,
            *ckDisabOnClose = nullptr, *ckPwd = nullptr, *ckAdvChipLog = nullptr;
  QSpinBox *ePauseMSec = nullptr, *eTCPPort = nullptr, *eHttpPort = nullptr, *eUDPPort = nullptr,
           *eTimeInterRead = nullptr;
  QLineEdit *jvIPAddress1 = nullptr, *jvIPAddress2 = nullptr, *ePwd1 = nullptr, *ePwd2 = nullptr;
  QLabel *AdvDirectoryEdit1 = nullptr, *lblhttp = nullptr;
  QComboBox *cbBruComs = nullptr, *cbSmartCardreaders = nullptr, *cbNFC = nullptr;
  QPushButton *Button1 = nullptr, *Button2 = nullptr, *Button3 = nullptr, *Button4 = nullptr, *Button5 = nullptr,
              *Button6 = nullptr, *Button7 = nullptr, *Button8 = nullptr, *Button9 = nullptr, *Button10 = nullptr,
              *Button11 = nullptr, *Button12 = nullptr, *Button13 = nullptr, *Button14 = nullptr, *Button15 = nullptr,
              *Button16 = nullptr;
  QLabel *LabeledEdit1 = nullptr, *LabeledEdit2 = nullptr, *LabeledEdit3 = nullptr, *LabeledEdit4 = nullptr,
         *LabeledEdit5 = nullptr, *LabeledEdit6 = nullptr, *LabeledEdit7 = nullptr, *LabeledEdit8 = nullptr,
         *LabeledEdit9 = nullptr, *LabeledEdit10 = nullptr, *LabeledEdit12 = nullptr;
  QLabel *Panel_1 = nullptr, *Panel_2 = nullptr, *Panel_3 = nullptr;
  QMenu* MainMenu1 = nullptr;
  QMenu* Profili1 = nullptr;
  QAction *BloccoModifiche1 = nullptr, *MenuItem4 = nullptr, *MenuItem18 = nullptr, *MenuItem5 = nullptr,
          *MenuItem6 = nullptr, *mnBackup = nullptr, *MenuItem16 = nullptr, *MenuEsci = nullptr,
          *SettacomePredefinito1 = nullptr;
  QAction *ActSospendi = nullptr, *actSalvaProfilo = nullptr, *ActSalvaConNome = nullptr, *actgestisciProfili = nullptr;
  QTimer *Timer1 = nullptr, *TimerCNS = nullptr, *TimerStart = nullptr, *TimerStartHide = nullptr,
         *TimerTerminate = nullptr, *TimerTray = nullptr;

 private:
  QSystemTrayIcon* trayIcon_ = nullptr;
  std::unique_ptr<QAbstractNativeEventFilter> trayClicks_;  // tray clicks while a dialog is open
  QSocketNotifier* hotKeyNotifier_ = nullptr;
};

// The one management window while it exists (nothing before it is created and after it is gone).
extern TFrmMainKorvane* FrmMainKorvane;
