// The parts the management window's tabs are built from.
#include "tabs/TabParts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>

namespace mainwin {

// One KEY=value line per field, from the time of the reading down to the card number.
const char* const kDataTemplateText =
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

// Each factory creates the widget under `parent`, which owns and deletes it, and sets its object
// name.
QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
  auto* c = new QCheckBox(text, parent);
  c->setObjectName(name);
  return c;
}

QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi) {
  auto* s = new QSpinBox(parent);
  s->setObjectName(name);
  // A new spin box holds 0, so setRange moves it up to `lo`: Spin(p, n, 1, 1000) starts at 1.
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
  // Every combo from here gets the same 260-pixel minimum width.
  c->setMinimumWidth(260);
  return c;
}

QHBoxLayout* BarLayout(QWidget* bar) {
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(6, 4, 6, 4);
  return h;
}

// The editors get stretch 1 and take all the extra height; the bar keeps its natural height.
void LayOutPage(QWidget* page, QWidget* client, QWidget* bar) {
  auto* l = new QVBoxLayout(page);
  l->setContentsMargins(4, 4, 4, 4);
  l->addWidget(client, 1);
  l->addWidget(bar);
}

QWidget* TabWith(const char* name, QWidget* client, QWidget* bar) {
  // Created without a parent: the caller owns it until it places it in a tab widget.
  auto* t = new QWidget;
  t->setObjectName(name);
  LayOutPage(t, client, bar);
  return t;
}

// The three widgets come back through the reference parameters, written into the caller's own
// fields; only the outer panel is returned.
QWidget* BuildTemplateTab(const char* clientName, QPlainTextEdit*& memo, const char* memoName, QListWidget*& cardList,
                          const char* cardListName, QListWidget*& secondList, const char* secondListName) {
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
  // Extra width goes 3:1:1, so 500 extra pixels give the editor 300 and each list 100; setSizes
  // sets the starting widths to 470, 300 and 190.
  split->setStretchFactor(0, 3);
  split->setStretchFactor(1, 1);
  split->setStretchFactor(2, 1);
  split->setSizes({470, 300, 190});
  lay->addWidget(split);
  return client;
}

// Each created widget is written through its field pointer; a null address or note field skips
// both creating and placing that control, while the panel, check, port, save and cancel fields are
// always dereferenced and must be set.
void OutputBar(const TOutputBarSpec& s) {
  auto* panel = *s.panel.field = new QWidget;
  panel->setObjectName(s.panel.name);
  auto* h = BarLayout(panel);
  // Created in tab order.
  auto* check = *s.check.field = Check(panel, s.check.name, s.checkText);
  QLineEdit* address = nullptr;
  if (s.address.field) address = *s.address.field = Edit(panel, s.address.name);
  // Ports 1 to 65535; 0 cannot be entered.
  auto* port = *s.port.field = Spin(panel, s.port.name, 1, 65535);
  QLabel* note = nullptr;
  if (s.note.field) {
    note = *s.note.field = new QLabel(s.noteText, panel);
    note->setObjectName(s.note.name);
    // Plain text, so the note shows literally.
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
  // The stretch pushes Salva and Annulla to the right end.
  h->addStretch(1);
  h->addWidget(save);
  h->addWidget(cancel);
}

}  // namespace mainwin
