// Expanding the first-run templates over a card record that has every key the expander reads.
#include <benchmark/benchmark.h>

#include <string>

#include "core/CardRecord.h"
#include "template/OutputTokens.h"
#include "template/TemplateExpander.h"

namespace {

TCardRecord FullRecord() {
  TCardRecord rec;
  const std::pair<const char*, const char*> lines[] = {
      {"CODIFSCALE", "RSSMRA79T25H501D"},
      {"COGNOME", "DE ROSSI"},
      {"NOME", "MARIO"},
      {"DATANASCITA", "25/12/1979"},
      {"ETA", "45"},
      {"SESSO", "M"},
      {"CAP", "00100"},
      {"COMUNE", "ROMA"},
      {"PROVINCIA", "ROMA"},
      {"SIGLA", "RM"},
      {"REGIONE", "LAZIO"},
      {"RESIDENZA", "VIA APPIA NUOVA 12 ROMA"},
      {"COMUNERESIDENZA", "SAN GIOVANNI"},
      {"PROVRESIDENZA", "RM"},
      {"INDIRIZZO", "VIA APPIA NUOVA"},
      {"NUMCIVICO", "12"},
      {"CAPRESIDENZA", "00183"},
      {"STATORESIDENZA", "ITALIA"},
      {"STATO", "ITALIA"},
      {"NUMTESSERA", "80380001200012345678"},
      {"SERIAL", "1234567890"},
      {"CODICE_SANITARIO", "AB12345"},
      {"CODICE_ENTE", "120"},
      {"DATAORALETTURA", "05/03/2025 14:07:09"},
      {"INIZIO_VALIDITA", "20200115"},
      {"FINE_VALIDITA", "20261231"},
  };
  // Each pair is stored through SetValue in the array's order, so the record holds exactly the
  // keys listed above.
  for (const auto& [name, value] : lines) rec.SetValue(name, value);
  return rec;
}

// The keyboard template a first run types (its lines joined).
const std::string kKeyboardTemplate =
    "{COGNOME} {SUB({NOME} , 1 , 1)}.{ENTER}"
    "{IF({SESSO} == M ? Maschio : Femmina)}{ENTER}"
    "{GG}/{MM}/{AAAA}{TAB}{COMUNEOSTATO} {(}{SIGLA}{)} {ENTER}"
    "({INDIRIZZO}), {NUM_CIVICO} - {CAP_RESIDENZA} {COMUNE_RESIDENZA} "
    "{(}{PROV_RESIDENZA}{)}{ENTER}"
    "{CODFISCALE} {ENTER}"
    "{L:GG/MM/AAAA} {L:HH:MM:SS}{ENTER}";

// The TCP, UDP and HTTP templates of a first run.
const std::string kChannelTemplate =
    "DATA_ORA={L:GG/MM/AAAA} {L:HH:MM:SS}{13}{10}"
    "CODICE_FISCALE={CODFISCALE}{13}{10}"
    "COGNOME={COGNOME}{13}{10}"
    "NOME={NOME}{13}{10}"
    "DATA_NASCITA={GG/MM/AAAA}{13}{10}"
    "COMUNE_NASCITA={COMUNE}{13}{10}"
    "PROVINCIA_NASCITA={SIGLA}{13}{10}"
    "NAZIONE_NASCITA={STATO}{13}{10}"
    "INDIRIZZO={INDIRIZZO}, {NUM_CIVICO}{13}{10}"
    "COMUNE_RESIDENZA={COMUNE_RESIDENZA}{13}{10}"
    "CAP_RESIDENZA={CAP_RESIDENZA}{13}{10}"
    "PROVINCIA_RESIDENZA={PROV_RESIDENZA}{13}{10}"
    "ID_TESSERA={NUMTESSERA}{13}{10}";

// The file template of a first run.
const std::string kFileTemplate = "{CODFISCALE}{9}{COGNOME}{9}{NOME}{9}{L:GG/MM/AAAA} {L:HH:MM:SS}{13}{10}  ";

void BM_ExpandKeyboardTemplate(benchmark::State& state) {
  // The record is built once, before the timed loop, so only the expansion below is measured and
  // not the SetValue calls that fill it.
  const TCardRecord rec = FullRecord();
  // DoNotOptimize keeps the returned string as a used value, so the compiler cannot drop the
  // ExpandTemplate call as dead code.
  for (auto _ : state) benchmark::DoNotOptimize(ExpandTemplate(rec, kKeyboardTemplate, true));
}
// Registered with the benchmark library, which picks the iteration count itself; the other three
// benchmarks are registered the same way.
BENCHMARK(BM_ExpandKeyboardTemplate);

void BM_ExpandChannelTemplate(benchmark::State& state) {
  const TCardRecord rec = FullRecord();
  // Unlike the keyboard case, each iteration times two passes: the expansion and then
  // ConvertDataTokens over its result, so the figures are not comparable one to one.
  for (auto _ : state) benchmark::DoNotOptimize(ConvertDataTokens(ExpandTemplate(rec, kChannelTemplate, true)));
}
BENCHMARK(BM_ExpandChannelTemplate);

void BM_ExpandFileTemplate(benchmark::State& state) {
  const TCardRecord rec = FullRecord();
  // The same two passes as the channel case, over the short file template, giving a per-call cost
  // for a small template.
  for (auto _ : state) benchmark::DoNotOptimize(ConvertDataTokens(ExpandTemplate(rec, kFileTemplate, true)));
}
BENCHMARK(BM_ExpandFileTemplate);

// The HTTP text at start and after "/CLEAR": the channel template over an empty record.
void BM_ExpandChannelTemplateEmptyRecord(benchmark::State& state) {
  // A default-constructed record holds no keys, so every field the template names is looked up and
  // not found; this times that path against the full record above.
  const TCardRecord rec;
  for (auto _ : state) benchmark::DoNotOptimize(ConvertDataTokens(ExpandTemplate(rec, kChannelTemplate, true)));
}
BENCHMARK(BM_ExpandChannelTemplateEmptyRecord);

}  // namespace
