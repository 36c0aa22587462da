#include "SingleInstance.h"

#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QThread>
#include <cstdio>

namespace {

// The one request and its answer, each a line.
constexpr char kShowRequest[] = "show\n";
constexpr char kShowAnswer[] = "ok\n";

// How long a later copy keeps trying to reach the running one (which may itself be starting).
constexpr int kReachMs = 5000;

// The display the copy shows its windows on, as a file-name part: ":0" and ":0.0" give
// "display-0", "host:10.0" gives "display-host-10".
QString DisplayKey() {
  QString display = qEnvironmentVariable("DISPLAY");
  if (display.isEmpty()) display = qEnvironmentVariable("WAYLAND_DISPLAY");
  if (display.isEmpty()) return QStringLiteral("display-none");
  const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
  if (colon >= 0) {
    const QString host = display.left(colon);
    QString number = display.mid(colon + 1);
    number = number.left(number.indexOf(QLatin1Char('.')) < 0 ? number.size() : number.indexOf(QLatin1Char('.')));
    display = host.isEmpty() ? number : host + QLatin1Char('-') + number;
  }
  QString key = QStringLiteral("display-");
  for (QChar c : display) key += (c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.')) ? c : '_';
  return key;
}

void Warn(const QString& text) { std::fprintf(stderr, "Korvane3: %s\n", text.toLocal8Bit().constData()); }

}  // namespace

TSingleInstance::TSingleInstance(QObject* parent) : QObject(parent) {}

TSingleInstance::~TSingleInstance() {
  if (server_) server_->close();  // removes the socket file
}

QString TSingleInstance::SessionBase() {
  // $XDG_RUNTIME_DIR, or a private folder Qt makes (mode 0700) when the session has none.
  const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (folder.isEmpty()) return {};
  return folder + QStringLiteral("/korvane3-") + DisplayKey();
}

TSingleInstance::TClaim TSingleInstance::Claim() {
  base_ = SessionBase();
  if (base_.isEmpty()) {
    Warn(QStringLiteral("nessuna cartella di sessione: il controllo della copia unica è saltato"));
    return TClaim::First;
  }
  lock_ = std::make_unique<QLockFile>(base_ + QStringLiteral(".lock"));
  lock_->setStaleLockTime(0);  // stale only when the process that wrote it is gone
  QElapsedTimer t;
  t.start();
  for (;;) {
    if (lock_->tryLock(0)) {
      Listen();
      return TClaim::First;
    }
    if (lock_->error() != QLockFile::LockFailedError) {
      Warn(QStringLiteral("impossibile creare ") + base_ +
           QStringLiteral(".lock: il controllo della copia unica è saltato"));
      return TClaim::First;
    }
    if (AskRunningCopy()) return TClaim::HandedOver;
    // Not listening yet (it is starting), or gone meanwhile (the lock is stale at the next try).
    if (t.elapsed() > kReachMs) return TClaim::NoAnswer;
    QThread::msleep(100);
  }
}

void TSingleInstance::Listen() {
  const QString path = base_ + QStringLiteral(".sock");
  QLocalServer::removeServer(path);  // a socket a crashed copy left behind
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    Warn(QStringLiteral("impossibile ascoltare su ") + path + QStringLiteral(": ") + server_->errorString());
    return;
  }
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* s = server_->nextPendingConnection()) {
      connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
      connect(s, &QLocalSocket::readyRead, this, [this, s] {
        while (s->canReadLine()) {
          if (s->readLine() != kShowRequest) continue;
          s->write(kShowAnswer);
          s->flush();
          emit showRequested();
        }
      });
    }
  });
}

bool TSingleInstance::AskRunningCopy() {
  QLocalSocket s;
  s.connectToServer(base_ + QStringLiteral(".sock"));
  if (!s.waitForConnected(1000)) return false;
  s.write(kShowRequest);
  if (!s.waitForBytesWritten(1000)) return false;
  while (!s.canReadLine()) {
    if (!s.waitForReadyRead(kReachMs)) return false;
  }
  return s.readLine() == kShowAnswer;
}
