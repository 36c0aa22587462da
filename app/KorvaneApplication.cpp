#include "KorvaneApplication.h"

#include <atomic>
#include <cstdio>
#include <stdexcept>

#include "core/Ansi.h"

namespace {
TAppExceptionHandler gHandler;
std::atomic<bool> gTerminating{false};
}  // namespace

TKorvaneApplication::TKorvaneApplication(int& argc, char** argv) : QApplication(argc, argv) {}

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
