#pragma once
// The application object. Every event handler runs through notify(), so an exception that a
// timer, menu, action or dialog lets escape reaches the program's exception handler here and
// never Qt's event loop. It also names the program "Korvane3" (captions stay exactly as each
// window sets them), makes every text on screen Italian (Qt's stock buttons and choosers
// included, whatever the system's language) and gives every window the program's icon.
#include <QApplication>
#include <exception>
#include <functional>

class TKorvaneApplication : public QApplication {
  Q_OBJECT
 public:
  TKorvaneApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void UseItalianTexts();
};

// The application-wide exception handler (the management window installs its own at creation).
using TAppExceptionHandler = std::function<void(std::exception_ptr)>;
void SetAppExceptionHandler(TAppExceptionHandler handler);
// Hands the exception to the handler; without one it goes to the standard error.
void HandleAppException(std::exception_ptr e) noexcept;

// Runs `fn`; whatever it throws goes to the application's exception handler.
template <class F>
void Guarded(F&& fn) noexcept {
  try {
    fn();
  } catch (...) {
    HandleAppException(std::current_exception());
  }
}

// The application is ending: the exception handler shows nothing from now on.
bool AppTerminating();
void SetAppTerminating(bool on);
// The message of any exception, 8-bit.
std::string ExceptionMessage(std::exception_ptr e);
