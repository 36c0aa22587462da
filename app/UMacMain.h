#pragma once
// The application's main object. It has no window of its own here (Qt keeps the program alive
// without one); it brings up the management window when the program starts and runs the
// program's quit road: "Esci", SIGTERM/SIGINT and the end of the desktop session.
#include <QObject>
#include <memory>
#include <string>

class QSessionManager;
class TFrmMainKorvane;
class TGlobalHotkeys;
class TKeySender;

class TfrmMacMain : public QObject {
  Q_OBJECT
 public:
  explicit TfrmMacMain(std::string exeDir, QObject* parent = nullptr);
  ~TfrmMacMain() override;

  // Creates the management window once and shows it (its first show starts the system).
  void FormShow();
  // Another start of the program: the management window shown normal and raised, and a dialog
  // of ours that is open above it.
  void BringToFront();
  // Quit: asks the unsaved-change questions first, then stops the system, hides the management
  // window and ends the event loop. False when the user cancelled: the program goes on, and the
  // management window comes up (shown normal, raised, active) with the edits left to save.
  // `unattended` (SIGTERM, SIGINT, a session that allows no questions): nobody can answer, so
  // nothing is asked and nothing unsaved is saved; the edits left on screen are dropped, which
  // the event log and the standard error say.
  bool FormClose(bool unattended = false);

  // For tests: the key sender and hot keys handed to the management window.
  std::shared_ptr<TKeySender> keySender;
  std::unique_ptr<TGlobalHotkeys> hotkeys;

 private:
  void CommitData(QSessionManager& sm);
  std::string exeDir_;
};

extern TfrmMacMain* frmMacMain;
