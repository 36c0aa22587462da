// The "Dati Tessera" tab.
#include "tabs/CardTab.h"

#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

// Builds one caption and value pair per entry of `rows` in a two-column grid; each value label's
// address is written back through the entry into the matching header field, so the table order is
// the on-screen order.
TCardTab::TCardTab(QWidget* parent) : QWidget(parent) {
  setObjectName("cardPage");
  auto* panel = new QWidget(this);
  panel->setObjectName("cardPanel");
  auto* g = new QGridLayout(panel);
  g->setContentsMargins(32, 16, 16, 16);
  g->setHorizontalSpacing(0);
  struct Row {
    const char* caption;
    QLabel** value;
    const char* name;
  };
  // Adding a field means one entry here and one member in the header; the pointer member receives
  // the created label.
  const Row rows[] = {
      {"Codice Fiscale", &fiscalCodeLabel, "fiscalCodeLabel"},
      {"Cognome", &surnameLabel, "surnameLabel"},
      {"Nome", &nameLabel, "nameLabel"},
      {"Data di Nascita", &birthDateLabel, "birthDateLabel"},
      {"Età", &ageLabel, "ageLabel"},
      {"Sesso", &sexLabel, "sexLabel"},
      {"Comune di Nascita", &birthTownLabel, "birthTownLabel"},
      {"Provincia di Nascita", &birthProvinceLabel, "birthProvinceLabel"},
      {"Regione di Nascita", &birthRegionLabel, "birthRegionLabel"},
      {"Stato di Nascita", &birthCountryLabel, "birthCountryLabel"},
      {"Residenza", &residenceLabel, "residenceLabel"},
  };
  int r = 0;
  for (const Row& row : rows) {
    auto* cap = new QLabel(QString::fromUtf8(row.caption), panel);
    cap->setMinimumWidth(150);
    auto* val = new QLabel(panel);
    val->setObjectName(row.name);
    val->setMinimumWidth(321);
    val->setFrameShape(QFrame::StyledPanel);
    // Plain text, so card data that looks like markup is shown literally, not rendered.
    val->setTextFormat(Qt::PlainText);
    val->setTextInteractionFlags(Qt::TextSelectableByMouse);
    *row.value = val;
    g->addWidget(cap, r, 0);
    g->addWidget(val, r, 1);
    ++r;
  }
  // Column 2 holds nothing and takes all spare width, keeping the rows at the left; row r, one
  // past the last (11), takes spare height, keeping them at the top.
  g->setColumnStretch(2, 1);
  g->setRowStretch(r, 1);
  auto* l = new QVBoxLayout(this);
  l->setContentsMargins(0, 0, 0, 0);
  l->addWidget(panel);
}
