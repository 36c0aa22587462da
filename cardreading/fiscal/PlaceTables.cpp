// Municipality and state tables, and the line reader that feeds them at start.
#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "core/ErrnoText.h"
#include "core/Util.h"
#include "fiscal/UCodFisc.h"
#include "os/PosixFile.h"

namespace {

// The tables are well under 1 MB; a larger file is none of ours.
constexpr size_t kMaxTextFileBytes = 64 * 1024 * 1024;

// Process-wide tables, filled by LoadComuni and LoadStati and sorted by key afterwards. Lookups
// return pointers into them, and a later load or Free call invalidates those pointers. No lock
// guards them.
std::vector<TComuneEntry> gComuni;
std::vector<TStatoEntry> gStati;

// Indexed by region number minus one, so RegionName(1) gives the first entry and RegionName(20)
// the last.
const char* const kRegionNames[20] = {"PIEMONTE",   "VAL D'AOSTA", "LOMBARDIA", "TRENTINO ALTO ADIGE",
                                      "VENETO",     "FRIULI",      "LIGURIA",   "EMILIA ROMAGNA",
                                      "TOSCANA",    "UMBRIA",      "MARCHE",    "LAZIO",
                                      "ABRUZZI",    "MOLISE",      "CAMPANIA",  "PUGLIA",
                                      "BASILICATA", "CALABRIA",    "SICILIA",   "SARDEGNA"};

inline unsigned char Lower(char c) { return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); }

// ASCII letter case ignored, the same rule as AnsiSameText.
int CompareText(std::string_view a, std::string_view b) {
  // Compares byte by byte after lowering A-Z only. When one string is a prefix of the other the
  // shorter sorts first, so "ROMA" comes before "ROMANO".
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = Lower(a[i]), y = Lower(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// Stable, so rows with the same key keep their file order and a lookup meets the first row.
template <class Entry>
void SortByKey(std::vector<Entry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return CompareText(a.key, b.key) < 0; });
}

template <class Entry>
const Entry* FindFirst(const std::vector<Entry>& list, std::string_view key) {
  // The binary search is correct only because SortByKey ordered the list with the same
  // CompareText; lower_bound lands on the first of the equal keys.
  auto it = std::lower_bound(list.begin(), list.end(), key,
                             [](const Entry& e, std::string_view k) { return CompareText(e.key, k) < 0; });
  if (it == list.end() || CompareText(it->key, key) != 0) return nullptr;
  return &*it;
}

}  // namespace

void FreeComuni() { gComuni.clear(); }
void FreeStati() { gStati.clear(); }

void LoadComuni(const std::vector<std::string>& lines) {
  FreeComuni();
  gComuni.reserve(lines.size());
  std::vector<std::string> f;
  for (const auto& line : lines) {
    SplitString(line, f, ';');
    // Rows without exactly six semicolon-separated fields, blank lines included, are skipped
    // without notice.
    if (f.size() != 6) continue;
    // Column 0 is the lookup key. Columns 1, 2, 4, 3 and 5 fill the entry's data in that order, so
    // the fourth and fifth columns change places.
    gComuni.push_back(
        {std::move(f[0]), {std::move(f[1]), std::move(f[2]), std::move(f[4]), std::move(f[3]), std::move(f[5])}});
  }
  SortByKey(gComuni);
}

void LoadStati(const std::vector<std::string>& lines) {
  FreeStati();
  std::vector<std::string> f;
  for (const auto& line : lines) {
    SplitString(line, f, ',');
    int32_t n = 0;
    // A row needs four comma-separated fields with a positive number in the first; anything else
    // is dropped.
    if (f.size() != 4 || !ParseDigits(f[0], n) || n <= 0) continue;
    gStati.push_back({f[3], {std::move(f[1]), std::move(f[2]), f[3], n}});
  }
  SortByKey(gStati);
}

const std::vector<TComuneEntry>& ComuniList() { return gComuni; }
const std::vector<TStatoEntry>& StatiList() { return gStati; }

const TDatiComune* FindComune(std::string_view code) {
  const TComuneEntry* e = FindFirst(gComuni, code);
  return e ? &e->data : nullptr;
}

const TDatiStatoISO* FindStato(std::string_view alpha3) {
  const TStatoEntry* e = FindFirst(gStati, alpha3);
  return e ? &e->data : nullptr;
}

std::string RegionName(int number) {
  if (number < 1 || number > 20) return {};
  return kRegionNames[number - 1];
}

// Every place field is written even when the code is unknown. SetValue with an empty string
// deletes the field, so a failed lookup clears earlier place data from the record.
bool SetBirthplace(std::string_view code, TCardRecord& rec) {
  std::string comune, cap, provincia, sigla, regione, stato;
  const TDatiComune* d = FindComune(code);
  if (d) {
    comune = d->Comune;
    provincia = d->Provincia;
    sigla = d->SiglaProv;
    cap = d->CAP;
    stato = "ITALIA";
    int32_t r = 0;
    if (!ParseDigits(d->Regione, r)) r = 99;  // empty or not a number: a foreign state
    if (r >= 1 && r <= 20) {
      regione = RegionName(r);
    } else if (r == 99) {
      // Region 99 marks a foreign state: the table's name column holds the state's name, so it
      // moves to STATO and the Italian address parts are blanked.
      stato = d->Comune;
      comune.clear();
      provincia.clear();
      sigla.clear();
      cap.clear();
    }
  }
  rec.SetValue("COMUNE", comune);
  rec.SetValue("CAP", cap);
  rec.SetValue("PROVINCIA", provincia);
  rec.SetValue("SIGLA", sigla);
  rec.SetValue("REGIONE", regione);
  rec.SetValue("STATO", stato);
  return d != nullptr;
}

// A numeric code is looked up by id with a linear scan. A three-character non-numeric code goes
// through the sorted alpha-3 key, and a two-character one is matched exactly, letter case
// included, against codice2. Any other shape gives empty text.
std::string StateName(std::string_view code) {
  int32_t n = 0;
  if (!ParseDigits(code, n)) n = 0;
  if (n == 0 && code.size() == 3) {
    const TDatiStatoISO* s = FindStato(code);
    return s ? s->stato : std::string();
  }
  if (n != 0 || code.size() == 2) {
    for (const auto& e : gStati) {
      if (n != 0 ? e.data.id == n : e.data.codice2 == code) return e.data.stato;
    }
  }
  return {};
}

std::vector<std::string> ReadTextLines(const std::string& path) {
  std::string text;
  TReadResult result;
  const int err = ReadRegularFile(path, kMaxTextFileBytes, text, result);
  std::string why;
  if (err != 0) why = SystemErrorText(err);
  else if (result == TReadResult::Missing) why = SystemErrorText(ENOENT);
  else if (result == TReadResult::NotRegular) why = Utf8ToAnsi("non è un file regolare");
  else if (result == TReadResult::TooLarge) why = "supera 64 MB";
  // The message names the file and gives its Italian reason, so LoadTablesFromFolder can pass it
  // straight on.
  if (!why.empty()) throw std::runtime_error("Impossibile leggere il file " + Utf8ToAnsi(path) + ": " + why);
  const std::string conv = TextFileToAnsi(text);
  std::string_view body(conv);
  std::vector<std::string> lines;
  size_t start = 0;
  // CR, LF and CR LF each end a line, so "a\r\nb\n\nc" gives "a", "b", "" and "c". A final line
  // terminator adds no empty line.
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\r' && body[i] != '\n') continue;
    lines.emplace_back(body.substr(start, i - start));
    if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < body.size()) lines.emplace_back(body.substr(start));
  return lines;
}

void LoadTablesFromFolder(const std::string& folder) {
  std::string dir = folder;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::string errors;
  // Each table is read in its own try, so a missing comuni.csv does not stop stati_iso.csv. A
  // table whose file cannot be read keeps its previous contents, since its load is never reached.
  try {
    std::vector<std::string> lines = ReadTextLines(dir + "comuni.csv");
    // Only the municipality file has a header row to drop.
    if (!lines.empty()) lines.erase(lines.begin());  // header
    LoadComuni(lines);
  } catch (const std::exception& e) {
    errors = e.what();
  }
  try {
    LoadStati(ReadTextLines(dir + "stati_iso.csv"));
  } catch (const std::exception& e) {
    if (!errors.empty()) errors += '\n';
    errors += e.what();
  }
  // Both failures, one per line, are reported together after both attempts.
  if (!errors.empty()) throw std::runtime_error(errors);
}
