#pragma once
// The program's dialog forms, each made once and kept (with its contents) between uses:
// FrmProfili, DlgShortCut, frmAbout, FrmPwd. Main thread only, after the application object.
//
// CreateDialogForms makes those still missing (the operations that show a form call it too);
// FreeDialogForms deletes them before the application object goes.
void CreateDialogForms();
void FreeDialogForms();

// Shows the About box modally; it closes with "OK" or its close box.
void ShowAboutBox();
