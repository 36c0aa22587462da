#include "KorvaneApplication.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "ChooserTexts.h"
#include "ProgramIcon.h"
#include "core/Ansi.h"

namespace {
TAppExceptionHandler gHandler;
std::atomic<bool> gTerminating{false};
}  // namespace

TKorvaneApplication::TKorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {
  setApplicationName("Korvane3");
  // No application display name: Qt would append it to every window's caption.
  setQuitOnLastWindowClosed(false);  // the program lives on with its window hidden
  setWindowIcon(ProgramIcon());
  UseItalianTexts();
}

void TKorvaneApplication::UseItalianTexts() {
  const QLocale italian(QLocale::Italian, QLocale::Italy);
  QLocale::setDefault(italian);
  // Qt's own dialogs, translated below; a desktop's native choosers would follow the system
  // language instead.
  setAttribute(Qt::AA_DontUseNativeDialogs);
  installEventFilter(new TChooserTexts(this));
  auto* qt = new QTranslator(this);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (qt->load(italian, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    installTranslator(qt);
  } else {
    delete qt;
    std::fprintf(stderr, "Korvane3: traduzioni italiane di Qt assenti in %s (pacchetto qt6-translations-l10n)\n",
                 folder.toLocal8Bit().constData());
  }
}

bool TKorvaneApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    HandleAppException(std::current_exception());
    return true;
  }
}

void SetAppExceptionHandler(TAppExceptionHandler handler) { gHandler = std::move(handler); }

std::string ExceptionMessage(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "Errore sconosciuto";
  }
}

void HandleAppException(std::exception_ptr e) noexcept {
  try {
    if (gHandler) {
      gHandler(e);
      return;
    }
    std::fprintf(stderr, "Korvane3: %s\n", AnsiToUtf8(ExceptionMessage(e)).c_str());
  } catch (...) {
    // The handler itself failed (a box that could not be shown): nothing more to do.
  }
}

bool AppTerminating() { return gTerminating.load(); }
void SetAppTerminating(bool on) { gTerminating.store(on); }
