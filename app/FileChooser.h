#pragma once
// Qt's own file chooser, opened in the middle of the screen like every other dialog of the program.
#include <QFileDialog>

class TFileChooser : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;

 protected:
  // Placed once Qt has put it over its parent (or guessed a place without one), before it is mapped.
  void showEvent(QShowEvent* e) override;
};
