#pragma once
// The parts the management window's tabs are built from: named controls, the bar under a tab's
// editors, a template editor with its two pick lists, and an output's bar.
#include <QString>

class QCheckBox;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QWidget;

namespace mainwin {

// The settings' controls start empty: their values, the first run's too, come from the
// configuration through the settings bindings.
QCheckBox* Check(QWidget* parent, const char* name, const QString& text);
QSpinBox* Spin(QWidget* parent, const char* name, int lo, int hi);
QPushButton* Btn(QWidget* parent, const char* name, const QString& text);
QLabel* Lbl(QWidget* parent, const QString& text);
QLineEdit* Edit(QWidget* parent, const char* name);
QComboBox* Combo(QWidget* parent, const char* name);

// The row of controls under a tab's editors.
QHBoxLayout* BarLayout(QWidget* bar);

// Lays out `page`: the editors above, the bar below.
void LayOutPage(QWidget* page, QWidget* client, QWidget* bar);
// A new page laid out so.
QWidget* TabWith(const char* name, QWidget* client, QWidget* bar);

// A template editor beside its card-token list and its second list (keys or control characters).
QWidget* BuildTemplateTab(const char* clientName, QPlainTextEdit*& memo, const char* memoName, QListWidget*& cardList,
                          const char* cardListName, QListWidget*& secondList, const char* secondListName);

// The bar under an output's template: the switch, the address (where the output has one), the
// port, a note (where there is one), "Salva" and "Annulla". Each control goes into the tab's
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

void OutputBar(const TOutputBarSpec& s);

// The stored text of the file, TCP and HTTP template editors: their templates of a first run.
extern const char* const kDataTemplateText;

}  // namespace mainwin
