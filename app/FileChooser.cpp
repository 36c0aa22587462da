/*
 * Centres Qt's file dialog after its own show handling.
 */
#include "FileChooser.h"

#include "WindowPlacement.h"

void TFileChooser::showEvent(QShowEvent* e) {
  QFileDialog::showEvent(e);
  CentreOnScreen(this);
}
