#pragma once
// The profile manager window "Profili ": the profiles in list order, with "Seleziona" (closes
// with OK; the caller takes the selected name), "Modifica/Elimina" (EditProfile on the selected
// one) and "Chiudi" (closes with Ignore, which is no choice).
#include <QDialog>
#include <string>

class QListWidget;
class QListWidgetItem;
class QPushButton;
class QWidget;
class TTSManager;

class TFrmProfili : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmProfili(QWidget* parent = nullptr);

  // Refills the list from mgr->profiles (empty for nullptr) and keeps `mgr` (not owned).
  void SetTSManager(TTSManager* mgr);
  // The selected entry's name as 8-bit text; empty when nothing is selected.
  std::string SelectedName() const;

  void selectProfile();
  void editProfile();
  void closeProfiles();
  void enableProfileButtons(QListWidgetItem* item);

  QWidget* buttonsPanel = nullptr;
  QPushButton* selectButton = nullptr;
  QPushButton* editButton = nullptr;
  QPushButton* closeButton = nullptr;
  QListWidget* profilesList = nullptr;
  TTSManager* TSManager = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;  // opens centred on the screen
};

// The one profile manager window (CreateDialogForms makes it).
extern TFrmProfili* FrmProfili;
