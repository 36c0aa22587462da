#pragma once
// The program's modal boxes, in one place so that tests can answer them. Each is a replaceable
// function; the defaults are Qt message boxes titled "Korvane3", centred on the screen: errors
// with the error icon, questions with the question icon.
#include <QString>
#include <functional>
#include <string>
#include <utility>

#include "core/Exceptions.h"

enum class TAnswer { Yes, No, Cancel, Ok };

struct TAppDialogs {
  // The application's standard error box: errors caught while the windows start (not logged), a
  // help page that cannot be shown, and an ETextNotKept.
  static std::function<void(const QString&)> ErrorBox;
  // A question with Yes, No and Cancel.
  static std::function<TAnswer(const QString&)> AskYesNoCancel;
  // A question with OK and Cancel.
  static std::function<TAnswer(const QString&)> AskOkCancel;
  // Back to the Qt boxes.
  static void Reset();
};

// Boxes shown through OSInterface->MyShowMessage report errors (error icon), except while one of
// these lives on the main thread: then they are notices of a finished command, such as "Backup
// eseguito" (information icon).
class TNoticeScope {
 public:
  TNoticeScope();
  ~TNoticeScope();
  TNoticeScope(const TNoticeScope&) = delete;
  TNoticeScope& operator=(const TNoticeScope&) = delete;
};

// Installs the Qt message box and the focus test into the OS interface: the box for
// MyShowMessage, and AmIFocused true while a window of this program is the active window.
void InstallDesktopHooks();
// True while one of this program's windows is active (main thread; false from any other).
bool KorvaneWindowActive();

// A text that cannot be saved because it holds characters 8-bit text lacks. Shown, not logged, in
// the standard error box with its Unicode text (BoxText), which names those characters; what() is
// the 8-bit form, with their code points.
class ETextNotKept : public EDontLogException {
 public:
  ETextNotKept(const std::string& ansi, QString boxText) : EDontLogException(ansi), boxText_(std::move(boxText)) {}
  const QString& BoxText() const { return boxText_; }

 private:
  QString boxText_;
};
