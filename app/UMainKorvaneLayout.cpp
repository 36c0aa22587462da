// The management window's layout: tabs, template editors, output bars, options, card page, event
// log, status line, the menu, and the pick lists' rows.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSpinBox>
#include <QSplitter>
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
#include "template/korvaneConst.h"

using mainwin::MakeIcon;

namespace {

// The stored texts of the template editors: the templates of a first run.
const char* const kKeyboardTemplateText =
    "{COGNOME} {SUB({NOME} , 1 , 1)}.{ENTER}\n"
    "{IF({SESSO} == M ? Maschio : Femmina)}{ENTER}\n"
    "{GG}/{MM}/{AAAA}{TAB}{COMUNEOSTATO} {(}{SIGLA}{)} {ENTER}\n"
    "({INDIRIZZO}), {NUM_CIVICO} - {CAP_RESIDENZA} {COMUNE_RESIDENZA} \n"
    "{(}{PROV_RESIDENZA}{)}{ENTER}\n"
    "{CODFISCALE} {ENTER}\n"
    "{L:GG/MM/AAAA} {L:HH:MM:SS}{ENTER}";
const char* const kDataMemoText =
    "DATA_ORA={L:GG/MM/AAAA} {L:HH:MM:SS}{13}{10}\n"
    "CODICE_FISCALE={CODFISCALE}{13}{10}\n"
    "COGNOME={COGNOME}{13}{10}\n"
    "NOME={NOME}{13}{10}\n"
    "DATA_NASCITA={GG/MM/AAAA}{13}{10}\n"
    "COMUNE_NASCITA={COMUNE}{13}{10}\n"
    "PROVINCIA_NASCITA={SIGLA}{13}{10}\n"
    "NAZIONE_NASCITA={STATO}{13}{10}\n"
    "INDIRIZZO={INDIRIZZO}, {NUM_CIVICO}{13}{10}\n"
    "COMUNE_RESIDENZA={COMUNE_RESIDENZA}{13}{10}\n"
    "CAP_RESIDENZA={CAP_RESIDENZA}{13}{10}\n"
    "PROVINCIA_RESIDENZA={PROV_RESIDENZA}{13}{10}\n"
    "ID_TESSERA={NUMTESSERA}{13}{10}";
const char* const kUdpTemplateText =
    "{CODFISCALE}{9}{COGNOME}{9}{NOME}{9}{L:GG/MM/AAAA} \n"
    "{L:HH:MM:SS}{13}{10}  ";

// The settings' controls start empty: their values, the first run's too, come from the
// configuration through the settings bindings.
QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}

QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  return s;
}

QPushButton* Btn(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

QLabel* Lbl(QWidget* parent, const QString& text) { return new QLabel(text, parent); }

QLineEdit* Edit(QWidget* parent, const char* name) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(name);
  return e;
}

QComboBox* Combo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setMinimumWidth(260);
  return c;
}

// The row of controls under a tab's editors.
QHBoxLayout* BarLayout(QWidget* bar) {
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(6, 4, 6, 4);
  return h;
}

// A tab page: the editors above, the bar below.
QWidget* TabWith(const char* name, QWidget* client, QWidget* bar) {
  auto* t = new QWidget;
  t->setObjectName(name);
  auto* l = new QVBoxLayout(t);
  l->setContentsMargins(4, 4, 4, 4);
  l->addWidget(client, 1);
  l->addWidget(bar);
  return t;
}

// The bar under an output's template: the switch, the address (where the output has one), the
// port, a note (where there is one), "Salva" and "Annulla". Each control goes into the window's
// field given with its object name.
template <class W>
struct TNamed {
  W** field = nullptr;  // none ({}): the bar has no such control
  const char* name = nullptr;
};

struct TOutputBarSpec {
  TNamed<QWidget> panel;
  TNamed<QCheckBox> check;
  const char* checkText = nullptr;
  TNamed<QLineEdit> address;
  TNamed<QSpinBox> port;
  TNamed<QLabel> note;
  const char* noteText = nullptr;
  TNamed<QPushButton> save, cancel;
};

void OutputBar(const TOutputBarSpec& s) {
  auto* panel = *s.panel.field = new QWidget;
  panel->setObjectName(s.panel.name);
  auto* h = BarLayout(panel);
  // Created in tab order.
  auto* check = *s.check.field = Check(panel, s.check.name, s.checkText);
  QLineEdit* address = nullptr;
  if (s.address.field) address = *s.address.field = Edit(panel, s.address.name);
  auto* port = *s.port.field = Spin(panel, s.port.name, 1, 65535);
  QLabel* note = nullptr;
  if (s.note.field) {
    note = *s.note.field = new QLabel(s.noteText, panel);
    note->setObjectName(s.note.name);
    note->setTextFormat(Qt::PlainText);
  }
  auto* save = *s.save.field = Btn(panel, s.save.name, "Salva");
  auto* cancel = *s.cancel.field = Btn(panel, s.cancel.name, "Annulla");
  h->addWidget(check);
  h->addSpacing(16);
  if (address) {
    h->addWidget(Lbl(panel, "Indirizzo IP"));
    h->addWidget(address);
  }
  h->addWidget(Lbl(panel, "Porta"));
  h->addWidget(port);
  if (note) {
    h->addSpacing(16);
    h->addWidget(note);
  }
  h->addStretch(1);
  h->addWidget(save);
  h->addWidget(cancel);
}

QString QUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

}  // namespace

QWidget* TFrmMainKorvane::BuildTemplateTab(const char* clientName, QPlainTextEdit*& memo, const char* memoName,
                                           QListWidget*& cardList, const char* cardListName, QListWidget*& secondList,
                                           const char* secondListName) {
  auto* client = new QWidget;
  client->setObjectName(clientName);
  auto* lay = new QHBoxLayout(client);
  lay->setContentsMargins(0, 0, 0, 0);
  auto* split = new QSplitter(Qt::Horizontal, client);
  memo = new QPlainTextEdit(split);
  memo->setObjectName(memoName);
  memo->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  cardList = new QListWidget(split);
  cardList->setObjectName(cardListName);
  cardList->setDragEnabled(true);
  secondList = new QListWidget(split);
  secondList->setObjectName(secondListName);
  secondList->setDragEnabled(true);
  split->addWidget(memo);
  split->addWidget(cardList);
  split->addWidget(secondList);
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setStretchFactor(2, 1);
  split->setSizes({470, 300, 190});
  lay->addWidget(split);
  return client;
}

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

  pagesTabWidget->addTab(BuildKeyboardTab(), "Emulazione tastiera");
  pagesTabWidget->addTab(BuildFileTab(), "File di testo");
  pagesTabWidget->addTab(BuildAdvancedTab(), "Avanzate");
  pagesTabWidget->addTab(BuildOptionsTab(), "Opzioni");
  pagesTabWidget->addTab(BuildCardTab(), "Dati Tessera");
  pagesTabWidget->addTab(BuildLogTab(), "Log Eventi");
  pagesTabWidget->setCurrentIndex(3);

  BuildStatusLine();
  CreateTimers();
  ConnectButtons();
  BuildMenu();
}

// Tab 1: keyboard emulation.
QWidget* TFrmMainKorvane::BuildKeyboardTab() {
  keyboardTemplatePanel =
      BuildTemplateTab("keyboardTemplatePanel", keyboardTemplateEdit, "keyboardTemplateEdit", keyboardTokensList,
                       "keyboardTokensList", keyboardKeysList, "keyboardKeysList");
  keyboardTemplateEdit->setPlainText(kKeyboardTemplateText);
  keyboardBarPanel = new QWidget;
  keyboardBarPanel->setObjectName("keyboardBarPanel");
  {
    auto* h = BarLayout(keyboardBarPanel);
    sendKeysCheck = Check(keyboardBarPanel, "sendKeysCheck", "Invia in emulazione tastiera");
    keyPauseCheck = Check(keyboardBarPanel, "keyPauseCheck", "Inserisci Pausa fra i caratteri");
    keyPauseSpin = Spin(keyboardBarPanel, "keyPauseSpin", 1, 1000);
    keyboardSaveButton = Btn(keyboardBarPanel, "keyboardSaveButton", "Salva");
    keyboardCancelButton = Btn(keyboardBarPanel, "keyboardCancelButton", "Annulla");
    h->addWidget(sendKeysCheck);
    h->addSpacing(16);
    h->addWidget(keyPauseCheck);
    h->addWidget(keyPauseSpin);
    h->addWidget(Lbl(keyboardBarPanel, "ms"));
    h->addStretch(1);
    h->addWidget(keyboardSaveButton);
    h->addWidget(keyboardCancelButton);
  }
  keyboardPage = TabWith("keyboardPage", keyboardTemplatePanel, keyboardBarPanel);
  return keyboardPage;
}

// Tab 2: text file.
QWidget* TFrmMainKorvane::BuildFileTab() {
  fileTemplatePanel = BuildTemplateTab("fileTemplatePanel", fileTemplateEdit, "fileTemplateEdit", fileTokensList,
                                       "fileTokensList", fileControlCharsList, "fileControlCharsList");
  fileTemplateEdit->setPlainText(kDataMemoText);
  fileBarPanel = new QWidget;
  fileBarPanel->setObjectName("fileBarPanel");
  {
    auto* g = new QGridLayout(fileBarPanel);
    g->setContentsMargins(6, 4, 6, 4);
    saveFileCheck = Check(fileBarPanel, "saveFileCheck", "Salva file di testo");
    fileFolderLabel = new QLabel(fileBarPanel);
    fileFolderLabel->setObjectName("fileFolderLabel");
    fileFolderLabel->setFrameShape(QFrame::StyledPanel);
    fileFolderLabel->setMinimumWidth(300);
    chooseFolderButton = Btn(fileBarPanel, "chooseFolderButton", "Seleziona Cartella");
    fileNameEdit = new QPlainTextEdit(fileBarPanel);
    fileNameEdit->setObjectName("fileNameEdit");
    fileNameEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameEdit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    fileNameEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    fileNameEdit->setFixedHeight(fileNameEdit->fontMetrics().height() + 12);
    appendFileCheck = Check(fileBarPanel, "appendFileCheck", "Accoda i dati se esiste");
    fileSaveButton = Btn(fileBarPanel, "fileSaveButton", "Salva");
    fileCancelButton = Btn(fileBarPanel, "fileCancelButton", "Annulla");
    g->addWidget(saveFileCheck, 0, 0);
    g->addWidget(Lbl(fileBarPanel, "Cartella"), 0, 1);
    g->addWidget(fileFolderLabel, 0, 2);
    g->addWidget(chooseFolderButton, 0, 3);
    g->addWidget(appendFileCheck, 1, 0);
    g->addWidget(Lbl(fileBarPanel, "Nome File"), 1, 1);
    g->addWidget(fileNameEdit, 1, 2);
    g->setColumnStretch(2, 1);
    g->addWidget(fileSaveButton, 0, 4);
    g->addWidget(fileCancelButton, 1, 4);
  }
  filePage = TabWith("filePage", fileTemplatePanel, fileBarPanel);
  return filePage;
}

// Tab 3: advanced (TCP, HTTP, UDP).
QWidget* TFrmMainKorvane::BuildAdvancedTab() {
  advancedPage = new QWidget;
  advancedPage->setObjectName("advancedPage");
  {
    auto* l = new QVBoxLayout(advancedPage);
    l->setContentsMargins(4, 4, 4, 4);
    advancedTabWidget = new QTabWidget(advancedPage);
    advancedTabWidget->setObjectName("advancedTabWidget");
    l->addWidget(advancedTabWidget);

    tcpTemplatePanel = BuildTemplateTab("tcpTemplatePanel", tcpTemplateEdit, "tcpTemplateEdit", tcpTokensList,
                                        "tcpTokensList", tcpControlCharsList, "tcpControlCharsList");
    tcpTemplateEdit->setPlainText(kDataMemoText);
    OutputBar({.panel = {&tcpBarPanel, "tcpBarPanel"},
               .check = {&tcpCheck, "tcpCheck"},
               .checkText = "Invia ad un server TCP",
               .address = {&tcpAddressEdit, "tcpAddressEdit"},
               .port = {&tcpPortSpin, "tcpPortSpin"},
               .note = {},
               .save = {&tcpSaveButton, "tcpSaveButton"},
               .cancel = {&tcpCancelButton, "tcpCancelButton"}});
    advancedTabWidget->addTab(TabWith("tcpPage", tcpTemplatePanel, tcpBarPanel), "TCP Client");

    httpTemplatePanel = BuildTemplateTab("httpTemplatePanel", httpTemplateEdit, "httpTemplateEdit", httpTokensList,
                                         "httpTokensList", httpControlCharsList, "httpControlCharsList");
    httpTemplateEdit->setPlainText(kDataMemoText);
    OutputBar({.panel = {&httpBarPanel, "httpBarPanel"},
               .check = {&httpCheck, "httpCheck"},
               .checkText = "Attiva Server HTTP",
               .address = {},
               .port = {&httpPortSpin, "httpPortSpin"},
               .note = {&httpUrlLabel, "httpUrlLabel"},
               .noteText = "http://<ip>:80/getcard",
               .save = {&httpSaveButton, "httpSaveButton"},
               .cancel = {&httpCancelButton, "httpCancelButton"}});
    advancedTabWidget->addTab(TabWith("httpPage", httpTemplatePanel, httpBarPanel), "Http Server");

    udpTemplatePanel = BuildTemplateTab("udpTemplatePanel", udpTemplateEdit, "udpTemplateEdit", udpTokensList,
                                        "udpTokensList", udpControlCharsList, "udpControlCharsList");
    udpTemplateEdit->setPlainText(kUdpTemplateText);
    OutputBar({.panel = {&udpBarPanel, "udpBarPanel"},
               .check = {&udpCheck, "udpCheck"},
               .checkText = "Invia ad un server UDP",
               .address = {&udpAddressEdit, "udpAddressEdit"},
               .port = {&udpPortSpin, "udpPortSpin"},
               .note = {},
               .save = {&udpSaveButton, "udpSaveButton"},
               .cancel = {&udpCancelButton, "udpCancelButton"}});
    advancedTabWidget->addTab(TabWith("udpPage", udpTemplatePanel, udpBarPanel), "UDP Client");
  }
  return advancedPage;
}

// Tab 4: options.
QWidget* TFrmMainKorvane::BuildOptionsTab() {
  optionsPage = new QWidget;
  optionsPage->setObjectName("optionsPage");
  {
    auto* outer = new QVBoxLayout(optionsPage);
    outer->setContentsMargins(4, 4, 4, 4);
    optionsPanel = new QWidget(optionsPage);
    optionsPanel->setObjectName("optionsPanel");
    outer->addWidget(optionsPanel);
    auto* v = new QVBoxLayout(optionsPanel);

    auto* grp = new QGroupBox("Dispositivi", optionsPanel);
    grp->setObjectName("devicesGroupBox");
    auto* g = new QGridLayout(grp);
    badgeReaderCheck = Check(grp, "badgeReaderCheck", "Usa lettore di banda magnetica");
    badgePortCombo = Combo(grp, "badgePortCombo");
    refreshPortsButton = Btn(grp, "refreshPortsButton", "Aggiorna Lista");
    chipReaderCheck = Check(grp, "chipReaderCheck", "Usa lettore di smart card");
    chipReaderCombo = Combo(grp, "chipReaderCombo");
    refreshChipReadersButton = Btn(grp, "refreshChipReadersButton", "Aggiorna Lista");
    secondChipReaderCombo = Combo(grp, "secondChipReaderCombo");
    g->addWidget(badgeReaderCheck, 0, 0);
    g->addWidget(badgePortCombo, 0, 2);
    g->addWidget(refreshPortsButton, 0, 3);
    g->addWidget(chipReaderCheck, 1, 0);
    g->addWidget(Lbl(grp, "#1"), 1, 1);
    g->addWidget(chipReaderCombo, 1, 2);
    g->addWidget(refreshChipReadersButton, 1, 3);
    g->addWidget(Lbl(grp, "#2"), 2, 1);
    g->addWidget(secondChipReaderCombo, 2, 2);
    g->setColumnStretch(2, 1);
    v->addWidget(grp);

    auto* opts = new QGridLayout;
    readSoundCheck = Check(optionsPanel, "readSoundCheck", "Suono di conferma lettura");
    readSoundCheck->setVisible(false);
    lowercaseCheck = Check(optionsPanel, "lowercaseCheck", "Converti i dati in minuscolo con iniziali maiuscole");
    autoStartCheck = Check(optionsPanel, "autoStartCheck", "Avvia Automaticamente");
    autoStartCheck->setVisible(false);
    readIntervalCheck = Check(optionsPanel, "readIntervalCheck", "Tempo minimo fra due letture");
    readIntervalSpin = Spin(optionsPanel, "readIntervalSpin", 1, 20000);
    lockAtStartCheck = Check(optionsPanel, "lockAtStartCheck", "Modifiche disabilitate all'avvio");
    lockOnCloseCheck = Check(optionsPanel, "lockOnCloseCheck", "Disabilita modifiche quando viene chiusa la gestione");
    passwordCheck = Check(optionsPanel, "passwordCheck", "Modifiche protette con password");
    passwordEdit = Edit(optionsPanel, "passwordEdit");
    passwordEdit->setEchoMode(QLineEdit::Password);
    repeatPasswordEdit = Edit(optionsPanel, "repeatPasswordEdit");
    repeatPasswordEdit->setEchoMode(QLineEdit::Password);
    debugLogCheck = Check(optionsPanel, "debugLogCheck", "Salva log di debug");
    auto* tir = new QHBoxLayout;
    tir->addWidget(readIntervalCheck);
    tir->addWidget(readIntervalSpin);
    tir->addWidget(Lbl(optionsPanel, "ms"));
    tir->addStretch(1);
    opts->addWidget(lowercaseCheck, 0, 0, 1, 2);
    opts->addLayout(tir, 1, 0, 1, 2);
    opts->addWidget(debugLogCheck, 2, 0, 1, 2);
    opts->addWidget(lockAtStartCheck, 0, 2, 1, 2);
    opts->addWidget(lockOnCloseCheck, 1, 2, 1, 2);
    opts->addWidget(passwordCheck, 2, 2, 1, 2);
    opts->addWidget(Lbl(optionsPanel, "Password"), 3, 2);
    opts->addWidget(passwordEdit, 3, 3);
    opts->addWidget(Lbl(optionsPanel, "Ripeti Password"), 4, 2);
    opts->addWidget(repeatPasswordEdit, 4, 3);
    opts->setColumnStretch(1, 1);
    opts->setColumnStretch(3, 1);
    v->addLayout(opts);
    v->addStretch(1);
    auto* bb = new QHBoxLayout;
    optionsSaveButton = Btn(optionsPanel, "optionsSaveButton", "Salva");
    optionsCancelButton = Btn(optionsPanel, "optionsCancelButton", "Annulla");
    bb->addStretch(1);
    bb->addWidget(optionsSaveButton);
    bb->addWidget(optionsCancelButton);
    v->addLayout(bb);
  }
  return optionsPage;
}

// Tab 5: the last card read.
QWidget* TFrmMainKorvane::BuildCardTab() {
  cardPage = new QWidget;
  cardPage->setObjectName("cardPage");
  {
    auto* panel = new QWidget(cardPage);
    panel->setObjectName("cardPanel");
    auto* g = new QGridLayout(panel);
    g->setContentsMargins(32, 16, 16, 16);
    g->setHorizontalSpacing(0);
    struct Row {
      const char* caption;
      QLabel** value;
      const char* name;
    };
    const Row rows[] = {
        {"Codice Fiscale", &fiscalCodeLabel, "fiscalCodeLabel"},
        {"Cognome", &surnameLabel, "surnameLabel"},
        {"Nome", &nameLabel, "nameLabel"},
        {"Data di Nascita", &birthDateLabel, "birthDateLabel"},
        {"Età", &ageLabel, "ageLabel"},
        {"Sesso", &sexLabel, "sexLabel"},
        {"Comune di Nascita", &birthTownLabel, "birthTownLabel"},
        {"Provincia di Nascita", &birthProvinceLabel, "birthProvinceLabel"},
        {"Regione di Nascita", &birthRegionLabel, "birthRegionLabel"},
        {"Stato di Nascita", &birthCountryLabel, "birthCountryLabel"},
        {"Residenza", &residenceLabel, "residenceLabel"},
    };
    int r = 0;
    for (const Row& row : rows) {
      auto* cap = new QLabel(QString::fromUtf8(row.caption), panel);
      cap->setMinimumWidth(150);
      auto* val = new QLabel(panel);
      val->setObjectName(row.name);
      val->setMinimumWidth(321);
      val->setFrameShape(QFrame::StyledPanel);
      val->setTextFormat(Qt::PlainText);
      val->setTextInteractionFlags(Qt::TextSelectableByMouse);
      *row.value = val;
      g->addWidget(cap, r, 0);
      g->addWidget(val, r, 1);
      ++r;
    }
    g->setColumnStretch(2, 1);
    g->setRowStretch(r, 1);
    auto* l = new QVBoxLayout(cardPage);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(panel);
  }
  return cardPage;
}

// Tab 6: event log.
QWidget* TFrmMainKorvane::BuildLogTab() {
  logPage = new QWidget;
  logPage->setObjectName("logPage");
  {
    auto* l = new QVBoxLayout(logPage);
    logEdit = new QPlainTextEdit(logPage);
    logEdit->setObjectName("logEdit");
    logEdit->setReadOnly(true);
    logEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    clearLogButton = Btn(logPage, "clearLogButton", "Azzera");
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    h->addWidget(clearLogButton);
    l->addWidget(logEdit, 1);
    l->addLayout(h);
  }
  return logPage;
}

// The status line: reader state, suspension, edit lock.
void TFrmMainKorvane::BuildStatusLine() {
  statusBar()->setObjectName("statusBar");
  statusBar()->setSizeGripEnabled(false);
  auto addPanel = [this](const char* name) {
    auto* l = new QLabel(statusBar());
    l->setObjectName(name);
    l->setFixedWidth(313);
    l->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(l);
    return l;
  };
  readerStateLabel = addPanel("readerStateLabel");
  suspendedLabel = addPanel("suspendedLabel");
  editLockLabel = addPanel("editLockLabel");
}

// The buttons of the tabs and the tab change.
void TFrmMainKorvane::ConnectButtons() {
  for (QPushButton* b :
       {keyboardSaveButton, fileSaveButton, tcpSaveButton, httpSaveButton, udpSaveButton, optionsSaveButton})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { saveChanges(); }); });
  connect(keyboardCancelButton, &QPushButton::clicked, this, [this] { Guarded([this] { cancelKeyboardChanges(); }); });
  for (QPushButton* b : {fileCancelButton, tcpCancelButton, httpCancelButton, udpCancelButton, optionsCancelButton})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { cancelChanges(); }); });
  connect(refreshPortsButton, &QPushButton::clicked, this, [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  connect(refreshChipReadersButton, &QPushButton::clicked, this,
          [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  connect(clearLogButton, &QPushButton::clicked, this, [this] { Guarded([this] { clearLog(); }); });
  connect(chooseFolderButton, &QPushButton::clicked, this, [this] { Guarded([this] { chooseFileFolder(); }); });
  connect(passwordCheck, &QCheckBox::toggled, this, [this] { Guarded([this] { togglePasswordProtection(); }); });
  connect(pagesTabWidget, &QTabWidget::currentChanged, this, [this] { Guarded([this] { enableProfilesMenu(); }); });
}

void TFrmMainKorvane::BuildMenu() {
  mainMenu = new QMenu("Korvane3", this);
  mainMenu->setObjectName("mainMenu");

  editLockAction = mainMenu->addAction(MakeIcon(0), "Disabilita modifiche");
  editLockAction->setObjectName("editLockAction");
  OnMenuCommand(editLockAction, [this] { toggleEditLock(); });
  mainMenu->addSeparator();

  profilesMenu = mainMenu->addMenu("Profili");
  profilesMenu->setObjectName("profilesMenu");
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
  terminateSeparatorAction->setVisible(false);
  terminateAction = mainMenu->addAction(MakeIcon(3), "Termina");
  terminateAction->setObjectName("terminateAction");
  terminateAction->setVisible(false);
  OnMenuCommand(terminateAction, [this] { terminateProgram(); });
  mainMenu->addSeparator();
  // The desktop's own quit command.
  quitAction = mainMenu->addAction("Esci");
  quitAction->setObjectName("quitAction");
  OnMenuCommand(quitAction, [this] { emit quitRequested(); });
}

void TFrmMainKorvane::FillPickLists() {
  for (const auto& row : ModifierSymbols) keyboardKeysList->addItem(QUtf8(row.Name));
  unsigned last = 0;
  for (const auto& key : KeyNameTable) {
    if (key.VKey == last) continue;  // of several names for one key only the first is listed
    keyboardKeysList->addItem(QUtf8(key.Name));
    last = key.VKey;
  }
  for (QListWidget* l : {tcpControlCharsList, fileControlCharsList, httpControlCharsList, udpControlCharsList})
    for (const auto& row : ControlCharTokens) l->addItem(QUtf8(row.Name));
  for (QListWidget* l : {keyboardTokensList, tcpTokensList, fileTokensList, httpTokensList, udpTokensList}) {
    for (const auto& row : CardTokens) l->addItem(QUtf8(row.Name));
    for (const auto& row : ReadTimeTokens) l->addItem(QUtf8(row.Name));
    // Wide enough for the longest caption.
    int widest = 0;
    for (int i = 0; i < l->count(); ++i)
      widest = std::max(widest, l->fontMetrics().horizontalAdvance(l->item(i)->text()));
    l->setMinimumWidth(widest + l->verticalScrollBar()->sizeHint().width() + 2 * l->frameWidth() + 12);
  }
}
