#pragma once
// The "Dati Tessera" tab: the last card read, one field per line.
#include <QWidget>

class QLabel;

class TCardTab : public QWidget {
 public:
  explicit TCardTab(QWidget* parent = nullptr);

  QLabel *fiscalCodeLabel = nullptr, *surnameLabel = nullptr, *nameLabel = nullptr, *birthDateLabel = nullptr,
         *ageLabel = nullptr, *sexLabel = nullptr, *birthTownLabel = nullptr, *birthProvinceLabel = nullptr,
         *birthRegionLabel = nullptr, *birthCountryLabel = nullptr, *residenceLabel = nullptr;
};
