#pragma once
// One running copy per user session (the user's runtime folder and the X display). The first
// copy holds a lock file there and listens on a local socket beside it; a later copy finds the
// lock held by a live process, asks the running copy over the socket to bring its management
// window to the front, and ends. A lock or socket left behind by a copy that crashed is taken
// over (the lock file names its process, which no longer runs).
#include <QObject>
#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

class TSingleInstance : public QObject {
  Q_OBJECT
 public:
  enum class TClaim {
    First,       // this process is the session's copy and goes on
    HandedOver,  // the running copy was asked to come to the front: this one ends
    NoAnswer,    // a running copy holds the lock but does not answer: this one ends too
  };

  explicit TSingleInstance(QObject* parent = nullptr);
  ~TSingleInstance() override;

  // Main thread, before any window.
  TClaim Claim();

  // "<runtime folder>/korvane3-<display>", without extension; empty when the user has no
  // private runtime folder (then every copy starts).
  static QString SessionBase();

 signals:
  // A later copy was started: the management window comes to the front.
  void showRequested();

 private:
  void Listen();
  bool AskRunningCopy();

  QString base_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};
