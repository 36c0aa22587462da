/*
 * Builds the test card of a TChipHolder in two matching forms: the field lists the reader's
 * parsers are expected to give, and the emulated card whose serial, personal and extended files
 * carry the same values. PersonalValues feeds both the expected personal list and the personal
 * file, and ExtendedFields follows ExtendedFile item by item, so the two sides still agree when a
 * test changes a holder value. The expected record, the place tables and the fixed date go with a
 * default holder for the tests that compare against them.
 */
#include "ChipCard.h"

#include <vector>

#include "fiscal/UCodFisc.h"

namespace {

// An empty value gives no item at all rather than an empty one; ExtendedFields drops the same
// values through its own empty check.
std::string Opt(std::uint8_t tag, const std::string& value) { return value.empty() ? "" : Tlv(tag, value); }

// The sixteen values in the order that both PersonalFieldList and BuildPersonalData take; the
// empty strings hold places the holder has no value for.
std::vector<std::string> PersonalValues(const TChipHolder& h) {
  return {h.issuer, h.issued,     h.expires, h.surname, h.name,      h.birth,           h.sex, "", h.fiscalCode,
          "ITA",    h.birthPlace, "",        "",        h.residence, h.addressPersonal, ""};
}

std::string ExtendedFile(const TChipHolder& h) {
  const std::string set = Tlv(
      0x31,
      Tlv(0xA0, Tlv(0x31, Opt(0x81, h.fiscalCodeExt) + Tlv(0xA0, Opt(0x80, h.sector) + Opt(0x81, h.nation) +
                                                                     Opt(0x82, h.body) + Tlv(0x83, "7")))) +
          Tlv(0xA1, Tlv(0x87, h.surname) + Tlv(0xA5, Tlv(0x04, h.name))) +
          Tlv(0xA3, Opt(0x80, h.birthExt) + Tlv(0x81, std::string(1, h.sex == "F" ? '\x02' : '\x01'))) +
          Tlv(0xA4, Tlv(0x31, Tlv(0xA1, Opt(0x81, h.cap) + Opt(0x82, h.country) + Tlv(0xA0, Opt(0x04, h.address))))) +
          Tlv(0xA6, Tlv(0x31, Tlv(0xA6, Opt(0x80, h.healthCode)) + Tlv(0xA8, Opt(0x80, h.from) + Opt(0x81, h.to)))));
  std::string file = set;
  // The file is padded with zero bytes up to 700.
  file.resize(700, '\0');
  return file;
}

}  // namespace

TFieldList PersonalFields(const TChipHolder& h) { return PersonalFieldList(PersonalValues(h)); }

TFieldList ExtendedFields(const TChipHolder& h) {
  TFieldList l;
  // Adds only non-empty values, matching Opt in ExtendedFile; the items written there with Tlv are
  // added below without the check.
  auto add = [&](const char* n, const std::string& v) {
    if (!v.empty()) l.Add(n, v);
  };
  add("CODICE_FISCALE", h.fiscalCodeExt);
  add("ENTE_SETTORE", h.sector);
  add("ENTE_NAZIONE", h.nation);
  add("ENTE_CODICE", h.body);
  l.Add("ENTE_CHECK", "7");
  l.Add("COGNOME", h.surname);
  l.Add("NOME", h.name);
  add("DATA_NASCITA", h.birthExt);
  l.Add("SESSO", h.sex == "F" ? "2" : "1");
  add("CAP_INDIRIZZO", h.cap);
  add("NAZIONE_INDIRIZZO", h.country);
  add("INDIRIZZO", h.address);
  add("CODICE_SANITARIO", h.healthCode);
  add("INIZIO_VALIDITA", h.from);
  add("FINE_VALIDITA", h.to);
  return l;
}

TCnsCardModel ChipCardModel(const TChipHolder& h) {
  TCnsCardModel m;
  m.SetFile(TCnsCardModel::kSerialPath, h.serial);
  m.SetFile(TCnsCardModel::kPersonalPath, BuildPersonalData(PersonalValues(h)));
  m.SetFile(TCnsCardModel::kExtendedPath, ExtendedFile(h));
  return m;
}

// NUMTESSERA is the default holder's 80, 380 and 00120, then 987654321 from the serial and the
// check digit 1; ETA 51 is 2026 less 1975, since 15 March has passed by 13 December.
std::vector<std::string> DefaultHolderLines() {
  return {"CAPRESIDENZA=40123",
          "RESIDENZA=VIA ROMA  12 BOLOGNA BO",
          "INDIRIZZO=VIA ROMA",
          "NUMCIVICO=12",
          "COMUNERESIDENZA=BOLOGNA",
          "PROVRESIDENZA=BO",
          "STATORESIDENZA=ITALIA",
          "CODIFSCALE=RSSMRA75C15F205S",
          "NOME=MARIO",
          "COGNOME=ROSSI",
          "CODICE_SANITARIO=A1B2C3",
          "INIZIO_VALIDITA=20200201",
          "FINE_VALIDITA=20260201",
          "CODICE_ENTE=0030",
          "COMUNE=MILANO",
          "CAP=20100",
          "PROVINCIA=MILANO",
          "SIGLA=MI",
          "REGIONE=LOMBARDIA",
          "STATO=ITALIA",
          "DATANASCITA=15/03/1975",
          "SESSO=M",
          "ETA=51",
          "NUMTESSERA=80380001209876543211",
          "SERIAL=0000987654321000"};
}

std::vector<std::string> DefaultHolderReadLines() {
  std::vector<std::string> lines = DefaultHolderLines();
  lines.push_back("DATAORALETTURA=13/12/2026 10:00:00");
  return lines;
}

void LoadTestTables() {
  LoadComuni({"A944;BOLOGNA;BO;40100;BOLOGNA;8", "F205;MILANO;MI;20100;MILANO;3", "H501;ROMA;RM;00100;ROMA;12",
              "Z404;STATI UNITI D'AMERICA;;;;99"});
  LoadStati({"380,ITALIA,IT,ITA", "250,FRANCIA,FR,FRA", "840,STATI UNITI D'AMERICA,US,USA"});
}

TDateTime TestToday() {
  TDateTime t;
  t.year = 2026;
  t.month = 12;
  t.day = 13;
  t.hour = 10;
  return t;
}
