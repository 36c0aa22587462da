// The "Emulazione tastiera" tab.
#include "tabs/KeyboardTab.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "tabs/TabParts.h"

using namespace mainwin;

namespace {

// The keyboard template of a first run.
const char* const kKeyboardTemplateText =
    "{COGNOME} {SUB({NOME} , 1 , 1)}.{ENTER}\n"
    "{IF({SESSO} == M ? Maschio : Femmina)}{ENTER}\n"
    "{GG}/{MM}/{AAAA}{TAB}{COMUNEOSTATO} {(}{SIGLA}{)} {ENTER}\n"
    "({INDIRIZZO}), {NUM_CIVICO} - {CAP_RESIDENZA} {COMUNE_RESIDENZA} \n"
    "{(}{PROV_RESIDENZA}{)}{ENTER}\n"
    "{CODFISCALE} {ENTER}\n"
    "{L:GG/MM/AAAA} {L:HH:MM:SS}{ENTER}";

}  // namespace

// Same page shape as the file tab: BuildTemplateTab fills the editor and its token and key lists;
// the bar is one row with the send switch, the pause switch, its spin (1 to 1000 ms), and Salva
// and Annulla pushed right by the stretch.
TKeyboardTab::TKeyboardTab(QWidget* parent) : QWidget(parent) {
  setObjectName("keyboardPage");
  keyboardTemplatePanel =
      BuildTemplateTab("keyboardTemplatePanel", keyboardTemplateEdit, "keyboardTemplateEdit", keyboardTokensList,
                       "keyboardTokensList", keyboardKeysList, "keyboardKeysList");
  // The editor is absent from Bindings, so loading and saving the settings through them never
  // touches this text.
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
  LayOutPage(this, keyboardTemplatePanel, keyboardBarPanel);
}

// Only the three switches and values of the bar; each pause spin follows its check box.
std::vector<TSettingBinding> TKeyboardTab::Bindings() {
  using C = TTSCfg;
  return {
      Bind(keyPauseCheck, &C::pausechar),
      Bind(keyPauseSpin, &C::pausesec),
      Bind(sendKeysCheck, &C::sendemutas),
  };
}
