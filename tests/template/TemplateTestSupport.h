#pragma once
// A card record built from NAME=value pairs, for the template tests.
#include <initializer_list>
#include <string>
#include <utility>

#include "core/CardRecord.h"

inline TCardRecord MakeRecord(std::initializer_list<std::pair<const char*, const char*>> lines) {
  TCardRecord rec;
  for (const auto& [name, value] : lines) rec.SetValue(name, value);
  return rec;
}

// A record with every key the expander reads, each value telling which key it came from.
inline TCardRecord FullRecord() {
  return MakeRecord({
      {"CODIFSCALE", "RSSMRA79T25H501D"},
      {"COGNOME", "DE ROSSI"},
      {"NOME", "MARIO"},
      {"DATANASCITA", "25/12/1979"},
      {"ETA", "45"},
      {"SESSO", "M"},
      {"CAP", "00100"},
      {"COMUNE", "ROMA"},
      {"PROVINCIA", "PROV ROMA"},
      {"SIGLA", "RM"},
      {"REGIONE", "LAZIO"},
      {"RESIDENZA", "RES X"},
      {"COMUNERESIDENZA", "SAN GIOVANNI"},
      {"PROVRESIDENZA", "MI"},
      {"INDIRIZZO", "VIA ROMA"},
      {"NUMCIVICO", "7B"},
      {"CAPRESIDENZA", "20100"},
      {"STATORESIDENZA", "ITALIA"},
      {"STATO", "FRANCIA"},
      {"NUMTESSERA", "  80380001 \t"},
      {"SERIAL", "ABC123"},
      {"CODICE_SANITARIO", "CS1"},
      {"CODICE_ENTE", "CE2"},
      {"DATAORALETTURA", "05/03/2025 14:07:09"},
      {"INIZIO_VALIDITA", "20200115"},
      {"FINE_VALIDITA", "20261231"},
  });
}
