#pragma once
// The profile dialog "Dati Profilo": a profile's name and its shortcut, with "Salva", "Annulla"
// and "Elimina"; and EditProfile, the properties of an existing profile (rename, new shortcut,
// delete).
#include <QDialog>
#include <cstdint>
#include <string>

#include "config/ProfileList.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TTSManager;

class TDlgShortCut : public QDialog {
  Q_OBJECT
 public:
  explicit TDlgShortCut(QWidget* parent = nullptr);

  // "Salva": cleans the name (trimmed; "." "?" "$" "&" become blanks, "*" and "," hyphens) and
  // closes with OK; an empty or unusable name is refused with a message and the dialog stays.
  void saveName();
  // Prepares shortcutCombo for the profile named in profileNameEdit: the shortcuts other profiles use
  // leave the list, the named profile's own stays and is selected (else "nessuno"). Hides
  // "Elimina" when the name field is empty.
  void RemoveShortCuts(const TProfileList& profiles);

  // The name field as 8-bit text, trimmed.
  std::string ProfileName() const;
  void SetProfileName(const std::string& name);
  // The code of the selected shortcut entry (0 = none).
  int32_t SelectedShortCut() const;

  QLabel* nameLabel = nullptr;
  QLineEdit* profileNameEdit = nullptr;
  QLabel* shortcutLabel = nullptr;
  QComboBox* shortcutCombo = nullptr;
  QPushButton* saveButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QPushButton* deleteButton = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;  // opens centred on the screen
};

// The one profile dialog (CreateDialogForms makes it).
extern TDlgShortCut* DlgShortCut;

// The properties of profile `pfname`: shows DlgShortCut for it and applies the choice. True when
// the profile list was changed and written; `pfname` then holds the name after the dialog (a
// deletion leaves it as it was). Writes "profiles.pcf" but not the configuration file, although
// Cfg.defaultprofile may have changed. File errors leave it as exceptions.
bool EditProfile(std::string& pfname, TTSManager& mgr);

// "Salva con nome": fills the shortcut list, RemoveShortCuts for `profiles`, shows DlgShortCut
// (its name field as the last use left it). True on "Salva", with the trimmed name and the
// selected code.
bool AskProfileNameAndShortCut(const TProfileList& profiles, std::string& name, int32_t& shortcut);
