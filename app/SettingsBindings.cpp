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

using mainwin::FindEntry;
using mainwin::SelectedText;

namespace {

using C = TTSCfg;

TSettingBinding Bind(QCheckBox* box, bool C::*field) {
  return {[=](const C& c) { box->setChecked(c.*field); }, [=](C& c) { c.*field = box->isChecked(); }};
}

// A value outside the box's range shows as the nearest bound, and is stored so at the next save.
template <class N>
TSettingBinding Bind(QSpinBox* spin, N C::*field) {
  return {[=](const C& c) {
            spin->setValue(static_cast<int>(std::clamp<int64_t>(c.*field, spin->minimum(), spin->maximum())));
          },
          [=](C& c) { c.*field = static_cast<N>(spin->value()); }};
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
TSettingBinding Bind(QComboBox* box, std::string C::*field, bool firstWhenMissing = false) {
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

}  // namespace

std::vector<TSettingBinding> SettingBindings(TFrmMainKorvane& w) {
  return {
      // "Opzioni", group "Dispositivi"
      Bind(w.chipReaderCheck, &C::usesmartcard),
      Bind(w.chipReaderCombo, &C::selectedreader),
      Bind(w.secondChipReaderCombo, &C::selectedreaderNFC),
      Bind(w.badgePortCombo, &C::selectedcom, true),
      Bind(w.badgeReaderCheck, &C::usebru),
      // "Emulazione tastiera"
      Bind(w.keyPauseCheck, &C::pausechar),
      Bind(w.keyPauseSpin, &C::pausesec),
      Bind(w.sendKeysCheck, &C::sendemutas),
      // "Opzioni"
      Bind(w.lowercaseCheck, &C::klowercase),
      Bind(w.readIntervalCheck, &C::usetimerinterread),
      Bind(w.readIntervalSpin, &C::timeinterread),
      // "Avanzate" / "TCP Client"
      Bind(w.tcpCheck, &C::sendtcp),
      Bind(w.tcpAddressEdit, &C::tcpip),
      Bind(w.tcpPortSpin, &C::tcpport),
      // "File di testo"
      Bind(w.saveFileCheck, &C::savefile),
      Bind(w.appendFileCheck, &C::appendtofile),
      Bind(w.fileFolderLabel, &C::filefolder),
      BindOneLine(w.fileNameEdit, &C::filename),
      // "Avanzate" / "Http Server"
      Bind(w.httpCheck, &C::httpServer),
      Bind(w.httpPortSpin, &C::httpport),
      // "Avanzate" / "UDP Client"
      Bind(w.udpCheck, &C::sendudp),
      Bind(w.udpAddressEdit, &C::udpip),
      Bind(w.udpPortSpin, &C::udpport),
      // "Opzioni": edit lock (the password fields are the window's own)
      Bind(w.lockAtStartCheck, &C::modifichedisab),
      Bind(w.lockOnCloseCheck, &C::disabonclose),
      Bind(w.passwordCheck, &C::requirepwd),
      Bind(w.readSoundCheck, &C::soundlettura),
      Bind(w.debugLogCheck, &C::advchiplog),
      // The template editors
      BindTemplate(w.tcpTemplateEdit, &C::memototcp),
      BindTemplate(w.fileTemplateEdit, &C::memotofile),
      BindTemplate(w.httpTemplateEdit, &C::memotohttp),
      BindTemplate(w.udpTemplateEdit, &C::memotoudp),
  };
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
