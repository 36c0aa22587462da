#include "UMainKorvane.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTextBlock>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "AppDialogs.h"
#include "AppText.h"
#include "KorvaneApplication.h"
#include "badge/BRU53BadgeReader.h"
#include "badge/SerialPorts.h"
#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "core/Exceptions.h"
#include "config/ConfigStore.h"
#include "core/TSManager.h"
#include "dialogs/DialogForms.h"
#include "dialogs/uPwd.h"
#include "fiscal/UCodFisc.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeyTables.h"
#include "keyboard/SendKeys.h"
#include "log/UTSLog.h"
#include "os/TSOSInterface.h"
#include "template/TemplateExpander.h"
#include "template/korvaneConst.h"

TFrmMainKorvane* FrmMainKorvane = nullptr;

namespace {

namespace fs = std::filesystem;

constexpr int kLogViewLines = 800;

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

// Pictures of the menu: 0 closed padlock, 1 open padlock, 2 suspended, 3 "Termina"; and the
// program's own icon (-1).
QIcon MakeIcon(int kind) {
  const int s = kind < 0 ? 64 : 16;
  QPixmap pm(s, s);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  if (kind < 0) {
    // A card with a stripe: the program's tray icon.
    p.setBrush(QColor(0x1f, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 10, 60, 44), 7, 7);
    p.setBrush(QColor(0x20, 0x20, 0x20));
    p.drawRect(QRectF(2, 18, 60, 8));
    p.setBrush(QColor(0xf2, 0xc1, 0x4e));
    p.drawRoundedRect(QRectF(10, 32, 14, 12), 2, 2);
  } else if (kind <= 1) {
    p.setPen(QPen(QColor(0x40, 0x40, 0x40), 1.6));
    p.setBrush(Qt::NoBrush);
    if (kind == 0) p.drawArc(QRectF(4, 1, 8, 10), 0, 180 * 16);
    else p.drawArc(QRectF(8, 1, 8, 10), 0, 180 * 16);
    p.setBrush(QColor(0xd0, 0xa0, 0x20));
    p.drawRect(QRectF(2.5, 7, 11, 8));
  } else if (kind == 2) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xc0, 0x30, 0x30));
    p.drawRect(QRectF(3, 2, 4, 12));
    p.drawRect(QRectF(9, 2, 4, 12));
  } else {
    p.setPen(QPen(QColor(0xc0, 0x30, 0x30), 2));
    p.drawLine(3, 3, 13, 13);
    p.drawLine(13, 3, 3, 13);
  }
  return QIcon(pm);
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text, bool checked) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  c->setChecked(checked);
  return c;
}

QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi, int value) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  s->setRange(lo, hi);
  s->setValue(value);
  return s;
}

QPushButton* Btn(QWidget* parent, const char* name, const QString& text) {
  auto* b = new QPushButton(text, parent);
  b->setObjectName(name);
  return b;
}

QLabel* Lbl(QWidget* parent, const QString& text) { return new QLabel(text, parent); }

QLineEdit* Edit(QWidget* parent, const char* name, const QString& text) {
  auto* e = new QLineEdit(text, parent);
  e->setObjectName(name);
  return e;
}

QComboBox* Combo(QWidget* parent, const char* name) {
  auto* c = new QComboBox(parent);
  c->setObjectName(name);
  c->setMinimumWidth(260);
  return c;
}

// The bar under an output's template: the switch, the address (where the output has one), the
// port, a note (where there is one), "Salva" and "Annulla".
struct TOutputBarSpec {
  const char* panel = nullptr;
  const char* check = nullptr;
  const char* checkText = nullptr;
  const char* address = nullptr;  // nullptr: no address field
  const char* port = nullptr;
  int portDefault = 1;
  const char* note = nullptr;  // nullptr: no note
  const char* noteText = nullptr;
  const char* save = nullptr;
  const char* cancel = nullptr;
};

struct TOutputBar {
  QWidget* panel = nullptr;
  QCheckBox* check = nullptr;
  QLineEdit* address = nullptr;
  QSpinBox* port = nullptr;
  QLabel* note = nullptr;
  QPushButton* save = nullptr;
  QPushButton* cancel = nullptr;
};

TOutputBar OutputBar(const TOutputBarSpec& s) {
  TOutputBar b;
  b.panel = new QWidget;
  b.panel->setObjectName(s.panel);
  auto* h = new QHBoxLayout(b.panel);
  h->setContentsMargins(6, 4, 6, 4);
  // Created in tab order.
  b.check = Check(b.panel, s.check, s.checkText, false);
  if (s.address) b.address = Edit(b.panel, s.address, "127.0.0.1");
  b.port = Spin(b.panel, s.port, 1, 65535, s.portDefault);
  if (s.note) {
    b.note = new QLabel(s.noteText, b.panel);
    b.note->setObjectName(s.note);
    b.note->setTextFormat(Qt::PlainText);
  }
  b.save = Btn(b.panel, s.save, "Salva");
  b.cancel = Btn(b.panel, s.cancel, "Annulla");
  h->addWidget(b.check);
  h->addSpacing(16);
  if (b.address) {
    h->addWidget(Lbl(b.panel, "Indirizzo IP"));
    h->addWidget(b.address);
  }
  h->addWidget(Lbl(b.panel, "Porta"));
  h->addWidget(b.port);
  if (b.note) {
    h->addSpacing(16);
    h->addWidget(b.note);
  }
  h->addStretch(1);
  h->addWidget(b.save);
  h->addWidget(b.cancel);
  return b;
}

QString QUtf8(std::string_view s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

// An editor's text as 8-bit lines; `text` is the whole text when the editor holds one line.
std::vector<std::string> EditorLines(const QPlainTextEdit* m) { return AnsiLines(m->toPlainText()); }

// Selects the entry whose text equals `text` without regard to ASCII case; -1 (none) otherwise.
int FindEntry(const QComboBox* cb, const std::string& text) {
  for (int i = 0; i < cb->count(); ++i)
    if (AnsiSameText(AnsiOf(cb->itemText(i)), text)) return i;
  return -1;
}

std::string SelectedText(const QComboBox* cb) {
  return cb->currentIndex() >= 0 ? AnsiOf(cb->currentText()) : std::string();
}

void SetEntries(QComboBox* cb, const std::vector<std::string>& items) {
  cb->clear();
  for (const auto& s : items) cb->addItem(QAnsi(s));
  cb->setCurrentIndex(-1);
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
  } else {
    p.apppath = x;
    p.respath = x + "Contents/Resources/data/";
    p.imgpath = x + "Contents/Resources/img/";
  }
  return p;
}

// ---------------------------------------------------------------------------------------------
// Creation and layout

TFrmMainKorvane::TFrmMainKorvane(const std::string& exeDir,
                                 std::shared_ptr<TKeySender> keySender,
                                 std::unique_ptr<TGlobalHotkeys> hotkeys, QWidget* parent)
    : QMainWindow(parent),
      fHotkeys(std::move(hotkeys)),
      fKeySender(std::move(keySender)),
      paths_(ComputeAppPaths(exeDir)) {
  FrmMainKorvane = this;
  BuildForm();
  ConnectTemplateEditors();
  ConnectProfileCommands();
  FormCreate();
}

TFrmMainKorvane::~TFrmMainKorvane() {
  FormDestroy();
  if (FrmMainKorvane == this) FrmMainKorvane = nullptr;
}

QWidget* TFrmMainKorvane::BuildTemplateTab(const char* clientName, QPlainTextEdit*& memo,
                                           const char* memoName, QListWidget*& cardList,
                                           const char* cardListName, QListWidget*& secondList,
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
  setWindowIcon(MakeIcon(-1));
  resize(988, 582);

  auto* central = new QWidget(this);
  auto* vl = new QVBoxLayout(central);
  vl->setContentsMargins(4, 4, 4, 0);
  PageControl1 = new QTabWidget(central);
  PageControl1->setObjectName("PageControl1");
  vl->addWidget(PageControl1);
  setCentralWidget(central);

  auto barLayout = [](QWidget* bar) {
    auto* h = new QHBoxLayout(bar);
    h->setContentsMargins(6, 4, 6, 4);
    return h;
  };
  auto tabWith = [](const char* name, QWidget* client, QWidget* bar) {
    auto* t = new QWidget;
    t->setObjectName(name);
    auto* l = new QVBoxLayout(t);
    l->setContentsMargins(4, 4, 4, 4);
    l->addWidget(client, 1);
    l->addWidget(bar);
    return t;
  };

  // Tab 1: keyboard emulation.
  Panel3 = BuildTemplateTab("Panel3", Memo1, "Memo1", sListBox2, "sListBox2", sListBox1, "sListBox1");
  Memo1->setPlainText(kMemo1Text);
  Panel2 = new QWidget;
  Panel2->setObjectName("Panel2");
  {
    auto* h = barLayout(Panel2);
    ckSendKeys = Check(Panel2, "ckSendKeys", "Invia in emulazione tastiera", true);
    ckPause = Check(Panel2, "ckPause", "Inserisci Pausa fra i caratteri", false);
    ePauseMSec = Spin(Panel2, "ePauseMSec", 1, 1000, 15);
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
  TabItem1 = tabWith("TabItem1", Panel3, Panel2);

  // Tab 2: text file.
  Panel5 = BuildTemplateTab("Panel5", Memo3, "Memo3", sListBox6, "sListBox6", sListBox5, "sListBox5");
  Memo3->setPlainText(kDataMemoText);
  Panel7 = new QWidget;
  Panel7->setObjectName("Panel7");
  {
    auto* g = new QGridLayout(Panel7);
    g->setContentsMargins(6, 4, 6, 4);
    ckSaveFile = Check(Panel7, "ckSaveFile", "Salva file di testo", false);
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
    ckAppend = Check(Panel7, "ckAppend", "Accoda i dati se esiste", false);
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
  TabItem2 = tabWith("TabItem2", Panel5, Panel7);

  // Tab 3: advanced (TCP, HTTP, UDP).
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
    {
      TOutputBar b = OutputBar({.panel = "Panel11", .check = "ckSendTCP", .checkText = "Invia ad un server TCP",
                                .address = "jvIPAddress1", .port = "eTCPPort", .portDefault = 1,
                                .save = "Button10", .cancel = "Button11"});
      Panel11 = b.panel;
      ckSendTCP = b.check;
      jvIPAddress1 = b.address;
      eTCPPort = b.port;
      Button10 = b.save;
      Button11 = b.cancel;
    }
    PageControlAdv->addTab(tabWith("TabItemTCP", Panel8, Panel11), "TCP Client");

    Panel12 = BuildTemplateTab("Panel12", Memo4, "Memo4", sListBox8, "sListBox8", sListBox7, "sListBox7");
    Memo4->setPlainText(kDataMemoText);
    {
      TOutputBar b = OutputBar({.panel = "Panel14", .check = "ckHttp", .checkText = "Attiva Server HTTP",
                                .port = "eHttpPort", .portDefault = 80, .note = "lblhttp",
                                .noteText = "http://<ip>:80/getcard", .save = "Button12", .cancel = "Button13"});
      Panel14 = b.panel;
      ckHttp = b.check;
      eHttpPort = b.port;
      lblhttp = b.note;
      Button12 = b.save;
      Button13 = b.cancel;
    }
    PageControlAdv->addTab(tabWith("TabItemHTTP", Panel12, Panel14), "Http Server");

    Panel16 = BuildTemplateTab("Panel16", Memo5, "Memo5", sListBox10, "sListBox10", sListBox9, "sListBox9");
    Memo5->setPlainText(kMemo5Text);
    {
      TOutputBar b = OutputBar({.panel = "Panel17", .check = "ckSendUDP", .checkText = "Invia ad un server UDP",
                                .address = "jvIPAddress2", .port = "eUDPPort", .portDefault = 1,
                                .save = "Button15", .cancel = "Button16"});
      Panel17 = b.panel;
      ckSendUDP = b.check;
      jvIPAddress2 = b.address;
      eUDPPort = b.port;
      Button15 = b.save;
      Button16 = b.cancel;
    }
    PageControlAdv->addTab(tabWith("TabItemUDP", Panel16, Panel17), "UDP Client");
  }

  // Tab 4: options.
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
    ckBru = Check(grp, "ckBru", "Usa lettore di banda magnetica", false);
    cbBruComs = Combo(grp, "cbBruComs");
    Button5 = Btn(grp, "Button5", "Aggiorna Lista");
    ckCrs = Check(grp, "ckCrs", "Usa lettore di smart card", true);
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
    ckSoundLettura = Check(Panel1, "ckSoundLettura", "Suono di conferma lettura", false);
    ckSoundLettura->setVisible(false);
    ckLowercase = Check(Panel1, "ckLowercase", "Converti i dati in minuscolo con iniziali maiuscole", false);
    ckAutoStart = Check(Panel1, "ckAutoStart", "Avvia Automaticamente", false);
    ckAutoStart->setVisible(false);
    ckTimeInterRead = Check(Panel1, "ckTimeInterRead", "Tempo minimo fra due letture", false);
    eTimeInterRead = Spin(Panel1, "eTimeInterRead", 1, 20000, 1);
    ckModificheDisab = Check(Panel1, "ckModificheDisab", "Modifiche disabilitate all'avvio", false);
    ckDisabOnClose = Check(Panel1, "ckDisabOnClose", "Disabilita modifiche quando viene chiusa la gestione", true);
    ckPwd = Check(Panel1, "ckPwd", "Modifiche protette con password", false);
    ePwd1 = Edit(Panel1, "ePwd1", "");
    ePwd1->setEchoMode(QLineEdit::Password);
    ePwd2 = Edit(Panel1, "ePwd2", "");
    ePwd2->setEchoMode(QLineEdit::Password);
    ckAdvChipLog = Check(Panel1, "ckAdvChipLog", "Salva log di debug", false);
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

  // Tab 5: the last card read.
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

  // Tab 6: event log.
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

  PageControl1->addTab(TabItem1, "Emulazione tastiera");
  PageControl1->addTab(TabItem2, "File di testo");
  PageControl1->addTab(TabItem3, "Avanzate");
  PageControl1->addTab(TabItem4, "Opzioni");
  PageControl1->addTab(TabItem5, "Dati Tessera");
  PageControl1->addTab(TabItem6, "Log Eventi");
  PageControl1->setCurrentIndex(3);

  // Status line.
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

  // Timers, all off until the start switches them on.
  auto makeTimer = [this](const char* name, int ms, bool once) {
    auto* t = new QTimer(this);
    t->setObjectName(name);
    t->setInterval(ms);
    t->setSingleShot(once);
    return t;
  };
  Timer1 = makeTimer("Timer1", 1000, false);
  TimerCNS = makeTimer("TimerCNS", 200, false);
  TimerStart = makeTimer("TimerStart", 1000, true);
  TimerStartHide = makeTimer("TimerStartHide", 1000, true);
  TimerTerminate = makeTimer("TimerTerminate", 1000, true);
  TimerTray = makeTimer("TimerTray", 2000, false);
  connect(Timer1, &QTimer::timeout, this, [this] { Guarded([this] { Timer1Timer(); }); });
  connect(TimerCNS, &QTimer::timeout, this, [this] { Guarded([this] { TimerCNSTimer(); }); });
  connect(TimerStart, &QTimer::timeout, this, [this] { Guarded([this] { TimerStartTimer(); }); });
  connect(TimerStartHide, &QTimer::timeout, this, [this] { Guarded([this] { TimerStartHideTimer(); }); });
  connect(TimerTerminate, &QTimer::timeout, this, [this] { Guarded([this] { TimerTerminateTimer(); }); });
  connect(TimerTray, &QTimer::timeout, this, [this] { Guarded([this] { TryTray(); }); });

  // Buttons.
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

  BuildMenu();
}

void TFrmMainKorvane::BuildMenu() {
  MainMenu1 = new QMenu("Korvane3", this);
  MainMenu1->setObjectName("MainMenu1");

  BloccoModifiche1 = MainMenu1->addAction(MakeIcon(0), "Disabilita modifiche");
  BloccoModifiche1->setObjectName("BloccoModifiche1");
  connect(BloccoModifiche1, &QAction::triggered, this, [this] { Guarded([this] { BloccoModifiche1Click(); }); });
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
  connect(actSalvaProfilo, &QAction::triggered, this, [this] { Guarded([this] { actSalvaProfiloExecute(); }); });

  auto* help = MainMenu1->addMenu("?");
  help->setObjectName("MenuItem7");
  help->addAction("Aiuto")->setObjectName("MenuItem8");
  help->addAction("Informazioni")->setObjectName("MenuItem9");
  MainMenu1->addSeparator();

  MenuItem4 = MainMenu1->addAction("Apri gestione");
  MenuItem4->setObjectName("MenuItem4");
  connect(MenuItem4, &QAction::triggered, this, [this] { Guarded([this] { MenuItem4Click(); }); });
  MenuItem18 = MainMenu1->addAction("Chiudi gestione");
  MenuItem18->setObjectName("MenuItem18");
  connect(MenuItem18, &QAction::triggered, this, [this] { Guarded([this] { MenuItem18Click(); }); });
  MainMenu1->addSeparator();

  ActSospendi = MainMenu1->addAction("Sospendi esecuzione");
  ActSospendi->setObjectName("ActSospendi");
  ActSospendi->setCheckable(true);
  connect(ActSospendi, &QAction::triggered, this, [this] {
    // Qt has already flipped the check; the handler flips it itself.
    ActSospendi->setChecked(!ActSospendi->isChecked());
    Guarded([this] { ActSospendiExecute(); });
  });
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
  connect(MenuItem6, &QAction::triggered, this, [this] { Guarded([this] { MenuItem6Click(); }); });
  MainMenu1->addSeparator();
  // The desktop's own quit command.
  MenuEsci = MainMenu1->addAction("Esci");
  MenuEsci->setObjectName("MenuEsci");
  connect(MenuEsci, &QAction::triggered, this, [this] { Guarded([this] { emit quitRequested(); }); });
}

// The tray where the desktop has one; otherwise the same menu in the window's menu bar, and the
// tray is tried again for a while (early in a login it may come up after us).
void TFrmMainKorvane::SetupTray() {
  menuBar()->addMenu(MainMenu1);
  menuBar()->setVisible(false);
  TryTray();
  if (!trayIcon_) {
    menuBar()->setVisible(true);
    TimerTray->start();
  }
}

void TFrmMainKorvane::TryTray() {
  if (trayIcon_) {
    TimerTray->stop();
    return;
  }
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    if (++fTrayTries >= 15) TimerTray->stop();
    return;
  }
  TimerTray->stop();
  trayIcon_ = new QSystemTrayIcon(MakeIcon(-1), this);
  trayIcon_->setObjectName("TrayIcon");
  trayIcon_->setToolTip("Korvane3");
  trayIcon_->setContextMenu(MainMenu1);
  connect(trayIcon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) {
    if (r == QSystemTrayIcon::Trigger || r == QSystemTrayIcon::DoubleClick) Guarded([this] { MenuItem4Click(); });
  });
  trayIcon_->show();
  menuBar()->setVisible(false);
}

bool TFrmMainKorvane::HasTray() const { return trayIcon_ != nullptr; }

// The tray went away (its panel quit): the menu moves into the window, and a hidden window comes
// back minimised, so that the program stays reachable; the tray is looked for again.
void TFrmMainKorvane::CheckTray() {
  if (!trayIcon_ || QSystemTrayIcon::isSystemTrayAvailable()) return;
  delete trayIcon_;
  trayIcon_ = nullptr;
  menuBar()->setVisible(true);
  if (!isVisible()) showMinimized();
  fTrayTries = 0;
  TimerTray->start();
}

// ---------------------------------------------------------------------------------------------
// Lifecycle

void TFrmMainKorvane::FormCreate() {
  SetAppExceptionHandler([this](std::exception_ptr e) { AppException(e); });
  fFirstShow = true;
  // (No process activity: Linux does not nap a desktop program's timers.)
  fProfilesGlobalHotkeys.clear();

  TSManager = std::make_unique<TTSManager>();
  TSManager->OnCardReaded = [this](TTSManager*, const TCardRecord& values) { TSManagerCardReaded(values); };
  TSManager->OnDispoState = [this](TTSManager*, int32_t dispo, bool isok, const std::string& desc) {
    TSManagerDispoState(dispo, isok, desc);
  };
  TSManager->OnDispoError = [this](TTSManager*, int32_t dispo, const std::string& desc) {
    TSManagerDispoError(dispo, desc);
  };
  TSManager->OnSmartReaderChanged = [this](TTSManager*, const std::vector<std::string>& list) {
    TSManagerSmartReaderChanged(list);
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
    if (lines.empty())
      throw std::runtime_error("File vuoto: " + Utf8ToAnsi(paths_.respath + "comuni.csv"));
    lines.erase(lines.begin());
    LoadComuni(lines);
    lines = ReadTextLines(paths_.respath + "stati_iso.csv");
    LoadStati(lines);
  } catch (const std::exception& e) {
    TAppDialogs::ErrorBox(QAnsi(e.what()));
  }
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
    TSManager->Cfg.autostart = ckAutoStart->isChecked();
  } catch (...) {
    if (!pending) pending = std::current_exception();
  }
  ConfigToControls();
  TimerStart->start();
  emit firstShowDone();
  if (pending) std::rethrow_exception(pending);
}

void TFrmMainKorvane::TimerStartTimer() {
  TimerStart->stop();
  std::exception_ptr pending;
  try {
    LogMessage("Start");
    RefreshDeviceLists(true);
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
    if (HasTray()) TimerStartHide->start();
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
    connect(hotKeyNotifier_, &QSocketNotifier::activated, this,
            [this] { Guarded([this] { fHotkeys->Dispatch(); }); });
    fHotkeys->Dispatch();  // whatever the display sent while registering
  }
}

void TFrmMainKorvane::TimerStartHideTimer() {
  TimerStartHide->stop();
  HideWindow();
}

void TFrmMainKorvane::HideWindow() {
  if (HasTray()) hide();
  else showMinimized();
}

void TFrmMainKorvane::StartService() {
  TSManager->Start();
  Timer1->start();
  TimerCNS->start();
}

void TFrmMainKorvane::Stop() {
  Timer1->stop();
  TimerCNS->stop();
  if (TSManager) TSManager->Stop();
}

void TFrmMainKorvane::TimerCNSTimer() { TSManager->TimerCns(); }

void TFrmMainKorvane::Timer1Timer() {
  if (inTimer) return;
  inTimer = true;
  try {
    std::vector<std::string> lines;
    TakeLogLines(lines);
    if (!lines.empty()) {
      QStringList batch;
      batch.reserve(static_cast<qsizetype>(lines.size()));
      for (const auto& l : lines) batch.push_back(QAnsi(l));
      fLogLines = batch + fLogLines;
      while (fLogLines.size() > kLogViewLines) fLogLines.removeLast();
      MemoLog->setPlainText(fLogLines.join('\n'));
    }
    CheckTray();
    // (A label repaints on every clear, so only when it holds something.)
    if (TSManager->MagneticReaderStateOk() && TSManager->ChipCardReaderOk() &&
        TSManager->NFCCardReaderOk() && !Panel_1->text().isEmpty())
      Panel_1->clear();
  } catch (...) {
    inTimer = false;
    throw;
  }
  inTimer = false;
}

void TFrmMainKorvane::ActSospendiExecute() {
  ActSospendi->setChecked(!ActSospendi->isChecked());
  if (ActSospendi->isChecked()) {
    TSManager->Suspend();
    Panel_2->setText("ESECUZIONE SOSPESA");
    LogMessage("Sospensione esecuzione");
    ActSospendi->setText("Riattiva esecuzione");
    ActSospendi->setIcon(MakeIcon(2));
  } else {
    Panel_2->clear();
    LogMessage("Riattivazione esecuzione");
    ActSospendi->setText("Sospendi esecuzione");
    ActSospendi->setIcon(QIcon());
    StartService();
  }
}

void TFrmMainKorvane::MenuItem4Click() {
  if (isMinimized()) showNormal();
  else show();
  raise();
  activateWindow();
}

void TFrmMainKorvane::MenuItem18Click() { close(); }

void TFrmMainKorvane::MenuItem6Click() {
  // Ending asks about unsaved changes before anything stops; Cancel keeps the program running.
  if (!ConfirmSave(false)) return;
  Stop();
  TimerTerminate->start();
  QApplication::setOverrideCursor(Qt::WaitCursor);
}

void TFrmMainKorvane::TimerTerminateTimer() {
  TimerTerminate->stop();
  QApplication::restoreOverrideCursor();
  Stop();
  CloseQuery();
  SetAppTerminating(true);
  QCoreApplication::quit();
}

bool TFrmMainKorvane::CloseQuery() {
  if (!ConfirmSave(false)) return false;
  if (TSManager->Cfg.disabonclose && EditsEnabled()) BloccoModifiche1Click();
  if (profilename.empty()) actSalvaProfiloExecute();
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
  if (OSInterface) OSInterface->MyShowMessage(e.what());
}

// ---------------------------------------------------------------------------------------------
// Settings

void TFrmMainKorvane::ValidateSettings() {
  auto fail = [](const char* msg) { throw EDontLogException(msg); };
  auto badIp = [](const QLineEdit* e) {
    std::string ip = AnsiTrim(AnsiOf(e->text()));
    return ip.empty() || ip == "0.0.0.0";
  };
  if (ckSendTCP->isChecked()) {
    if (badIp(jvIPAddress1)) fail("Indirizzo IP del Server TCP non valido");
    if (eTCPPort->value() == 0) fail("Porta del Server TCP non valida");
  }
  if (ckSendUDP->isChecked()) {
    if (badIp(jvIPAddress2)) fail("Indirizzo IP del Server UDP non valido");
    if (eUDPPort->value() == 0) fail("Porta del Server UDP non valida");
  }
  if (ckHttp->isChecked() && eHttpPort->value() == 0) fail("Porta HTTP non valida");
  if (ckSaveFile->isChecked()) {
    if (AnsiTrim(AnsiOf(AdvDirectoryEdit1->text())).empty())
      fail("Cartella per salvataggio su file non valida");
    if (AnsiTrim(AnsiOf(AdvMemo3->toPlainText())).empty())
      fail("Nome file per salvataggio su file non valido");
  }
  if (ckPwd->isChecked() && ePwd1->text() != ePwd2->text())
    fail("Le due password inserite non coincidono");
}

void TFrmMainKorvane::ControlsToConfig() {
  TTSCfg& c = TSManager->Cfg;
  if (ckPwd->isChecked()) ckModificheDisab->setChecked(true);
  c.usesmartcard = ckCrs->isChecked();
  c.selectedreader = SelectedText(cbSmartCardreaders);
  c.selectedreaderNFC = SelectedText(cbNFC);
  if (c.selectedreaderNFC == c.selectedreader) c.selectedreaderNFC.clear();
  c.selectedcom = SelectedText(cbBruComs);
  c.pausechar = ckPause->isChecked();
  c.pausesec = ePauseMSec->value();
  c.usebru = ckBru->isChecked();
  c.sendemutas = ckSendKeys->isChecked();
  c.klowercase = ckLowercase->isChecked();
  c.sendtcp = ckSendTCP->isChecked();
  c.tcpip = AnsiTrim(AnsiOf(jvIPAddress1->text()));
  c.tcpport = static_cast<uint16_t>(eTCPPort->value());
  c.savefile = ckSaveFile->isChecked();
  c.appendtofile = ckAppend->isChecked();
  c.filefolder = AnsiTrim(AnsiOf(AdvDirectoryEdit1->text()));
  {
    std::string name = AnsiOf(AdvMemo3->toPlainText());
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
      if (name[i] == '\r' && i + 1 < name.size() && name[i + 1] == '\n') {
        ++i;
        continue;
      }
      if (name[i] == '\n') continue;  // the editor's own line breaks are bare LF
      out.push_back(name[i]);
    }
    c.filename = AnsiTrim(out);
  }
  c.httpServer = ckHttp->isChecked();
  c.httpport = static_cast<uint16_t>(eHttpPort->value());
  c.memotofile = AnsiOf(Memo3->toPlainText());
  c.memototcp = AnsiOf(Memo2->toPlainText());
  c.memotohttp = AnsiOf(Memo4->toPlainText());
  c.memotoudp = AnsiOf(Memo5->toPlainText());
  c.sendudp = ckSendUDP->isChecked();
  c.udpip = AnsiTrim(AnsiOf(jvIPAddress2->text()));
  c.udpport = static_cast<uint16_t>(eUDPPort->value());
  c.modifichedisab = ckModificheDisab->isChecked();
  c.disabonclose = ckDisabOnClose->isChecked();
  c.requirepwd = ckPwd->isChecked();
  {
    // The fields hold the stored hash until the user types a new password; a typed one that
    // only looks like a hash is hashed here, or it could never be matched.
    std::string pwd = AnsiTrim(AnsiOf(ePwd1->text()));
    if (pwd != c.pwdmodifiche && IsEditPasswordHash(pwd)) pwd = HashEditPassword(pwd);
    c.pwdmodifiche = pwd;
  }
  c.soundlettura = ckSoundLettura->isChecked();
  c.advchiplog = ckAdvChipLog->isChecked();
  c.usetimerinterread = ckTimeInterRead->isChecked();
  c.timeinterread = static_cast<uint32_t>(eTimeInterRead->value());
}

void TFrmMainKorvane::ConfigToControls() {
  isloading = true;
  try {
    const TTSCfg& c = TSManager->Cfg;
    ckCrs->setChecked(c.usesmartcard);
    cbSmartCardreaders->setCurrentIndex(FindEntry(cbSmartCardreaders, c.selectedreader));
    cbNFC->setCurrentIndex(FindEntry(cbNFC, c.selectedreaderNFC));
    int com = FindEntry(cbBruComs, c.selectedcom);
    if (com < 0 && cbBruComs->count() > 0) com = 0;
    cbBruComs->setCurrentIndex(com);
    ckPause->setChecked(c.pausechar);
    ePauseMSec->setValue(c.pausesec);
    ckBru->setChecked(c.usebru);
    ckSendKeys->setChecked(c.sendemutas);
    ckLowercase->setChecked(c.klowercase);
    ckTimeInterRead->setChecked(c.usetimerinterread);
    eTimeInterRead->setValue(static_cast<int>(std::min<uint32_t>(c.timeinterread, 20000)));
    ckSendTCP->setChecked(c.sendtcp);
    jvIPAddress1->setText(QAnsi(c.tcpip));
    eTCPPort->setValue(c.tcpport);
    ckSaveFile->setChecked(c.savefile);
    ckAppend->setChecked(c.appendtofile);
    AdvDirectoryEdit1->setText(QAnsi(c.filefolder));
    AdvMemo3->setPlainText(QAnsi(c.filename));
    ckHttp->setChecked(c.httpServer);
    eHttpPort->setValue(c.httpport);
    ckSendUDP->setChecked(c.sendudp);
    jvIPAddress2->setText(QAnsi(c.udpip));
    eUDPPort->setValue(c.udpport);
    ckModificheDisab->setChecked(c.modifichedisab);
    ckDisabOnClose->setChecked(c.disabonclose);
    ckPwd->setChecked(c.requirepwd);
    ePwd1->setText(QAnsi(c.pwdmodifiche));
    ePwd2->setText(QAnsi(c.pwdmodifiche));
    ckSoundLettura->setChecked(c.soundlettura);
    ckAdvChipLog->setChecked(c.advchiplog);
    lblhttp->setText(QString("http://<ip>:%1/getcard").arg(eHttpPort->value()));
    Memo2->setPlainText(QAnsi(c.memototcp));
    Memo3->setPlainText(QAnsi(c.memotofile));
    Memo4->setPlainText(QAnsi(c.memotohttp));
    Memo5->setPlainText(QAnsi(c.memotoudp));
    TSManager->getStringToTcp(EditorLines(Memo2));
    TSManager->getStringToFile(EditorLines(Memo3));
    TSManager->getStringToHttp(EditorLines(Memo4));
    TSManager->getStringToUDP(EditorLines(Memo5));
    SetChangesPending(false);
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
}

bool TFrmMainKorvane::LoadSettings() {
  isloading = true;
  SetProfileSaved(true);
  bool found = false;
  try {
    found = TSManager->LoadConfig();
    if (!found) ControlsToConfig();
  } catch (...) {
    isloading = false;
    throw;
  }
  isloading = false;
  DebugLogEnabled.store(TSManager->Cfg.advchiplog);

  const TProfileList& pl = TSManager->profiles;
  int pos = profilename.empty() ? -1 : pl.IndexOf(profilename);
  if (pos < 0 && !TSManager->Cfg.defaultprofile.empty()) pos = pl.IndexOf(TSManager->Cfg.defaultprofile);
  if (pos < 0 && !pl.Empty()) pos = 0;
  if (pos >= 0) SwitchToProfile(pl.Name(pos));
  else TSManager->getStringToKeyb(EditorLines(Memo1));

  SetProfileSaved(true);
  SetChangesPending(false);
  return found;
}

void TFrmMainKorvane::SaveSettings(bool withProfile) {
  if (withProfile) actSalvaProfiloExecute();
  TSManager->SaveConfig();
  SetChangesPending(false);
}

bool TFrmMainKorvane::ConfirmSave(bool profileOnly) {
  if (!profileOnly && fchangespending) {
    switch (TAppDialogs::AskYesNoCancel("Salvare le modifiche effettuate?")) {
      case TAnswer::Cancel:
        return false;
      case TAnswer::Yes:
        // The edits on screen are what the user means to keep: checked and saved as "Salva" does.
        Button1Click();
        return true;
      default:
        ConfigToControls();
        return true;
    }
  }
  if (!fprofilesaved) {
    switch (TAppDialogs::AskYesNoCancel("Salvare le modifiche al profilo?")) {
      case TAnswer::Cancel:
        return false;
      case TAnswer::Yes:
        actSalvaProfiloExecute();
        return true;
      default:
        SetProfileSaved(true);
        SwitchToProfile(profilename);
        return true;
    }
  }
  return true;
}

void TFrmMainKorvane::RefreshDeviceLists(bool keepSaved) {
  const TTSCfg& c = TSManager->Cfg;
  std::vector<std::string> list;
  ListSerialPorts(list, TSManager->BadgeReader().DevDir());  // the folder the reader opens from
  SetEntries(cbBruComs, list);
  if (keepSaved && !c.selectedcom.empty() && FindEntry(cbBruComs, c.selectedcom) < 0)
    cbBruComs->insertItem(0, QAnsi(c.selectedcom));
  int com = FindEntry(cbBruComs, c.selectedcom);
  if (com < 0 && cbBruComs->count() > 0) com = 0;
  cbBruComs->setCurrentIndex(com);

  list.clear();
  TSManager->LoadSmartCardReaders(list);
  auto fill = [&](QComboBox* cb, const std::string& saved) {
    SetEntries(cb, list);
    if (keepSaved && !saved.empty() && FindEntry(cb, saved) < 0) cb->insertItem(0, QAnsi(saved));
    cb->setCurrentIndex(FindEntry(cb, saved));
  };
  fill(cbSmartCardreaders, c.selectedreader);
  fill(cbNFC, c.selectedreaderNFC);
}

void TFrmMainKorvane::Button1Click() {
  ValidateSettings();
  ControlsToConfig();
  SaveSettings(true);
  LoadSettings();
  ConfigToControls();
  StartService();
  LogMessage("Impostazioni salvate");
}

void TFrmMainKorvane::Button2Click() {
  Memo1->setPlainText(QAnsi(TSManager->stringtokeyb));
  SetProfileSaved(true);
  ConfigToControls();
}

void TFrmMainKorvane::Button4Click() { ConfigToControls(); }

void TFrmMainKorvane::Button9Click() {
  fLogLines.clear();
  MemoLog->clear();
}

void TFrmMainKorvane::ckPwdChange() {
  SetChangesPending(!isloading);
  ePwd1->setEnabled(ckPwd->isChecked());
  ePwd2->setEnabled(ckPwd->isChecked());
  if (ckPwd->isChecked()) ckModificheDisab->setChecked(true);
}

// ---------------------------------------------------------------------------------------------
// Edit lock

bool TFrmMainKorvane::AskPassword() {
  CreateDialogForms();
  std::optional<std::string> typed = FrmPwd->Prompt();
  if (!typed) return false;
  if (CheckEditPassword(TSManager->Cfg, *typed)) return true;
  throw std::runtime_error("Password errata");
}

void TFrmMainKorvane::EnableEdits(bool force) {
  if (force || !TSManager->Cfg.requirepwd || AskPassword()) {
    fLockImageIndex = 1;
    BloccoModifiche1->setIcon(MakeIcon(1));
    BloccoModifiche1->setText("Disabilita modifiche");
    Panel_3->setText("MODIFICHE: ABILITATE");
    SetEditPanelsEnabled(true);
  }
}

void TFrmMainKorvane::DisableEdits() {
  if (!ConfirmSave(false)) return;
  fLockImageIndex = 0;
  BloccoModifiche1->setIcon(MakeIcon(0));
  BloccoModifiche1->setText("Abilita modifiche");
  Panel_3->setText("MODIFICHE: DISABILITATE");
  SetEditPanelsEnabled(false);
}

void TFrmMainKorvane::SetEditPanelsEnabled(bool enabled) {
  for (QWidget* p : {Panel3, Panel2, Panel5, Panel7, Panel8, Panel11, Panel16, Panel17, Panel12,
                     Panel14, Panel1})
    p->setEnabled(enabled);
  PageControl1Change();
}

void TFrmMainKorvane::BloccoModifiche1Click() {
  if (fLockImageIndex != 0) DisableEdits();
  else EnableEdits(false);
}

void TFrmMainKorvane::PageControl1Change() {
  Profili1->setEnabled(fLockImageIndex > 0 && PageControl1->currentIndex() == 0);
}

// ---------------------------------------------------------------------------------------------
// Profiles and hot keys

void TFrmMainKorvane::SwitchToProfile(const std::string& name) {
  if (!ConfirmSave(true)) return;
  std::vector<std::string> lines = EditorLines(Memo1);
  TSManager->LoadProfilo(name, lines);
  QStringList q;
  for (const auto& l : lines) q.push_back(QAnsi(l));
  Memo1->setPlainText(q.join('\n'));
  QTextCursor cur = Memo1->textCursor();
  cur.movePosition(QTextCursor::Start);
  Memo1->setTextCursor(cur);
  profilename = name;
  SetProfileSaved(true);
  SettacomePredefinito1->setChecked(AnsiSameText(name, TSManager->Cfg.defaultprofile));
}

void TFrmMainKorvane::actSalvaProfiloExecute() {
  if (!profilename.empty()) {
    TSManager->SaveProfile(profilename, -1, EditorLines(Memo1));
    SetProfileSaved(true);
  } else if (!TSManager->profiles.Empty()) {
    ActSalvaConNomeExecute();  // the profile-name dialog; its errors reach the caller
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
  TSManager->SaveProfile(name, shortcut, EditorLines(Memo1));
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
    fProfilesGlobalHotkeys.push_back(fHotkeys->RegisterGlobalHotKey(static_cast<uint32_t>(i + 1), key, mods));
  }
}

void TFrmMainKorvane::UnregisterProfileHotkeys() {
  if (!fHotkeys) return;
  for (auto it = fProfilesGlobalHotkeys.rbegin(); it != fProfilesGlobalHotkeys.rend(); ++it)
    if (*it) fHotkeys->UnregisterGlobalHotKey(*it);
}

void TFrmMainKorvane::GlobalHotkeyPressed(uint32_t keyid) {
  const TProfileList& pl = TSManager->profiles;
  if (keyid != 0 && keyid <= static_cast<uint32_t>(pl.Count()))
    SwitchToProfile(pl.Name(static_cast<int>(keyid) - 1));
}

// ---------------------------------------------------------------------------------------------
// Card display and reader events

void TFrmMainKorvane::TSManagerCardReaded(const TCardRecord& values) {
  auto asStored = [&](const char* key) { return QAnsi(values.Value(key)); };
  auto kb = [&](const char* key) { return QAnsi(TSManager->KBTSValue(values, key)); };
  LabeledEdit1->setText(asStored("CODIFSCALE"));
  LabeledEdit2->setText(kb("COGNOME"));
  LabeledEdit3->setText(kb("NOME"));
  LabeledEdit4->setText(asStored("DATANASCITA"));
  LabeledEdit5->setText(asStored("ETA"));
  LabeledEdit6->setText(asStored("SESSO"));
  LabeledEdit7->setText(kb("COMUNE"));
  LabeledEdit8->setText(kb("PROVINCIA"));
  LabeledEdit9->setText(kb("REGIONE"));
  LabeledEdit10->setText(kb("STATO"));
  LabeledEdit12->setText(kb("RESIDENZA"));
  LogMessage("Tessera: " + values.Value("CODIFSCALE"));
  if (TSManager->Cfg.sendemutas && !(OSInterface && OSInterface->AmIFocused())) CheckForceProfileFile();
}

void TFrmMainKorvane::CheckForceProfileFile() {
  std::string name;
  const std::string path = paths_.apppath + "forceprofile.txt";
  std::error_code ec;
  if (fs::exists(path, ec)) {
    std::vector<std::string> lines = ReadTextLines(path);
    if (!lines.empty()) name = lines.front();
  }
  if (AnsiTrim(name).empty()) return;
  if (TSManager->profiles.IndexOf(name) >= 0) SwitchToProfile(name);
}

void TFrmMainKorvane::TSManagerDispoState(int, bool isok, const std::string& statedesc) {
  if (isok) {
    if (!Panel_1->text().isEmpty()) Panel_1->clear();
  } else {
    Panel_1->setText(QAnsi(statedesc));
  }
}

void TFrmMainKorvane::TSManagerDispoError(int, const std::string& errdesc) {
  if (TSManager->BeepProc) TSManager->BeepProc();
  else Beep();
  LogMessage("READER ERROR " + errdesc);
}

void TFrmMainKorvane::TSManagerSmartReaderChanged(const std::vector<std::string>& newreaderlist) {
  SetEntries(cbSmartCardreaders, newreaderlist);
  cbSmartCardreaders->setCurrentIndex(FindEntry(cbSmartCardreaders, TSManager->Cfg.selectedreader));
  SetEntries(cbNFC, newreaderlist);
  cbNFC->setCurrentIndex(FindEntry(cbNFC, TSManager->Cfg.selectedreaderNFC));
}
