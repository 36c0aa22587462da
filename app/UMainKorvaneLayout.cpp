// The management window's layout: the tabs (each builds its own page), the status line, the menu,
// and the pick lists' rows.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <string_view>

#include "KorvaneApplication.h"
#include "ProgramIcon.h"
#include "UMainKorvane.h"
#include "UMainKorvaneUi.h"
#include "keyboard/KeyTables.h"
#include "tabs/AdvancedTab.h"
#include "tabs/CardTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/LogTab.h"
#include "tabs/OptionsTab.h"
#include "template/korvaneConst.h"

using mainwin::MakeIcon;

namespace {

// Passes the view's pointer and length to Qt's UTF-8 decoder, so the table names need no
// terminating zero; the length is narrowed to int.
QString QUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

// ConnectButtons dereferences the tabs' buttons, so it must run after the tabs are created.
// ConnectProfileCommands finds menu items by the object names set in BuildMenu, so it only works
// after this method.
void TFrmMainKorvane::BuildForm() {
  setObjectName("FrmMainKorvane");
  setWindowTitle("Korvane3");
  setWindowIcon(ProgramIcon());
  resize(988, 582);

  auto* central = new QWidget(this);
  auto* vl = new QVBoxLayout(central);
  vl->setContentsMargins(4, 4, 4, 0);
  pagesTabWidget = new QTabWidget(central);
  pagesTabWidget->setObjectName("pagesTabWidget");
  vl->addWidget(pagesTabWidget);
  setCentralWidget(central);

  // Tab order matters. Index 0 must stay the keyboard tab, because enableProfilesMenu enables
  // "Profili" only while index 0 is current. SettingsSnapshot reads the first four tabs.
  pagesTabWidget->addTab(keyboardTab_ = new TKeyboardTab, "Emulazione tastiera");
  pagesTabWidget->addTab(fileTab_ = new TFileTab, "File di testo");
  pagesTabWidget->addTab(advancedTab_ = new TAdvancedTab, "Avanzate");
  pagesTabWidget->addTab(optionsTab_ = new TOptionsTab, "Opzioni");
  pagesTabWidget->addTab(cardTab_ = new TCardTab, "Dati Tessera");
  pagesTabWidget->addTab(logTab_ = new TLogTab, "Log Eventi");
  // The window opens on "Opzioni". currentChanged is connected only later, in ConnectButtons, so
  // adding the tabs and choosing this one does not call enableProfilesMenu before BuildMenu has
  // created profilesMenu.
  pagesTabWidget->setCurrentIndex(3);

  BuildStatusLine();
  CreateTimers();
  ConnectButtons();
  BuildMenu();
}

// The status line: reader state, suspension, edit lock.
void TFrmMainKorvane::BuildStatusLine() {
  statusBar()->setObjectName("statusBar");
  statusBar()->setSizeGripEnabled(false);
  // Panels are added left to right in the order they are created: reader state, suspension, then
  // edit lock.
  auto addPanel = [this](const char* name) {
    auto* l = new TStatusPanel(313, statusBar());
    l->setObjectName(name);
    statusBar()->addWidget(l);
    return l;
  };
  readerStateLabel = addPanel("readerStateLabel");
  suspendedLabel = addPanel("suspendedLabel");
  editLockLabel = addPanel("editLockLabel");
}

// The tabs' "Salva" and "Annulla", the device lists' refresh, the password switch (the edit lock is
// the window's) and the tab change; the tabs handle their other buttons themselves.
void TFrmMainKorvane::ConnectButtons() {
  // Every tab's "Salva" runs the same saveChanges. It validates and stores all settings and the
  // current profile, not only the page the button sits on.
  for (QPushButton* b : {keyboardTab_->keyboardSaveButton, fileTab_->fileSaveButton, advancedTab_->tcpSaveButton,
                         advancedTab_->httpSaveButton, advancedTab_->udpSaveButton, optionsTab_->optionsSaveButton})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { saveChanges(); }); });
  // The keyboard tab's "Annulla" has its own handler. It also puts the manager's stored keyboard
  // text back into the template editor and clears the profile's unsaved state. The other "Annulla"
  // buttons only reload the controls.
  connect(keyboardTab_->keyboardCancelButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { cancelKeyboardChanges(); }); });
  for (QPushButton* b : {fileTab_->fileCancelButton, advancedTab_->tcpCancelButton, advancedTab_->httpCancelButton,
                         advancedTab_->udpCancelButton, optionsTab_->optionsCancelButton})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { cancelChanges(); }); });
  // Both refresh buttons pass false. A saved port or reader that is not plugged in now is not
  // added back to its list.
  connect(optionsTab_->refreshPortsButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  connect(optionsTab_->refreshChipReadersButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  // toggled also fires when ConfigToControls sets the check. togglePasswordProtection reads
  // isloading so that such a change is not counted as an edit.
  connect(optionsTab_->passwordCheck, &QCheckBox::toggled, this,
          [this] { Guarded([this] { togglePasswordProtection(); }); });
  connect(pagesTabWidget, &QTabWidget::currentChanged, this, [this] { Guarded([this] { enableProfilesMenu(); }); });
}

void TFrmMainKorvane::BuildMenu() {
  mainMenu = new QMenu("Korvane3", this);
  mainMenu->setObjectName("mainMenu");

  // EnableEdits and DisableEdits overwrite this icon and text whenever the lock changes.
  editLockAction = mainMenu->addAction(MakeIcon(0), "Disabilita modifiche");
  editLockAction->setObjectName("editLockAction");
  OnMenuCommand(editLockAction, [this] { toggleEditLock(); });
  mainMenu->addSeparator();

  profilesMenu = mainMenu->addMenu("Profili");
  profilesMenu->setObjectName("profilesMenu");
  // The object names set here are lookup keys. ConnectProfileCommands finds "newProfileAction",
  // "profilePropertiesAction", "helpAction" and "aboutAction" by name and asserts they exist, so
  // renaming one breaks that lookup.
  auto* nuovo = profilesMenu->addAction("Nuovo");
  nuovo->setObjectName("newProfileAction");
  saveProfileAction = profilesMenu->addAction("Salva");
  saveProfileAction->setObjectName("saveProfileAction");
  saveProfileAsAction = profilesMenu->addAction("Salva con nome");
  saveProfileAsAction->setObjectName("saveProfileAsAction");
  auto* props = profilesMenu->addAction(QString::fromUtf8("Proprietà"));
  props->setObjectName("profilePropertiesAction");
  defaultProfileAction = profilesMenu->addAction("Setta come Predefinito");
  defaultProfileAction->setObjectName("defaultProfileAction");
  defaultProfileAction->setCheckable(true);
  profilesMenu->addSeparator();
  manageProfilesAction = profilesMenu->addAction("Gestisci Profili");
  manageProfilesAction->setObjectName("manageProfilesAction");
  // Only "Salva" is connected here; the other profile items are connected in
  // ConnectProfileCommands.
  OnMenuCommand(saveProfileAction, [this] { saveProfile(); });

  auto* help = mainMenu->addMenu("?");
  help->setObjectName("helpMenu");
  help->addAction("Aiuto")->setObjectName("helpAction");
  help->addAction("Informazioni")->setObjectName("aboutAction");
  mainMenu->addSeparator();

  openWindowAction = mainMenu->addAction("Apri gestione");
  openWindowAction->setObjectName("openWindowAction");
  OnMenuCommand(openWindowAction, [this] { openWindow(); });
  closeWindowAction = mainMenu->addAction("Chiudi gestione");
  closeWindowAction->setObjectName("closeWindowAction");
  OnMenuCommand(closeWindowAction, [this] { closeWindow(); });
  mainMenu->addSeparator();

  suspendAction = mainMenu->addAction("Sospendi esecuzione");
  suspendAction->setObjectName("suspendAction");
  suspendAction->setCheckable(true);
  OnMenuCommand(suspendAction, [this] { toggleSuspend(); });
  mainMenu->addSeparator();

  backupAction = mainMenu->addAction("Backup impostazioni");
  backupAction->setObjectName("backupAction");
  restoreAction = mainMenu->addAction("Ripristino impostazioni");
  restoreAction->setObjectName("restoreAction");
  terminateSeparatorAction = mainMenu->addSeparator();
  terminateSeparatorAction->setObjectName("terminateSeparatorAction");
  // The separator and "Termina" both start hidden, so until they are shown the menu's last item
  // after a separator is "Esci".
  terminateSeparatorAction->setVisible(false);
  terminateAction = mainMenu->addAction(MakeIcon(3), "Termina");
  terminateAction->setObjectName("terminateAction");
  terminateAction->setVisible(false);
  OnMenuCommand(terminateAction, [this] { terminateProgram(); });
  mainMenu->addSeparator();
  // The desktop's own quit command.
  quitAction = mainMenu->addAction("Esci");
  quitAction->setObjectName("quitAction");
  // Quitting is only signalled here; whatever is connected to quitRequested does the work.
  OnMenuCommand(quitAction, [this] { emit quitRequested(); });
}

void TFrmMainKorvane::FillPickLists() {
  // Modifier names come first, then one name per key.
  for (const auto& row : ModifierSymbols) keyboardTab_->keyboardKeysList->addItem(QUtf8(row.Name));
  unsigned last = 0;
  for (const auto& key : KeyNameTable) {
    // Duplicates are skipped only when names for the same key are adjacent in KeyNameTable. For
    // VKeys 13, 13, 27 the list gets the first and third names. Because last starts at 0, a
    // leading entry with VKey 0 is also skipped.
    if (key.VKey == last) continue;  // of several names for one key only the first is listed
    keyboardTab_->keyboardKeysList->addItem(QUtf8(key.Name));
    last = key.VKey;
  }
  for (QListWidget* l : {advancedTab_->tcpControlCharsList, fileTab_->fileControlCharsList,
                         advancedTab_->httpControlCharsList, advancedTab_->udpControlCharsList})
    for (const auto& row : ControlCharTokens) l->addItem(QUtf8(row.Name));
  // All five token lists get the card tokens followed by the read-time tokens; only the keyboard
  // tab has no control-character list.
  for (QListWidget* l : {keyboardTab_->keyboardTokensList, advancedTab_->tcpTokensList, fileTab_->fileTokensList,
                         advancedTab_->httpTokensList, advancedTab_->udpTokensList}) {
    for (const auto& row : CardTokens) l->addItem(QUtf8(row.Name));
    for (const auto& row : ReadTimeTokens) l->addItem(QUtf8(row.Name));
    // Wide enough for the longest caption.
    int widest = 0;
    for (int i = 0; i < l->count(); ++i)
      widest = std::max(widest, l->fontMetrics().horizontalAdvance(l->item(i)->text()));
    // The minimum width is the widest caption plus the scroll bar, both frames and 12 pixels of
    // slack. For example, 150 + 17 + 2×1 + 12 = 181.
    l->setMinimumWidth(widest + l->verticalScrollBar()->sizeHint().width() + 2 * l->frameWidth() + 12);
  }
}
