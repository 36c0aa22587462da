#pragma once
// The "Avanzate" tab: one page each for the TCP client, the HTTP server and the UDP client, each
// with its template, pick lists, switch, address or port, "Salva" and "Annulla".
#include <QWidget>
#include <vector>

#include "SettingsBindings.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;

class TAdvancedTab : public QWidget {
 public:
  explicit TAdvancedTab(QWidget* parent = nullptr);

  std::vector<TSettingBinding> Bindings();
  // The address the HTTP server answers at, after its port.
  void ShowHttpUrl();

  QTabWidget* advancedTabWidget = nullptr;
  QWidget *tcpTemplatePanel = nullptr, *tcpBarPanel = nullptr, *httpTemplatePanel = nullptr, *httpBarPanel = nullptr,
          *udpTemplatePanel = nullptr, *udpBarPanel = nullptr;
  QPlainTextEdit *tcpTemplateEdit = nullptr, *httpTemplateEdit = nullptr, *udpTemplateEdit = nullptr;
  QListWidget *tcpTokensList = nullptr, *tcpControlCharsList = nullptr, *httpTokensList = nullptr,
              *httpControlCharsList = nullptr, *udpTokensList = nullptr, *udpControlCharsList = nullptr;
  QCheckBox *tcpCheck = nullptr, *httpCheck = nullptr, *udpCheck = nullptr;
  QLineEdit *tcpAddressEdit = nullptr, *udpAddressEdit = nullptr;
  QSpinBox *tcpPortSpin = nullptr, *httpPortSpin = nullptr, *udpPortSpin = nullptr;
  QLabel* httpUrlLabel = nullptr;
  QPushButton *tcpSaveButton = nullptr, *tcpCancelButton = nullptr, *httpSaveButton = nullptr,
              *httpCancelButton = nullptr, *udpSaveButton = nullptr, *udpCancelButton = nullptr;
};
