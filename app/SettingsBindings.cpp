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
      Bind(w.ckCrs, &C::usesmartcard),
      Bind(w.cbSmartCardreaders, &C::selectedreader),
      Bind(w.cbNFC, &C::selectedreaderNFC),
      Bind(w.cbBruComs, &C::selectedcom, true),
      Bind(w.ckBru, &C::usebru),
      // "Emulazione tastiera"
      Bind(w.ckPause, &C::pausechar),
      Bind(w.ePauseMSec, &C::pausesec),
      Bind(w.ckSendKeys, &C::sendemutas),
      // "Opzioni"
      Bind(w.ckLowercase, &C::klowercase),
      Bind(w.ckTimeInterRead, &C::usetimerinterread),
      Bind(w.eTimeInterRead, &C::timeinterread),
      // "Avanzate" / "TCP Client"
      Bind(w.ckSendTCP, &C::sendtcp),
      Bind(w.jvIPAddress1, &C::tcpip),
      Bind(w.eTCPPort, &C::tcpport),
      // "File di testo"
      Bind(w.ckSaveFile, &C::savefile),
      Bind(w.ckAppend, &C::appendtofile),
      Bind(w.AdvDirectoryEdit1, &C::filefolder),
      BindOneLine(w.AdvMemo3, &C::filename),
      // "Avanzate" / "Http Server"
      Bind(w.ckHttp, &C::httpServer),
      Bind(w.eHttpPort, &C::httpport),
      // "Avanzate" / "UDP Client"
      Bind(w.ckSendUDP, &C::sendudp),
      Bind(w.jvIPAddress2, &C::udpip),
      Bind(w.eUDPPort, &C::udpport),
      // "Opzioni": edit lock (the password fields are the window's own)
      Bind(w.ckModificheDisab, &C::modifichedisab),
      Bind(w.ckDisabOnClose, &C::disabonclose),
      Bind(w.ckPwd, &C::requirepwd),
      Bind(w.ckSoundLettura, &C::soundlettura),
      Bind(w.ckAdvChipLog, &C::advchiplog),
      // The template editors
      BindTemplate(w.Memo2, &C::memototcp),
      BindTemplate(w.Memo3, &C::memotofile),
      BindTemplate(w.Memo4, &C::memotohttp),
      BindTemplate(w.Memo5, &C::memotoudp),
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
