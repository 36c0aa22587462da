// The card record built from whatever the chip's two field lists hold: no crash, no read out of
// bounds; the only error allowed is the card number's conversion error.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/CardRecord.h"
#include "core/ChipRecord.h"
#include "fiscal/UCodFisc.h"

namespace {

const char* const kPersonal[] = {"CODICE_FISCALE",   "NOME",
                                 "COGNOME",          "SESSO",
                                 "DATA_NASCITA",     "DATA_EMISSIONE",
                                 "DATA_SCADENZA",    "ENTE_EMETTITORE",
                                 "COMUNE_RESIDENZA", "INDIRIZZO_RESIDENZA"};
const char* const kExtended[] = {"CODICE_FISCALE",    "DATA_NASCITA",     "INDIRIZZO",       "CAP_INDIRIZZO",
                                 "NAZIONE_INDIRIZZO", "CODICE_SANITARIO", "INIZIO_VALIDITA", "FINE_VALIDITA",
                                 "ENTE_SETTORE",      "ENTE_NAZIONE",     "ENTE_CODICE"};

bool LoadTables() {
  LoadComuni({"A944;BOLOGNA;BO;40100;BOLOGNA;8", "F205;MILANO;MI;20100;MILANO;3", "Z404;STATI UNITI D'AMERICA;;;;99",
              "X001;;;;;"});
  LoadStati({"380,ITALIA,IT,ITA", "250,FRANCIA,FR,FRA"});
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool loaded = LoadTables();
  (void)loaded;
  std::size_t pos = 0;
  // Each value: a length byte (0-63), then that many bytes.
  auto take = [&]() {
    if (pos >= size) return std::string();
    std::size_t n = data[pos++] % 64;
    if (n > size - pos) n = size - pos;
    std::string s(reinterpret_cast<const char*>(data) + pos, n);
    pos += n;
    return s;
  };
  TFieldList personal, extended;
  for (const char* name : kPersonal) personal.Add(name, take());
  for (const char* name : kExtended) {
    std::string v = take();
    if (!v.empty()) extended.Add(name, v);
  }
  const std::string serial = take();
  TCardRecord rec;
  try {
    BuildChipRecord(personal, extended, serial, rec);
  } catch (const std::runtime_error&) {
    // a card number that is not all digits
  }
  return 0;
}
