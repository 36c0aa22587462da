// Korvane3: reads the Italian health-insurance card and hands its data to other programs.
#include <QTimer>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>

#include "AppDialogs.h"
#include "KorvaneApplication.h"
#include "SignalWatcher.h"
#include "SingleInstance.h"
#include "UMacMain.h"
#include "UMainKorvane.h"
#include "dialogs/DialogForms.h"
#include "log/UTSLog.h"
#include "os/PosixFile.h"
#include "os/TSOSInterface.h"

namespace {

QtMessageHandler gQtMessages = nullptr;

// Qt ends the program with abort() and an English hint about reinstalling when no platform
// plugin starts, which on a desktop means there is no X display to open. Say that in Italian and
// end with 1. Without DISPLAY, Qt's own lines only repeat it and are left out.
void StartupMessages(QtMsgType type, const QMessageLogContext& ctx, const QString& msg) {
  const char* display = std::getenv("DISPLAY");
  const bool noDisplay = !display || !*display;
  if (type != QtFatalMsg) {
    if (!noDisplay && gQtMessages) gQtMessages(type, ctx, msg);
    return;
  }
  if (noDisplay) {
    std::fprintf(stderr, "Korvane3: serve una sessione grafica (X11); la variabile DISPLAY non è impostata.\n");
  } else {
    std::fprintf(stderr, "Korvane3: serve una sessione grafica (X11); impossibile aprire il display %s.\n", display);
  }
  std::fflush(stderr);
  std::_Exit(1);  // nothing is open or written yet
}

}  // namespace

int main(int argc, char** argv) {
  IgnoreFileSizeSignal();  // a file size limit makes writes fail, never ends the program
  gQtMessages = qInstallMessageHandler(StartupMessages);
  TKorvaneApplication app(argc, argv);
  qInstallMessageHandler(gQtMessages);

  // One copy per session: a later start brings the running copy's window to the front.
  TSingleInstance single;
  switch (single.Claim()) {
    case TSingleInstance::TClaim::HandedOver:
      return 0;
    case TSingleInstance::TClaim::NoAnswer:
      TAppDialogs::ErrorBox(QString::fromUtf8("Korvane3 è già in esecuzione ma non risponde."));
      return 1;
    case TSingleInstance::TClaim::First:
      break;
  }

  InstallDesktopHooks();
  CreateDialogForms();  // profile list, profile dialog, About box, password prompt

  TfrmMacMain mainForm(ExecutableDir());
  QObject::connect(&single, &TSingleInstance::showRequested, &mainForm,
                   [&mainForm] { Guarded([&mainForm] { mainForm.BringToFront(); }); });
  TSignalWatcher sigWatch;
  QObject::connect(&sigWatch, &TSignalWatcher::terminateRequested, &mainForm,
                   [&mainForm](int) { Guarded([&mainForm] { mainForm.FormClose(true); }); });

  // KORVANE3_READY=1: one line "ready" on the standard output once the menu and the tables are
  // ready (start-up measurements).
  const char* ready = std::getenv("KORVANE3_READY");
  QTimer::singleShot(0, &mainForm, [&mainForm, ready] {
    Guarded([&mainForm] { mainForm.FormShow(); });
    if (ready && *ready == '1' && FrmMainKorvane) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  });

  int rc = app.exec();
  SetAppTerminating(true);
  delete FrmMainKorvane;  // stops and frees the manager while the dialogs still exist
  FreeDialogForms();
  return rc;
}
