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
const char* const kMemo1Text =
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
const char* const kMemo5Text =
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
  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName("PageControl1");
  vl->addWidget(PageControl1);
  setCentralWidget(central);

  PageControl1->addTab(BuildKeyboardTab(), "Emulazione tastiera");
  PageControl1->addTab(BuildFileTab(), "File di testo");
  PageControl1->addTab(BuildAdvancedTab(), "Avanzate");
  PageControl1->addTab(BuildOptionsTab(), "Opzioni");
  PageControl1->addTab(BuildCardTab(), "Dati Tessera");
  PageControl1->addTab(BuildLogTab(), "Log Eventi");
  PageControl1->setCurrentIndex(3);

  BuildStatusLine();
  CreateTimers();
  ConnectButtons();
  BuildMenu();
}

// Tab 1: keyboard emulation.
QWidget* TFrmMainKorvane::BuildKeyboardTab() {
  Panel3 = BuildTemplateTab("Panel3", Memo1, "Memo1", sListBox2, "sListBox2", sListBox1, "sListBox1");
  Memo1->setPlainText(kMemo1Text);
  Panel2 = new QWidget;
  Panel2->setObjectName("Panel2");
  {
    auto* h = BarLayout(Panel2);
    ckSendKeys = Check(Panel2, "ckSendKeys", "Invia in emulazione tastiera");
    ckPause = Check(Panel2, "ckPause", "Inserisci Pausa fra i caratteri");
    ePauseMSec = Spin(Panel2, "ePauseMSec", 1, 1000);
    Button1 = Btn(Panel2, "Button1", "Salva");
    Button2 = Btn(Panel2, "Button2", "Annulla");
    h->addWidget(ckSendKeys);
    h->addSpacing(16);
    h->addWidget(ckPause);
    h->addWidget(ePauseMSec);
    h->addWidget(Lbl(Panel2, "ms"));
    h->addStretch(1);
    h->addWidget(Button1);
    h->addWidget(Button2);
  }
  TabItem1 = TabWith("TabItem1", Panel3, Panel2);
  return TabItem1;
}

// Tab 2: text file.
QWidget* TFrmMainKorvane::BuildFileTab() {
  Panel5 = BuildTemplateTab("Panel5", Memo3, "Memo3", sListBox6, "sListBox6", sListBox5, "sListBox5");
  Memo3->setPlainText(kDataMemoText);
  Panel7 = new QWidget;
  Panel7->setObjectName("Panel7");
  {
    auto* g = new QGridLayout(Panel7);
    g->setContentsMargins(6, 4, 6, 4);
    ckSaveFile = Check(Panel7, "ckSaveFile", "Salva file di testo");
    AdvDirectoryEdit1 = new QLabel(Panel7);
    AdvDirectoryEdit1->setObjectName("AdvDirectoryEdit1");
    AdvDirectoryEdit1->setFrameShape(QFrame::StyledPanel);
    AdvDirectoryEdit1->setMinimumWidth(300);
    Button14 = Btn(Panel7, "Button14", "Seleziona Cartella");
    AdvMemo3 = new QPlainTextEdit(Panel7);
    AdvMemo3->setObjectName("AdvMemo3");
    AdvMemo3->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvMemo3->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    AdvMemo3->setLineWrapMode(QPlainTextEdit::NoWrap);
    AdvMemo3->setFixedHeight(AdvMemo3->fontMetrics().height() + 12);
    ckAppend = Check(Panel7, "ckAppend", "Accoda i dati se esiste");
    Button3 = Btn(Panel7, "Button3", "Salva");
    Button4 = Btn(Panel7, "Button4", "Annulla");
    g->addWidget(ckSaveFile, 0, 0);
    g->addWidget(Lbl(Panel7, "Cartella"), 0, 1);
    g->addWidget(AdvDirectoryEdit1, 0, 2);
    g->addWidget(Button14, 0, 3);
    g->addWidget(ckAppend, 1, 0);
    g->addWidget(Lbl(Panel7, "Nome File"), 1, 1);
    g->addWidget(AdvMemo3, 1, 2);
    g->setColumnStretch(2, 1);
    g->addWidget(Button3, 0, 4);
    g->addWidget(Button4, 1, 4);
  }
  TabItem2 = TabWith("TabItem2", Panel5, Panel7);
  return TabItem2;
}

// Tab 3: advanced (TCP, HTTP, UDP).
QWidget* TFrmMainKorvane::BuildAdvancedTab() {
  TabItem3 = new QWidget;
  TabItem3->setObjectName("TabItem3");
  {
    auto* l = new QVBoxLayout(TabItem3);
    l->setContentsMargins(4, 4, 4, 4);
    PageControlAdv = new QTabWidget(TabItem3);
    PageControlAdv->setObjectName("PageControlAdv");
    l->addWidget(PageControlAdv);

    Panel8 = BuildTemplateTab("Panel8", Memo2, "Memo2", sListBox4, "sListBox4", sListBox3, "sListBox3");
    Memo2->setPlainText(kDataMemoText);
    OutputBar({.panel = {&Panel11, "Panel11"},
               .check = {&ckSendTCP, "ckSendTCP"},
               .checkText = "Invia ad un server TCP",
               .address = {&jvIPAddress1, "jvIPAddress1"},
               .port = {&eTCPPort, "eTCPPort"},
               .note = {},
               .save = {&Button10, "Button10"},
               .cancel = {&Button11, "Button11"}});
    PageControlAdv->addTab(TabWith("TabItemTCP", Panel8, Panel11), "TCP Client");

    Panel12 = BuildTemplateTab("Panel12", Memo4, "Memo4", sListBox8, "sListBox8", sListBox7, "sListBox7");
    Memo4->setPlainText(kDataMemoText);
    OutputBar({.panel = {&Panel14, "Panel14"},
               .check = {&ckHttp, "ckHttp"},
               .checkText = "Attiva Server HTTP",
               .address = {},
               .port = {&eHttpPort, "eHttpPort"},
               .note = {&lblhttp, "lblhttp"},
               .noteText = "http://<ip>:80/getcard",
               .save = {&Button12, "Button12"},
               .cancel = {&Button13, "Button13"}});
    PageControlAdv->addTab(TabWith("TabItemHTTP", Panel12, Panel14), "Http Server");

    Panel16 = BuildTemplateTab("Panel16", Memo5, "Memo5", sListBox10, "sListBox10", sListBox9, "sListBox9");
    Memo5->setPlainText(kMemo5Text);
    OutputBar({.panel = {&Panel17, "Panel17"},
               .check = {&ckSendUDP, "ckSendUDP"},
               .checkText = "Invia ad un server UDP",
               .address = {&jvIPAddress2, "jvIPAddress2"},
               .port = {&eUDPPort, "eUDPPort"},
               .note = {},
               .save = {&Button15, "Button15"},
               .cancel = {&Button16, "Button16"}});
    PageControlAdv->addTab(TabWith("TabItemUDP", Panel16, Panel17), "UDP Client");
  }
  return TabItem3;
}

// Tab 4: options.
QWidget* TFrmMainKorvane::BuildOptionsTab() {
  TabItem4 = new QWidget;
  TabItem4->setObjectName("TabItem4");
  {
    auto* outer = new QVBoxLayout(TabItem4);
    outer->setContentsMargins(4, 4, 4, 4);
    Panel1 = new QWidget(TabItem4);
    Panel1->setObjectName("Panel1");
    outer->addWidget(Panel1);
    auto* v = new QVBoxLayout(Panel1);

    auto* grp = new QGroupBox("Dispositivi", Panel1);
    grp->setObjectName("GroupBox1");
    auto* g = new QGridLayout(grp);
    ckBru = Check(grp, "ckBru", "Usa lettore di banda magnetica");
    cbBruComs = Combo(grp, "cbBruComs");
    Button5 = Btn(grp, "Button5", "Aggiorna Lista");
    ckCrs = Check(grp, "ckCrs", "Usa lettore di smart card");
    cbSmartCardreaders = Combo(grp, "cbSmartCardreaders");
    Button6 = Btn(grp, "Button6", "Aggiorna Lista");
    cbNFC = Combo(grp, "cbNFC");
    g->addWidget(ckBru, 0, 0);
    g->addWidget(cbBruComs, 0, 2);
    g->addWidget(Button5, 0, 3);
    g->addWidget(ckCrs, 1, 0);
    g->addWidget(Lbl(grp, "#1"), 1, 1);
    g->addWidget(cbSmartCardreaders, 1, 2);
    g->addWidget(Button6, 1, 3);
    g->addWidget(Lbl(grp, "#2"), 2, 1);
    g->addWidget(cbNFC, 2, 2);
    g->setColumnStretch(2, 1);
    v->addWidget(grp);

    auto* opts = new QGridLayout;
    ckSoundLettura = Check(Panel1, "ckSoundLettura", "Suono di conferma lettura");
    ckSoundLettura->setVisible(false);
    ckLowercase = Check(Panel1, "ckLowercase", "Converti i dati in minuscolo con iniziali maiuscole");
    ckAutoStart = Check(Panel1, "ckAutoStart", "Avvia Automaticamente");
    ckAutoStart->setVisible(false);
    ckTimeInterRead = Check(Panel1, "ckTimeInterRead", "Tempo minimo fra due letture");
    eTimeInterRead = Spin(Panel1, "eTimeInterRead", 1, 20000);
    ckModificheDisab = Check(Panel1, "ckModificheDisab", "Modifiche disabilitate all'avvio");
    ckDisabOnClose = Check(Panel1, "ckDisabOnClose", "Disabilita modifiche quando viene chiusa la gestione");
    ckPwd = Check(Panel1, "ckPwd", "Modifiche protette con password");
    ePwd1 = Edit(Panel1, "ePwd1");
    ePwd1->setEchoMode(QLineEdit::Password);
    ePwd2 = Edit(Panel1, "ePwd2");
    ePwd2->setEchoMode(QLineEdit::Password);
    ckAdvChipLog = Check(Panel1, "ckAdvChipLog", "Salva log di debug");
    auto* tir = new QHBoxLayout;
    tir->addWidget(ckTimeInterRead);
    tir->addWidget(eTimeInterRead);
    tir->addWidget(Lbl(Panel1, "ms"));
    tir->addStretch(1);
    opts->addWidget(ckLowercase, 0, 0, 1, 2);
    opts->addLayout(tir, 1, 0, 1, 2);
    opts->addWidget(ckAdvChipLog, 2, 0, 1, 2);
    opts->addWidget(ckModificheDisab, 0, 2, 1, 2);
    opts->addWidget(ckDisabOnClose, 1, 2, 1, 2);
    opts->addWidget(ckPwd, 2, 2, 1, 2);
    opts->addWidget(Lbl(Panel1, "Password"), 3, 2);
    opts->addWidget(ePwd1, 3, 3);
    opts->addWidget(Lbl(Panel1, "Ripeti Password"), 4, 2);
    opts->addWidget(ePwd2, 4, 3);
    opts->setColumnStretch(1, 1);
    opts->setColumnStretch(3, 1);
    v->addLayout(opts);
    v->addStretch(1);
    auto* bb = new QHBoxLayout;
    Button7 = Btn(Panel1, "Button7", "Salva");
    Button8 = Btn(Panel1, "Button8", "Annulla");
    bb->addStretch(1);
    bb->addWidget(Button7);
    bb->addWidget(Button8);
    v->addLayout(bb);
  }
  return TabItem4;
}

// Tab 5: the last card read.
QWidget* TFrmMainKorvane::BuildCardTab() {
  TabItem5 = new QWidget;
  TabItem5->setObjectName("TabItem5");
  {
    auto* panel = new QWidget(TabItem5);
    panel->setObjectName("Panel4");
    auto* g = new QGridLayout(panel);
    g->setContentsMargins(32, 16, 16, 16);
    g->setHorizontalSpacing(0);
    struct Row {
      const char* caption;
      QLabel** value;
      const char* name;
    };
    const Row rows[] = {
        {"Codice Fiscale", &LabeledEdit1, "LabeledEdit1"},
        {"Cognome", &LabeledEdit2, "LabeledEdit2"},
        {"Nome", &LabeledEdit3, "LabeledEdit3"},
        {"Data di Nascita", &LabeledEdit4, "LabeledEdit4"},
        {"Età", &LabeledEdit5, "LabeledEdit5"},
        {"Sesso", &LabeledEdit6, "LabeledEdit6"},
        {"Comune di Nascita", &LabeledEdit7, "LabeledEdit7"},
        {"Provincia di Nascita", &LabeledEdit8, "LabeledEdit8"},
        {"Regione di Nascita", &LabeledEdit9, "LabeledEdit9"},
        {"Stato di Nascita", &LabeledEdit10, "LabeledEdit10"},
        {"Residenza", &LabeledEdit12, "LabeledEdit12"},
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
    auto* l = new QVBoxLayout(TabItem5);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(panel);
  }
  return TabItem5;
}

// Tab 6: event log.
QWidget* TFrmMainKorvane::BuildLogTab() {
  TabItem6 = new QWidget;
  TabItem6->setObjectName("TabItem6");
  {
    auto* l = new QVBoxLayout(TabItem6);
    MemoLog = new QPlainTextEdit(TabItem6);
    MemoLog->setObjectName("MemoLog");
    MemoLog->setReadOnly(true);
    MemoLog->setLineWrapMode(QPlainTextEdit::NoWrap);
    Button9 = Btn(TabItem6, "Button9", "Azzera");
    auto* h = new QHBoxLayout;
    h->addStretch(1);
    h->addWidget(Button9);
    l->addWidget(MemoLog, 1);
    l->addLayout(h);
  }
  return TabItem6;
}

// The status line: reader state, suspension, edit lock.
void TFrmMainKorvane::BuildStatusLine() {
  statusBar()->setObjectName("StatusBar1");
  statusBar()->setSizeGripEnabled(false);
  auto addPanel = [this](const char* name) {
    auto* l = new QLabel(statusBar());
    l->setObjectName(name);
    l->setFixedWidth(313);
    l->setTextFormat(Qt::PlainText);
    statusBar()->addWidget(l);
    return l;
  };
  Panel_1 = addPanel("Panel_1");
  Panel_2 = addPanel("Panel_2");
  Panel_3 = addPanel("Panel_3");
}

// The buttons of the tabs and the tab change.
void TFrmMainKorvane::ConnectButtons() {
  for (QPushButton* b : {Button1, Button3, Button10, Button12, Button15, Button7})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { Button1Click(); }); });
  connect(Button2, &QPushButton::clicked, this, [this] { Guarded([this] { Button2Click(); }); });
  for (QPushButton* b : {Button4, Button11, Button13, Button16, Button8})
    connect(b, &QPushButton::clicked, this, [this] { Guarded([this] { Button4Click(); }); });
  connect(Button5, &QPushButton::clicked, this, [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  connect(Button6, &QPushButton::clicked, this, [this] { Guarded([this] { RefreshDeviceLists(false); }); });
  connect(Button9, &QPushButton::clicked, this, [this] { Guarded([this] { Button9Click(); }); });
  connect(Button14, &QPushButton::clicked, this, [this] { Guarded([this] { Button14Click(); }); });
  connect(ckPwd, &QCheckBox::toggled, this, [this] { Guarded([this] { ckPwdChange(); }); });
  connect(PageControl1, &QTabWidget::currentChanged, this, [this] { Guarded([this] { PageControl1Change(); }); });
}

void TFrmMainKorvane::BuildMenu() {
  MainMenu1 = new QMenu("Korvane3", this);
  MainMenu1->setObjectName("MainMenu1");

  BloccoModifiche1 = MainMenu1->addAction(MakeIcon(0), "Disabilita modifiche");
  BloccoModifiche1->setObjectName("BloccoModifiche1");
  OnMenuCommand(BloccoModifiche1, [this] { BloccoModifiche1Click(); });
  MainMenu1->addSeparator();

  Profili1 = MainMenu1->addMenu("Profili");
  Profili1->setObjectName("Profili1");
  auto* nuovo = Profili1->addAction("Nuovo");
  nuovo->setObjectName("MenuItem3");
  actSalvaProfilo = Profili1->addAction("Salva");
  actSalvaProfilo->setObjectName("actSalvaProfilo");
  ActSalvaConNome = Profili1->addAction("Salva con nome");
  ActSalvaConNome->setObjectName("ActSalvaConNome");
  auto* props = Profili1->addAction(QString::fromUtf8("Proprietà"));
  props->setObjectName("EditProfilo1");
  SettacomePredefinito1 = Profili1->addAction("Setta come Predefinito");
  SettacomePredefinito1->setObjectName("SettacomePredefinito1");
  SettacomePredefinito1->setCheckable(true);
  Profili1->addSeparator();
  actgestisciProfili = Profili1->addAction("Gestisci Profili");
  actgestisciProfili->setObjectName("actgestisciProfili");
  OnMenuCommand(actSalvaProfilo, [this] { actSalvaProfiloExecute(); });

  auto* help = MainMenu1->addMenu("?");
  help->setObjectName("MenuItem7");
  help->addAction("Aiuto")->setObjectName("MenuItem8");
  help->addAction("Informazioni")->setObjectName("MenuItem9");
  MainMenu1->addSeparator();

  MenuItem4 = MainMenu1->addAction("Apri gestione");
  MenuItem4->setObjectName("MenuItem4");
  OnMenuCommand(MenuItem4, [this] { MenuItem4Click(); });
  MenuItem18 = MainMenu1->addAction("Chiudi gestione");
  MenuItem18->setObjectName("MenuItem18");
  OnMenuCommand(MenuItem18, [this] { MenuItem18Click(); });
  MainMenu1->addSeparator();

  ActSospendi = MainMenu1->addAction("Sospendi esecuzione");
  ActSospendi->setObjectName("ActSospendi");
  ActSospendi->setCheckable(true);
  OnMenuCommand(ActSospendi, [this] { ActSospendiExecute(); });
  MainMenu1->addSeparator();

  mnBackup = MainMenu1->addAction("Backup impostazioni");
  mnBackup->setObjectName("mnBackup");
  MenuItem16 = MainMenu1->addAction("Ripristino impostazioni");
  MenuItem16->setObjectName("MenuItem16");
  MenuItem5 = MainMenu1->addSeparator();
  MenuItem5->setObjectName("MenuItem5");
  MenuItem5->setVisible(false);
  MenuItem6 = MainMenu1->addAction(MakeIcon(3), "Termina");
  MenuItem6->setObjectName("MenuItem6");
  MenuItem6->setVisible(false);
  OnMenuCommand(MenuItem6, [this] { MenuItem6Click(); });
  MainMenu1->addSeparator();
  // The desktop's own quit command.
  MenuEsci = MainMenu1->addAction("Esci");
  MenuEsci->setObjectName("MenuEsci");
  OnMenuCommand(MenuEsci, [this] { emit quitRequested(); });
}

void TFrmMainKorvane::FillPickLists() {
  for (const auto& row : ModifierSymbols) sListBox1->addItem(QUtf8(row.Name));
  unsigned last = 0;
  for (const auto& key : KeyNameTable) {
    if (key.VKey == last) continue;  // of several names for one key only the first is listed
    sListBox1->addItem(QUtf8(key.Name));
    last = key.VKey;
  }
  for (QListWidget* l : {sListBox3, sListBox5, sListBox7, sListBox9})
    for (const auto& row : ControlCharTokens) l->addItem(QUtf8(row.Name));
  for (QListWidget* l : {sListBox2, sListBox4, sListBox6, sListBox8, sListBox10}) {
    for (const auto& row : CardTokens) l->addItem(QUtf8(row.Name));
    for (const auto& row : ReadTimeTokens) l->addItem(QUtf8(row.Name));
    // Wide enough for the longest caption.
    int widest = 0;
    for (int i = 0; i < l->count(); ++i)
      widest = std::max(widest, l->fontMetrics().horizontalAdvance(l->item(i)->text()));
    l->setMinimumWidth(widest + l->verticalScrollBar()->sizeHint().width() + 2 * l->frameWidth() + 12);
  }
}
