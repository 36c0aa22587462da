#include "dialogs/WebLinks.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

QString MakerSiteAddress() { return QStringLiteral("https://korvane3.example/"); }

QUrl URLFromString(const QString& address) { return QUrl(address, QUrl::TolerantMode); }

QString URLEncode(const QString& address) { return QString::fromLatin1(URLFromString(address).toEncoded()); }

void OpenURL(const QString& address) { QDesktopServices::openUrl(URLFromString(address)); }

// Qt starts xdg-open detached and takes a started opener for success, so an xdg-open that finds no
// browser would go unnoticed; run it here and read its exit code instead.
void OpenInBrowser(const QUrl& url, const std::function<void()>& failed) {
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (xdgOpen.isEmpty()) {
    if (!QDesktopServices::openUrl(url) && failed) failed();
    return;
  }
  // Owned by the application: the page may outlive the window that asked for it.
  auto* opener = new QProcess(QCoreApplication::instance());
  opener->setStandardOutputFile(QProcess::nullDevice());
  opener->setStandardErrorFile(QProcess::nullDevice());
  QObject::connect(opener, &QProcess::finished, opener, [opener, failed](int code, QProcess::ExitStatus status) {
    opener->deleteLater();
    if ((status != QProcess::NormalExit || code != 0) && failed) failed();
  });
  QObject::connect(opener, &QProcess::errorOccurred, opener, [opener, failed](QProcess::ProcessError error) {
    if (error != QProcess::FailedToStart) return;
    opener->deleteLater();
    if (failed) failed();
  });
  opener->start(xdgOpen, {QString::fromUtf8(url.toEncoded())});
}

void OpenHelpPage(const QString& file, const std::function<void(const QString&)>& tell) {
  const QString shown = QDir::toNativeSeparators(file);
  if (!QFileInfo(file).isFile()) {
    tell(QStringLiteral("La guida di Korvane3 non è stata trovata.\nFile cercato: %1").arg(shown));
    return;
  }
  OpenInBrowser(QUrl::fromLocalFile(file), [tell, shown] {
    tell(QStringLiteral("Non è stato possibile aprire la guida: nessun browser disponibile.\n"
                        "La guida si trova nel file:\n%1")
             .arg(shown));
  });
}
