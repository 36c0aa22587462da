#pragma once
// Opening web addresses in the desktop's default browser, and the program's two addresses.
#include <QString>
#include <QUrl>

// The help page ("Aiuto") and the site behind the About box's link. Placeholders of this
// project: the reserved ".example" domain never resolves to anybody's site.
QString HelpPageAddress();
QString MakerSiteAddress();

// The URL made from an address as typed (blanks and other characters percent-encoded).
QUrl URLFromString(const QString& address);
// The address with the characters a URL may not carry percent-encoded.
QString URLEncode(const QString& address);
// Asks the desktop to open the address; whether it could is not reported.
void OpenURL(const QString& address);
