#pragma once
// SIGTERM and SIGINT become a Qt signal on the main thread (through a self-pipe), so that a
// kill or Ctrl-C ends the program by the same road as "Esci".
#include <QObject>

class QSocketNotifier;

class TSignalWatcher : public QObject {
  Q_OBJECT
 public:
  explicit TSignalWatcher(QObject* parent = nullptr);
  ~TSignalWatcher() override;

 signals:
  void terminateRequested(int signo);

 private:
  void readPipe();
  QSocketNotifier* notifier_ = nullptr;
};
