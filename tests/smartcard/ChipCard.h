#pragma once
// A health card as the chip road sees it: the holder's values, the two field lists the reader's
// parsers give for them, and the emulated card that carries them (for the scripted PC/SC and for
// vpcd). The issuer and serial are numeric, as on real cards, so the card number has a check digit.
#include <cstdint>
#include <string>
#include <vector>

#include "CnsCard.h"
#include "core/CardRecord.h"
#include "core/Clock.h"

struct TChipHolder {
  // personal-data file (dates ddmmyyyy)
  std::string issuer = "0030";
  std::string issued = "01022020";
  std::string expires = "01022026";
  std::string surname = "ROSSI";
  std::string name = "MARIO";
  std::string birth = "15031975";
  std::string sex = "M";
  std::string fiscalCode = "RSSMRA75C15F205S";
  std::string birthPlace = "F205";
  std::string residence = "A944";  // BOLOGNA in the test table
  std::string addressPersonal = "VIA ROMA  12 BOLOGNA BO";
  // extended-data file (dates yyyymmdd); an empty value leaves the item out
  std::string fiscalCodeExt = "RSSMRA75C15F205S";
  std::string sector = "80";
  std::string nation = "380";
  std::string body = "00120";
  std::string birthExt = "19750315";
  std::string address = "VIA ROMA  12 BOLOGNA BO";
  std::string cap = "40123";
  std::string country = "IT";
  std::string healthCode = "A1B2C3";
  std::string from = "20200201";
  std::string to = "20260201";
  // serial file
  std::string serial = "0000987654321000";
};

// What the reader's parsers give for the holder's two files.
TFieldList PersonalFields(const TChipHolder& h);
TFieldList ExtendedFields(const TChipHolder& h);
// The card: serial file and both data files.
TCnsCardModel ChipCardModel(const TChipHolder& h);

// The card record of a default TChipHolder: as built from the chip, and as the manager hands it
// on after reading it at TestToday().
std::vector<std::string> DefaultHolderLines();
std::vector<std::string> DefaultHolderReadLines();

// Municipality and state tables with the places the tests use.
void LoadTestTables();
// 13 December 2026, 10:00.
TDateTime TestToday();
