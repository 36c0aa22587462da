// The "Avanzate" tab.
#include "tabs/AdvancedTab.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "tabs/TabParts.h"

using namespace mainwin;

namespace {

// The UDP template of a first run: one line per card.
const char* const kUdpTemplateText =
    "{CODFISCALE}{9}{COGNOME}{9}{NOME}{9}{L:GG/MM/AAAA} \n"
    "{L:HH:MM:SS}{13}{10}  ";

}  // namespace

// Builds three sub-tabs, TCP, HTTP and UDP, each from a template-editor panel and an output bar.
// The helpers store the widgets they create in the members passed to them, so each member is set
// only once its helper returns.
TAdvancedTab::TAdvancedTab(QWidget* parent) : QWidget(parent) {
  setObjectName("advancedPage");
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(4, 4, 4, 4);
  advancedTabWidget = new QTabWidget(this);
  advancedTabWidget->setObjectName("advancedTabWidget");
  l->addWidget(advancedTabWidget);

  // BuildTemplateTab fills tcpTemplateEdit, tcpTokensList and tcpControlCharsList, which is why
  // setPlainText can follow it.
  tcpTemplatePanel = BuildTemplateTab("tcpTemplatePanel", tcpTemplateEdit, "tcpTemplateEdit", tcpTokensList,
                                      "tcpTokensList", tcpControlCharsList, "tcpControlCharsList");
  tcpTemplateEdit->setPlainText(kDataTemplateText);
  // Each field pairs the address of a member with its object name, and the helper stores the
  // widget there; an empty field such as .note is given for a part this bar does not have.
  OutputBar({.panel = {&tcpBarPanel, "tcpBarPanel"},
             .check = {&tcpCheck, "tcpCheck"},
             .checkText = "Invia ad un server TCP",
             .address = {&tcpAddressEdit, "tcpAddressEdit"},
             .port = {&tcpPortSpin, "tcpPortSpin"},
             .note = {},
             .save = {&tcpSaveButton, "tcpSaveButton"},
             .cancel = {&tcpCancelButton, "tcpCancelButton"}});
  // TabWith needs both panels, so it comes after BuildTemplateTab and OutputBar for the same
  // protocol.
  advancedTabWidget->addTab(TabWith("tcpPage", tcpTemplatePanel, tcpBarPanel), "TCP Client");

  httpTemplatePanel = BuildTemplateTab("httpTemplatePanel", httpTemplateEdit, "httpTemplateEdit", httpTokensList,
                                       "httpTokensList", httpControlCharsList, "httpControlCharsList");
  httpTemplateEdit->setPlainText(kDataTemplateText);
  // The HTTP bar has no address field, since here the program is the server; instead a note label
  // shows the URL to call.
  OutputBar({.panel = {&httpBarPanel, "httpBarPanel"},
             .check = {&httpCheck, "httpCheck"},
             .checkText = "Attiva Server HTTP",
             .address = {},
             .port = {&httpPortSpin, "httpPortSpin"},
             .note = {&httpUrlLabel, "httpUrlLabel"},
             .noteText = "http://<ip>:80/getcard",
             .save = {&httpSaveButton, "httpSaveButton"},
             .cancel = {&httpCancelButton, "httpCancelButton"}});
  advancedTabWidget->addTab(TabWith("httpPage", httpTemplatePanel, httpBarPanel), "Http Server");

  udpTemplatePanel = BuildTemplateTab("udpTemplatePanel", udpTemplateEdit, "udpTemplateEdit", udpTokensList,
                                      "udpTokensList", udpControlCharsList, "udpControlCharsList");
  // Unlike TCP and HTTP, which start from kDataTemplateText, UDP starts from kUdpTemplateText.
  udpTemplateEdit->setPlainText(kUdpTemplateText);
  OutputBar({.panel = {&udpBarPanel, "udpBarPanel"},
             .check = {&udpCheck, "udpCheck"},
             .checkText = "Invia ad un server UDP",
             .address = {&udpAddressEdit, "udpAddressEdit"},
             .port = {&udpPortSpin, "udpPortSpin"},
             .note = {},
             .save = {&udpSaveButton, "udpSaveButton"},
             .cancel = {&udpCancelButton, "udpCancelButton"}});
  advancedTabWidget->addTab(TabWith("udpPage", udpTemplatePanel, udpBarPanel), "UDP Client");
}

std::vector<TSettingBinding> TAdvancedTab::Bindings() {
  using C = TTSCfg;
  // Each entry ties a widget to a TTSCfg member. The widget pointers are read at call time, so
  // this needs the constructor to have run, and every call builds a new vector.
  return {
      // "TCP Client"
      Bind(tcpCheck, &C::sendtcp),
      Bind(tcpAddressEdit, &C::tcpip),
      Bind(tcpPortSpin, &C::tcpport),
      // "Http Server"
      Bind(httpCheck, &C::httpServer),
      Bind(httpPortSpin, &C::httpport),
      // "UDP Client"
      Bind(udpCheck, &C::sendudp),
      Bind(udpAddressEdit, &C::udpip),
      Bind(udpPortSpin, &C::udpport),
      // The template editors
      BindTemplate(tcpTemplateEdit, &C::memototcp),
      BindTemplate(httpTemplateEdit, &C::memotohttp),
      BindTemplate(udpTemplateEdit, &C::memotoudp),
  };
}

void TAdvancedTab::ShowHttpUrl() {
  httpUrlLabel->setText(QString("http://<ip>:%1/getcard").arg(httpPortSpin->value()));
}
