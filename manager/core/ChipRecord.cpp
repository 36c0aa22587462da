#include "core/ChipRecord.h"

#include <algorithm>
#include <stdexcept>

#include "core/Ansi.h"
#include "core/Clock.h"
#include "fiscal/UCodFisc.h"

namespace {

// Addresses that the chip cuts at this length lose their tail: the table's place wins then.
constexpr size_t kCutAddressLength = 35;

// Words that name the kind of street: a number right after one of them alone is part of the
// street's name ("PIAZZA 2 GIUGNO"), not the house number.
constexpr std::string_view kStreetWords[] = {"VIA",     "PIAZZA", "VICOLO", "ERTA", "VIUZZO",
                                             "STRASSE", "CALLE",  "STRADA", "CORSO"};

// Up to `count` characters from the 1-based position `index`; fewer or none past the end.
std::string Copy(std::string_view s, size_t index, size_t count) {
  if (index < 1 || index > s.size()) return {};
  return std::string(s.substr(index - 1, count));
}

// ddmmyyyy -> yyyymmdd (short texts give what they have).
std::string DmyToYmd(std::string_view s) { return Copy(s, 5, 4) + Copy(s, 3, 2) + Copy(s, 1, 2); }

bool IsWholeNumber(std::string_view s) {
  int32_t v = 0;
  return ParseDigits(s, v);
}

bool IsStreetWord(std::string_view s) {
  return std::any_of(std::begin(kStreetWords), std::end(kStreetWords),
                     [&](std::string_view w) { return AnsiSameText(s, w); });
}

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return days[m - 1];
}

// yyyymmdd into a date; false when a part is not a number or the date does not exist.
bool ParseYmd(std::string_view s, TDateTime& out) {
  int32_t y = 0, m = 0, d = 0;
  if (!ParseDigits(Copy(s, 1, 4), y) || !ParseDigits(Copy(s, 5, 2), m) || !ParseDigits(Copy(s, 7, 2), d)) return false;
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  out = TDateTime{};
  out.year = y;
  out.month = m;
  out.day = d;
  return true;
}

// Residence address as the chip gives it: "street  number town prov" or "street, number town
// prov"; without a separator the whole text is the street.
void SplitAddress(const std::string& address, TCardRecord& rec) {
  rec.SetValue("RESIDENZA", address);
  rec.SetValue("INDIRIZZO", address);
  size_t split = address.find("  ");
  if (split == std::string::npos) split = address.find(", ");
  if (split == std::string::npos) return;

  rec.SetValue("INDIRIZZO", address.substr(0, split));
  std::string rest = AnsiTrim(std::string_view(address).substr(split + 2));
  rest.erase(std::remove(rest.begin(), rest.end(), ','), rest.end());
  size_t blank = rest.find(' ');
  if (blank != std::string::npos) {
    rec.SetValue("NUMCIVICO", AnsiTrim(std::string_view(rest).substr(0, blank)));
    rest = AnsiTrim(std::string_view(rest).substr(blank + 1));
  }
  rec.SetValue("COMUNERESIDENZA", rest);
  blank = rest.rfind(' ');
  if (blank != std::string::npos) {
    // The last word is the province, whatever its length.
    rec.SetValue("PROVRESIDENZA", AnsiTrim(std::string_view(rest).substr(blank + 1)));
    rec.SetValue("COMUNERESIDENZA", AnsiTrim(std::string_view(rest).substr(0, blank)));
  }
}

// Town, province and postcode from the municipality table when the address gave no usable
// province, or when the address may have been cut.
void ResidenceFromTable(const std::string& residenceCode, std::string address, size_t length, TCardRecord& rec) {
  TCardRecord place;
  SetBirthplace(residenceCode, place);
  const std::string town = AnsiTrim(place.Value("COMUNE"));
  if ((rec.Value("PROVRESIDENZA").size() != 2 || length == kCutAddressLength) && !town.empty()) {
    rec.SetValue("COMUNERESIDENZA", town);
    rec.SetValue("PROVRESIDENZA", AnsiTrim(place.Value("SIGLA")));
    if (rec.Value("CAPRESIDENZA").empty()) rec.SetValue("CAPRESIDENZA", place.Value("CAP"));

    // Town and province at the end of the whole address are not part of the street. The town
    // is looked for from the end: "VIA ROMA 12 ROMA RM" keeps its street.
    const size_t last = address.rfind(' ');
    if (last != std::string::npos && address.size() - last - 1 == 2 &&
        AnsiSameText(std::string_view(address).substr(last + 1), rec.Value("PROVRESIDENZA"))) {
      address.resize(last);
      const size_t at = AnsiUpperCase(address).rfind(AnsiUpperCase(rec.Value("COMUNERESIDENZA")));
      if (at != std::string::npos) address = AnsiTrim(std::string_view(address).substr(0, at));
      rec.SetValue("INDIRIZZO", address);
    }
    if (AnsiTrim(rec.Value("RESIDENZA")).empty())
      rec.SetValue("RESIDENZA", AnsiTrim(rec.Value("INDIRIZZO") + "  " + rec.Value("NUMCIVICO") + " " +
                                         rec.Value("COMUNERESIDENZA") + " " + rec.Value("PROVRESIDENZA")));
  }
  rec.SetValue("STATORESIDENZA", place.Value("STATO"));
}

// "VIA 4 NOVEMBRE 7": the last whole number of the street (not in its first five characters)
// is the house number, unless only a street word stands before it.
void HouseNumberFromStreet(TCardRecord& rec) {
  if (!AnsiTrim(rec.Value("NUMCIVICO")).empty()) return;
  const std::string street = AnsiTrim(rec.Value("INDIRIZZO"));
  if (street.size() < 6) return;
  for (size_t i = street.size(); i-- > 5;) {
    if (street[i] != ' ') continue;
    std::string word = AnsiTrim(std::string_view(street).substr(i + 1));
    const size_t blank = word.find(' ');
    if (blank != std::string::npos) word.resize(blank);
    if (!IsWholeNumber(word)) continue;
    const std::string before = AnsiTrim(std::string_view(street).substr(0, i));
    if (!IsStreetWord(before)) {
      rec.SetValue("NUMCIVICO", word);
      rec.SetValue("INDIRIZZO", before);
    }
    return;
  }
}

}  // namespace

int LuhnCheckDigit(std::string_view digits) {
  std::string text(digits);
  if (text.size() % 2 != 0) text.insert(text.begin(), '0');
  int sum = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') throw std::runtime_error("'" + std::string(1, c) + "' is not a valid integer value");
    int v = c - '0';
    if ((i + 1) % 2 == 0) {
      v *= 2;
      if (v >= 10) v -= 9;
    }
    sum += v;
  }
  const int r = sum % 10;
  return r == 0 ? 0 : 10 - r;
}

void BuildChipRecord(const TFieldList& personal, const TFieldList& extended, const std::string& serial,
                     TCardRecord& rec) {
  auto P = [&](std::string_view name) { return personal.Value(name); };
  auto E = [&](std::string_view name) { return extended.Value(name); };

  // Residence address.
  std::string address = AnsiTrim(E("INDIRIZZO"));
  rec.SetValue("CAPRESIDENZA", AnsiTrim(E("CAP_INDIRIZZO")));
  if (address.empty()) address = AnsiTrim(P("INDIRIZZO_RESIDENZA"));
  const size_t length = address.size();
  SplitAddress(address, rec);
  ResidenceFromTable(P("COMUNE_RESIDENZA"), address, length, rec);
  HouseNumberFromStreet(rec);

  // Identity and validity.
  std::string code = P("CODICE_FISCALE");
  if (code.empty()) code = E("CODICE_FISCALE");
  rec.SetValue("CODIFSCALE", code);
  rec.SetValue("NOME", P("NOME"));
  rec.SetValue("COGNOME", P("COGNOME"));
  rec.SetValue("CODICE_SANITARIO", E("CODICE_SANITARIO"));
  std::string from = E("INIZIO_VALIDITA");
  if (AnsiTrim(from).empty()) from = DmyToYmd(P("DATA_EMISSIONE"));
  rec.SetValue("INIZIO_VALIDITA", from);
  std::string to = E("FINE_VALIDITA");
  if (AnsiTrim(to).empty()) to = DmyToYmd(P("DATA_SCADENZA"));
  rec.SetValue("FINE_VALIDITA", to);
  rec.SetValue("CODICE_ENTE", P("ENTE_EMETTITORE"));

  // Birthplace, with the letters that stand for digits in a duplicate-holder code turned back.
  std::string place = BirthplaceCode(code);
  if (place.empty()) place = Copy(code, 12, 4);
  SetBirthplace(place, rec);

  // Birth data from the chip, else from the fiscal code.
  std::string date = E("DATA_NASCITA");
  if (date.empty()) date = DmyToYmd(P("DATA_NASCITA"));
  TDateTime birth;
  if (ParseYmd(date, birth)) {
    rec.SetValue("DATANASCITA", FormatDateTime("dd/mm/yyyy", birth));
    rec.SetValue("SESSO", P("SESSO"));
    rec.SetValue("ETA", std::to_string(AgeInYears(birth)));
  } else {
    FillFromFiscalCode(rec.Value("COGNOME") + "  " + rec.Value("NOME"), rec, true);
  }

  // Card number: issuer prefix, nine serial digits, check digit.
  std::string prefix;
  if (!E("ENTE_SETTORE").empty()) prefix = E("ENTE_SETTORE") + E("ENTE_NAZIONE") + E("ENTE_CODICE");
  else prefix = "8038000" + Copy(P("ENTE_EMETTITORE"), 2, 3);
  const std::string number = prefix + Copy(serial, 5, 9);
  rec.SetValue("NUMTESSERA", number + std::to_string(LuhnCheckDigit(number)));

  rec.SetValue("SERIAL", serial);

  const std::string country = AnsiTrim(E("NAZIONE_INDIRIZZO"));
  if (!country.empty()) {
    const std::string state = StateName(country);
    if (!state.empty()) rec.SetValue("STATORESIDENZA", state);
  }
}
