#pragma once
// A national service card for the tests: the data files built from readable values, and a
// small ISO 7816-4 file system (select by path from the master file, read binary) answering
// command APDUs the way the card does.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/CardRecord.h"

using TBytes = std::vector<std::uint8_t>;

TBytes BytesOf(const std::string& text);
std::string TextOf(const TBytes& bytes);

// One BER item with a one-byte tag and a definite length (long form above 127).
std::string Tlv(std::uint8_t tag, const std::string& content);

// The personal-data file: 6 hex digits of total length, then each value with 2 hex digits of
// length, padded with zeros to `size`.
std::string BuildPersonalData(const std::vector<std::string>& values, size_t size = 400);

// What a holder's card says about them, for both data files.
struct TCnsHolder {
  std::string issuer = "Regione Lombardia";
  std::string issued = "01022020";
  std::string expires = "01022026";
  std::string surname = "ROSSI";
  std::string name = "MARIO";
  std::string birthDate = "15031975";
  std::string sex = "M";
  std::string fiscalCode = "RSSMRA75C15F205S";
  std::string citizenship = "ITA";
  std::string birthPlace = "F205";
  std::string residence = "F205";
  std::string address = "VIA ROMA 1";
  std::string cap = "20121";
  std::string healthCode = "A1B2C3";
  std::string serial = "1234567890ABCDEF";
};

std::vector<std::string> PersonalValues(const TCnsHolder& h);
// The lines the personal-data parser gives for the file's 16 values (in the file's order).
TFieldList PersonalFieldList(const std::vector<std::string>& values);
// The lines the personal-data parser gives for `h`.
TFieldList ExpectedPersonal(const TCnsHolder& h);
// The extended-data file (BER, padded with zeros to 700 bytes) and the lines it gives.
std::string BuildExtendedData(const TCnsHolder& h);
TFieldList ExpectedExtended(const TCnsHolder& h);

class TCnsCardModel {
 public:
  TCnsCardModel() = default;
  // A card with the serial file and both data files of `h`.
  explicit TCnsCardModel(const TCnsHolder& h);

  TBytes atr = {0x3B, 0xFF, 0x18, 0x00, 0xFF, 0x81, 0x31, 0xFE, 0x55, 0x00, 0x6B, 0x02, 0x09,
                0x03, 0x03, 0x01, 0x01, 0x01, 0x43, 0x4E, 0x53, 0x10, 0x31, 0x80, 0x9F};
  // Files by path below the master file, e.g. {0x11,0x00,0x11,0x02}.
  std::map<TBytes, TBytes> files;

  void SetFile(const TBytes& path, const std::string& content) { files[path] = BytesOf(content); }
  // Data + SW1 SW2 for one command APDU.
  TBytes Answer(const TBytes& apdu);

  static const TBytes kSerialPath, kPersonalPath, kExtendedPath;

 private:
  const TBytes* selected_ = nullptr;
};

std::string HexOf(const TBytes& bytes);
