/*
 * Creates the four dialog forms on demand, each only while its pointer is null, and deletes them,
 * resetting each pointer to null so that a later CreateDialogForms makes them again.
 */
#include "dialogs/DialogForms.h"

#include "dialogs/UDlgprofileShortCut.h"
#include "dialogs/uAbout.h"
#include "dialogs/uFrmProfili.h"
#include "dialogs/uPwd.h"

void CreateDialogForms() {
  if (!FrmProfili) FrmProfili = new TFrmProfili;
  if (!DlgShortCut) DlgShortCut = new TDlgShortCut;
  if (!frmAbout) frmAbout = new TfrmAbout;
  if (!FrmPwd) FrmPwd = new TFrmPwd;
}

void FreeDialogForms() {
  delete FrmPwd;
  FrmPwd = nullptr;
  delete frmAbout;
  frmAbout = nullptr;
  delete DlgShortCut;
  DlgShortCut = nullptr;
  delete FrmProfili;
  FrmProfili = nullptr;
}

void ShowAboutBox() {
  CreateDialogForms();
  frmAbout->exec();
}
