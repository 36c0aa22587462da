/*
 * Builds the contents of a test CNS card from a TCnsHolder and answers APDUs like a card holding
 * them. BuildPersonalData and BuildExtendedData produce the personal (hex-length text) and
 * extended (TLV) files, and ExpectedPersonal/ExpectedExtended give the field lines a parser should
 * return for the same holder. The constructor stores the serial, personal and extended files under
 * their fixed paths. Answer keeps the last selected file in selected_, so a read only works after
 * a successful select.
 */
#include "CnsCard.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

const TBytes TCnsCardModel::kSerialPath = {0x10, 0x00, 0x10, 0x03};
const TBytes TCnsCardModel::kPersonalPath = {0x11, 0x00, 0x11, 0x02};
const TBytes TCnsCardModel::kExtendedPath = {0xD0, 0x00, 0xD1, 0x00, 0xD1, 0x01};

TBytes BytesOf(const std::string& text) { return TBytes(text.begin(), text.end()); }
std::string TextOf(const TBytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Two upper-case hex digits per byte, so {0x3B, 0x8A} gives "3B8A".
std::string HexOf(const TBytes& bytes) {
  std::string out;
  char two[3];
  for (auto b : bytes) {
    std::snprintf(two, sizeof two, "%02X", b);
    out += two;
  }
  return out;
}

// Length encoding: under 128 bytes it is one byte; 128 to 255 bytes use prefix 0x81 and one byte,
// so 200 bytes encode as 81 C8; longer content uses prefix 0x82 and two big-endian bytes.
std::string Tlv(std::uint8_t tag, const std::string& content) {
  std::string out(1, static_cast<char>(tag));
  const size_t n = content.size();
  if (n < 0x80) {
    out += static_cast<char>(n);
  } else if (n < 0x100) {
    out += '\x81';
    out += static_cast<char>(n);
  } else {
    out += '\x82';
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  }
  return out + content;
}

// Each value is prefixed by its length as two hex digits, and the six-digit header counts itself
// plus the body. For {"AB"} the body is "02AB", so the header is 000A and the file is
// "00000A02AB", padded with NULs to size. Content longer than size throws length_error.
std::string BuildPersonalData(const std::vector<std::string>& values, size_t size) {
  std::string body;
  char hex[8];
  for (const auto& v : values) {
    std::snprintf(hex, sizeof hex, "%02X", static_cast<unsigned>(v.size()));
    body += hex;
    body += v;
  }
  std::snprintf(hex, sizeof hex, "%06X", static_cast<unsigned>(body.size() + 6));
  std::string file = hex + body;
  if (file.size() > size) throw std::length_error("personal data too long");
  file.resize(size, '\0');
  return file;
}

// The order follows the 16 names in PersonalFieldList; STATURA, STATO_ESTERO_NASCITA,
// ESTREMI_ATTO_NASCITA and VALIDITA_ESPATRIO are left empty.
std::vector<std::string> PersonalValues(const TCnsHolder& h) {
  return {h.issuer,     h.issued,      h.expires,    h.surname, h.name, h.birthDate, h.sex,     "",
          h.fiscalCode, h.citizenship, h.birthPlace, "",        "",     h.residence, h.address, ""};
}

TFieldList PersonalFieldList(const std::vector<std::string>& values) {
  static const char* const names[16] = {"ENTE_EMETTITORE",
                                        "DATA_EMISSIONE",
                                        "DATA_SCADENZA",
                                        "COGNOME",
                                        "NOME",
                                        "DATA_NASCITA",
                                        "SESSO",
                                        "STATURA",
                                        "CODICE_FISCALE",
                                        "CITTADINANZA",
                                        "COMUNE_NASCITA",
                                        "STATO_ESTERO_NASCITA",
                                        "ESTREMI_ATTO_NASCITA",
                                        "COMUNE_RESIDENZA",
                                        "INDIRIZZO_RESIDENZA",
                                        "VALIDITA_ESPATRIO"};
  TFieldList list;
  // values.at throws if fewer than 16 values are given; any values past 16 are ignored.
  for (int i = 0; i < 16; ++i) list.Add(names[i], values.at(i));
  return list;
}

TFieldList ExpectedPersonal(const TCnsHolder& h) { return PersonalFieldList(PersonalValues(h)); }

std::string BuildExtendedData(const TCnsHolder& h) {
  // The sex byte is 2 for "F" and 1 otherwise, matching SESSO in ExpectedExtended.
  const std::string sexByte(1, h.sex == "F" ? '\x02' : '\x01');
  const std::string set = Tlv(
      0x31,
      Tlv(0xA0, Tlv(0x31, Tlv(0x81, h.fiscalCode) +
                              Tlv(0xA0, Tlv(0x80, "1") + Tlv(0x81, "IT") + Tlv(0x82, "030") + Tlv(0x83, "7")))) +
          Tlv(0xA1,
              Tlv(0x87, h.surname) + Tlv(0xA5, Tlv(0x04, h.name)) + Tlv(0x86, h.name) + Tlv(0xA3, Tlv(0x04, ""))) +
          Tlv(0xA2, Tlv(0x31, Tlv(0x80, "it") + Tlv(0x81, std::string(1, '\x03')))) +
          Tlv(0xA3, Tlv(0x80, h.birthDate) + Tlv(0x81, sexByte) + Tlv(0x82, "IT")) +
          Tlv(0xA4, Tlv(0x31, Tlv(0x80, std::string(1, '\x01')) +
                                  Tlv(0xA1, Tlv(0x81, h.cap) + Tlv(0x82, "IT") + Tlv(0xA0, Tlv(0x04, h.address))))) +
          Tlv(0xA6, Tlv(0x31, Tlv(0x80, "IT") + Tlv(0x81, "030") + Tlv(0x82, "ASL MILANO") +
                                  Tlv(0xA6, Tlv(0x80, h.healthCode)) +
                                  Tlv(0xA8, Tlv(0x80, h.issued) + Tlv(0x81, h.expires)))));
  std::string file = set;
  if (file.size() > 700) throw std::length_error("extended data too long");
  // Padded with NULs to the 700 bytes the reader fetches, and throws if the set is longer.
  file.resize(700, '\0');
  return file;
}

TFieldList ExpectedExtended(const TCnsHolder& h) {
  TFieldList l;
  l.Add("CODICE_FISCALE", h.fiscalCode);
  l.Add("ENTE_SETTORE", "1");
  l.Add("ENTE_NAZIONE", "IT");
  l.Add("ENTE_CODICE", "030");
  l.Add("ENTE_CHECK", "7");
  l.Add("COGNOME", h.surname);
  l.Add("NOME", h.name);
  l.Add("NOME_PREFERITO", h.name);
  l.Add("COGNOME_ALTERNATIVO", "");
  l.Add("LINGUAGGIO", "it");
  l.Add("ABILITA_LINGUAGGIO", "3");
  l.Add("DATA_NASCITA", h.birthDate);
  l.Add("SESSO", h.sex == "F" ? "2" : "1");
  l.Add("NAZIONE_NASCITA", "IT");
  l.Add("TIPO_INDIRIZZO", "1");
  l.Add("CAP_INDIRIZZO", h.cap);
  l.Add("NAZIONE_INDIRIZZO", "IT");
  l.Add("INDIRIZZO", h.address);
  l.Add("NAZIONE_AMM", "IT");
  l.Add("CODICE_ENTE_AMM", "030");
  l.Add("ENTE_AMM", "ASL MILANO");
  l.Add("CODICE_SANITARIO", h.healthCode);
  l.Add("INIZIO_VALIDITA", h.issued);
  l.Add("FINE_VALIDITA", h.expires);
  return l;
}

TCnsCardModel::TCnsCardModel(const TCnsHolder& h) {
  SetFile(kSerialPath, h.serial);
  SetFile(kPersonalPath, BuildPersonalData(PersonalValues(h)));
  SetFile(kExtendedPath, BuildExtendedData(h));
}

// Replies under 4 bytes give 6700. A4 with P1 08 selects the file whose path is the next Lc bytes.
// B0 reads from the selected file at offset ((P1 & 0x7F) << 8) | P2, where a missing or zero Le
// means 256. For example, 00B001FEBE reads 190 bytes from offset 510. Any other INS gives 6D00.
TBytes TCnsCardModel::Answer(const TBytes& apdu) {
  if (apdu.size() < 4) return {0x67, 0x00};
  const std::uint8_t ins = apdu[1], p1 = apdu[2], p2 = apdu[3];
  if (ins == 0xA4) {
    if (p1 != 0x08 || apdu.size() < 5) return {0x6A, 0x86};
    const size_t lc = apdu[4];
    if (apdu.size() < 5 + lc) return {0x67, 0x00};
    const TBytes path(apdu.begin() + 5, apdu.begin() + 5 + lc);
    const auto it = files.find(path);
    // A failed select clears the selection, so a following read returns 6986.
    selected_ = it == files.end() ? nullptr : &it->second;
    if (!selected_) return {0x6A, 0x82};
    return {0x90, 0x00};
  }
  if (ins == 0xB0) {
    if (!selected_) return {0x69, 0x86};
    const size_t offset = (static_cast<size_t>(p1 & 0x7F) << 8) | p2;
    const size_t le = apdu.size() >= 5 ? (apdu[4] == 0 ? 256 : apdu[4]) : 256;
    if (offset > selected_->size()) return {0x6B, 0x00};
    // The reply is cut to the bytes left in the file, and an offset past the end returns 6B00
    // instead.
    const size_t n = std::min(le, selected_->size() - offset);
    TBytes reply(selected_->begin() + offset, selected_->begin() + offset + n);
    reply.push_back(0x90);
    reply.push_back(0x00);
    return reply;
  }
  return {0x6D, 0x00};
}
