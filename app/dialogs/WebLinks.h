#pragma once
// Opening addresses in the desktop's browser: the maker's site from the About box, and the help
// page installed with the program.
#include <QString>
#include <QUrl>
#include <functional>

// The site behind the About box's link. A placeholder of this project: the reserved ".example"
// domain never resolves to anybody's site.
QString MakerSiteAddress();

// The help page's file name, in the help folder below the program's resources.
inline constexpr const char* kHelpPageName = "aiuto.html";

// The URL made from an address as typed (blanks and other characters percent-encoded).
QUrl URLFromString(const QString& address);
// The address with the characters a URL may not carry percent-encoded.
QString URLEncode(const QString& address);
// Asks the desktop to open the address; whether it could is not reported.
void OpenURL(const QString& address);

// Hands the URL to the desktop's opener (xdg-open where it is installed, else Qt's own search for
// a browser). `failed` runs on the main thread, at once or once the opener has given up, when
// nothing could show the page.
void OpenInBrowser(const QUrl& url, const std::function<void()>& failed);

// Shows the help page `file` in the browser; `tell` gets the Italian message for the user when the
// file is missing or no browser could show it.
void OpenHelpPage(const QString& file, const std::function<void(const QString&)>& tell);
