#include "UMacMain.h"

#include <QApplication>
#include <QSessionManager>
#include <cstdio>

#include "KorvaneApplication.h"
#include "UMainKorvane.h"
#include "WindowPlacement.h"
#include "hotkeys/GlobalHotkey.h"
#include "keyboard/KeySender.h"
#include "log/UTSLog.h"

TfrmMacMain* frmMacMain = nullptr;

TfrmMacMain::TfrmMacMain(std::string exeDir, QObject* parent) : QObject(parent), exeDir_(std::move(exeDir)) {
  setObjectName("frmMacMain");
  frmMacMain = this;
  if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    app->setQuitOnLastWindowClosed(false);
    connect(app, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& sm) { CommitData(sm); });
  }
}

TfrmMacMain::~TfrmMacMain() {
  // The event loop has ended: the window's destroy handler stops and frees the manager.
  delete FrmMainKorvane;
  if (frmMacMain == this) frmMacMain = nullptr;
}

void TfrmMacMain::FormShow() {
  if (!FrmMainKorvane) {
    auto* w = new TFrmMainKorvane(exeDir_, keySender, std::move(hotkeys));
    w->setAttribute(Qt::WA_QuitOnClose, false);
    connect(w, &TFrmMainKorvane::quitRequested, this, [this] { Guarded([this] { FormClose(); }); });
    CentreOnScreen(w);
  }
  FrmMainKorvane->show();
}

void TfrmMacMain::BringToFront() {
  if (!FrmMainKorvane) FormShow();
  FrmMainKorvane->BringToFront();
  // A modal dialog stays above the window it blocks.
  RaiseOpenDialog();
}

bool TfrmMacMain::FormClose(bool unattended) {
  if (AppTerminating()) return true;
  std::exception_ptr pending;
  if (FrmMainKorvane) {
    if (!unattended && !FrmMainKorvane->ConfirmSaveAll()) {
      // The user stays to deal with the edits: the window they are in comes up.
      FrmMainKorvane->BringToFront();
      return false;
    }
    if (unattended && FrmMainKorvane->EditsPending()) {
      const char* note = "Chiusura senza domande: le modifiche non salvate sono andate perse";
      LogMessage(note);
      std::fprintf(stderr, "Korvane3: %s\n", note);
    }
    try {
      FrmMainKorvane->Stop();
    } catch (...) {
      pending = std::current_exception();
    }
    if (!unattended) {
      try {
        FrmMainKorvane->CloseQuery();
      } catch (...) {
        if (!pending) pending = std::current_exception();
      }
    }
  }
  if (pending) HandleAppException(pending);  // shown before the program ends
  SetAppTerminating(true);
  QCoreApplication::quit();
  return true;
}

void TfrmMacMain::CommitData(QSessionManager& sm) {
  // The session is ending: the questions where the session lets us ask, then the quit road.
  if (FrmMainKorvane && sm.allowsInteraction()) {
    bool ok = FrmMainKorvane->ConfirmSaveAll();
    sm.release();
    if (!ok) {
      sm.cancel();
      return;
    }
  }
  FormClose(true);
}
