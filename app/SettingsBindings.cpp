// The list that binds the management window's settings controls to the configuration fields.
#include "SettingsBindings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <algorithm>
#include <cstdint>

#include "AppText.h"
#include "UMainKorvane.h"
#include "UMainKorvaneUi.h"
#include "config/ConfigStore.h"
#include "core/Ansi.h"
#include "tabs/AdvancedTab.h"
#include "tabs/FileTab.h"
#include "tabs/KeyboardTab.h"
#include "tabs/OptionsTab.h"

using mainwin::FindEntry;
using mainwin::SelectedText;

using C = TTSCfg;

TSettingBinding Bind(QCheckBox* box, bool C::*field) {
  return {[=](const C& c) { box->setChecked(c.*field); }, [=](C& c) { c.*field = box->isChecked(); }};
}

// Stored trimmed.
TSettingBinding Bind(QLineEdit* edit, std::string C::*field) {
  return {[=](const C& c) { edit->setText(QAnsi(c.*field)); },
          [=](C& c) { c.*field = AnsiTrim(AnsiOf(edit->text())); }};
}
TSettingBinding Bind(QLabel* label, std::string C::*field) {
  return {[=](const C& c) { label->setText(QAnsi(c.*field)); },
          [=](C& c) { c.*field = AnsiTrim(AnsiOf(label->text())); }};
}

// The selected entry's text, empty when none is selected. Loaded: the entry equal to the field,
// else none, or the first one with `firstWhenMissing`.
TSettingBinding Bind(QComboBox* box, std::string C::*field, bool firstWhenMissing) {
  return {[=](const C& c) {
            int i = FindEntry(box, c.*field);
            if (i < 0 && firstWhenMissing && box->count() > 0) i = 0;
            box->setCurrentIndex(i);
          },
          [=](C& c) { c.*field = SelectedText(box); }};
}

// A one-line editor: stored without its line breaks (CR LF pairs and the editor's own LF), then
// trimmed; loaded as the whole text.
TSettingBinding BindOneLine(QPlainTextEdit* editor, std::string C::*field) {
  return {[=](const C& c) { editor->setPlainText(QAnsi(c.*field)); },
          [=](C& c) {
            const std::string text = AnsiOf(editor->toPlainText());
            std::string out;
            for (size_t i = 0; i < text.size(); ++i) {
              if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
                continue;
              }
              if (text[i] != '\n') out.push_back(text[i]);
            }
            c.*field = AnsiTrim(out);
          }};
}

// A template editor: the whole text both ways.
TSettingBinding BindTemplate(QPlainTextEdit* editor, std::string C::*field) {
  return {[=](const C& c) { editor->setPlainText(QAnsi(c.*field)); },
          [=](C& c) { c.*field = AnsiOf(editor->toPlainText()); }, true};
}

std::vector<TSettingBinding> SettingBindings(TFrmMainKorvane& w) {
  std::vector<TSettingBinding> all;
  for (std::vector<TSettingBinding> part :
       {w.optionsTab()->Bindings(), w.keyboardTab()->Bindings(), w.advancedTab()->Bindings(), w.fileTab()->Bindings()})
    all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
  return all;
}

TTSCfg FirstRunConfig() {
  TTSCfg c;
  SetCfgDefaults(c);
  c.klowercase = false;
  c.tcpport = 1;
  c.udpport = 1;
  c.disabonclose = true;
  c.timeinterread = 1;
  return c;
}

void ShowFirstRunValues(TFrmMainKorvane& w) {
  const TTSCfg c = FirstRunConfig();
  for (const TSettingBinding& b : SettingBindings(w))
    if (!b.isTemplate) b.load(c);
}
