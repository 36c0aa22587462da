#pragma once
// Qt's own file choosers fill three columns from the system's locale, whatever the program's:
// a file's size, a folder's type ("Folder") and the date of change. This puts them in Italian,
// for every chooser the program opens.
#include <QObject>

class TChooserTexts : public QObject {
 public:
  using QObject::QObject;

 protected:
  // Watches the application's events: a file chooser about to show gets the Italian columns.
  bool eventFilter(QObject* watched, QEvent* e) override;
};
