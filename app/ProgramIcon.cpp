#include "ProgramIcon.h"

#include <QSize>
#include <QString>

QIcon ProgramIcon() {
  static const QIcon icon = [] {
    Q_INIT_RESOURCE(icons);  // from a static library the resource is not registered by itself
    QIcon i;
    for (int size : {16, 32, 48, 64, 128, 256})
      i.addFile(QStringLiteral(":/icons/korvane3-%1.png").arg(size), QSize(size, size));
    return i;
  }();
  return icon;
}
