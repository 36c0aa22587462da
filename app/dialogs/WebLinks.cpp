#include "dialogs/WebLinks.h"

#include <QDesktopServices>

QString HelpPageAddress() { return QStringLiteral("https://korvane3.example/aiuto/linux.html"); }

QString MakerSiteAddress() { return QStringLiteral("https://korvane3.example/"); }

QUrl URLFromString(const QString& address) { return QUrl(address, QUrl::TolerantMode); }

QString URLEncode(const QString& address) { return QString::fromLatin1(URLFromString(address).toEncoded()); }

void OpenURL(const QString& address) { QDesktopServices::openUrl(URLFromString(address)); }
