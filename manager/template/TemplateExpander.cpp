// Placeholders, the card-value lookups and the number reading shared by the template code.
#include "template/TemplateExpander.h"

#include <utility>

#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "core/Util.h"
#include "fiscal/UCodFisc.h"
#include "template/TemplateInternal.h"
#include "template/korvaneConst.h"

namespace template_internal {

// Substring with positions from 1: a start below 1 counts as 1, a count past the end is cut to
// what remains, and a count of 0 or less or a start past the end gives empty text. For example,
// Copy("ab", 2, 10) gives "b", and Copy("ab", 3, 1) gives "".
std::string Copy(std::string_view v, long long i, long long n) {
  if (i < 1) i = 1;
  const auto size = static_cast<long long>(v.size());
  if (n <= 0 || i > size) return {};
  if (n > size - i + 1) n = size - i + 1;
  return std::string(v.substr(static_cast<size_t>(i - 1), static_cast<size_t>(n)));
}

// Returns the position from 1 of the first match, so 0 means both "absent" and "empty pattern".
// Copy treats a start of 0 as 1.
int Pos(std::string_view sub, std::string_view text) {
  if (sub.empty()) return 0;
  const size_t at = text.find(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

// Both bounds throw the same message, so callers cannot tell too long a text from too much work.
void CheckLength(size_t length) {
  if (length > MaxExpandedLength) throw ETemplateError(kMsgEspansioneTroppoLunga);
}

// The total lives in `state`, which is shared by every pass and round of one expansion and only
// grows. The check therefore trips on the sum of all text searched and rebuilt, not on any single
// pass.
void Charge(TExpandState& state, size_t bytes) {
  state.work += bytes;
  if (state.work > MaxExpansionWork) throw ETemplateError(kMsgEspansioneTroppoLunga);
}

}  // namespace template_internal

using namespace template_internal;

namespace {

// Every occurrence of `pattern` replaced by `value`; inserted text is not searched again.
void ReplaceAll(std::string& text, std::string_view pattern, std::string_view value, TExpandState& state) {
  // The scan is charged before anything else, so a pass that finds no match still counts toward
  // the work bound.
  Charge(state, text.size());
  size_t at = text.find(pattern);
  if (at == std::string::npos) return;
  size_t count = 0;
  // Matches are counted first, each search resuming past the previous match, so matches never
  // overlap. The count gives the exact final length, which is checked before any byte is copied.
  for (size_t p = at; p != std::string::npos; p = text.find(pattern, p + pattern.size())) ++count;
  // For example, 20 bytes of text with 3 matches of a 4-byte pattern and a 10-byte value gives 20
  // - 12 + 30 = 38.
  const size_t newLength = text.size() - count * pattern.size() + count * value.size();
  CheckLength(newLength);
  Charge(state, newLength);
  std::string out;
  out.reserve(newLength);
  size_t from = 0;
  // Each search resumes at `from`, which is a position in the old text. Inserted values are never
  // searched within this pass; only the placeholder rows after this one can act on them.
  for (; at != std::string::npos; at = text.find(pattern, from)) {
    out.append(text, from, at - from);
    out.append(value);
    from = at + pattern.size();
  }
  // The text after the last match, or all of it if there was only the first match and nothing
  // follows.
  out.append(text, from, std::string::npos);
  text = std::move(out);
}

// The run-time library's integer conversion, which fails on text that is not a whole number.
int32_t StrToInt(std::string_view text) {
  // On text that is not a whole number this throws EConvertError, which is how a bad day or month
  // fails the whole expansion.
  int32_t value = 0;
  if (!TemplateStrToInt(text, value))
    throw EConvertError("'" + std::string(text) + "' non \xE8 un valore intero valido");
  return value;
}

// Never throws; any text TemplateStrToInt rejects gives `fallback`.
int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  int32_t value = 0;
  return TemplateStrToInt(text, value) ? value : fallback;
}

// Day or month: no leading zero, a blank after a single digit.
std::string NumberPadded(std::string_view text) { return PadRight(std::to_string(StrToInt(text)), 2, ' '); }

// Takes an eight-digit year-month-day text: the day from positions 7-8, the month from 5-6, and
// the year from 1-4, or from 3-4 in the short form. So YYYYMMDD becomes DD/MM/YYYY or DD/MM/YY.
std::string DayMonthYear(const std::string& yyyymmdd, bool fullYear) {
  return Copy(yyyymmdd, 7, 2) + "/" + Copy(yyyymmdd, 5, 2) + "/" +
         (fullYear ? Copy(yyyymmdd, 1, 4) : Copy(yyyymmdd, 3, 2));
}

// A month outside 1..12, such as the 0 that ExpandTemplate falls back to, gives empty text for
// both {MESE} and {MMM}.
std::string_view MonthName(int32_t month) {
  return month >= 1 && month <= 12 ? MonthNames[static_cast<size_t>(month)] : std::string_view{};
}

}  // namespace

// Only spaces are skipped, not other blanks. "x" and "$" alone mark hexadecimal just as "0x" does.
bool TemplateStrToInt(std::string_view text, int32_t& value) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  bool hex = false;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x')) {
    hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && text[i + 1] == 'x') {
    hex = true;
    i += 2;
  }
  // If nothing follows the sign or the prefix, the text fails: "", "-", "$" and "0x" each return
  // false.
  if (i >= text.size()) return false;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    magnitude = magnitude * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    // The cap is applied after every digit, so the 64-bit accumulator never overflows however long
    // the input.
    if (magnitude > 0xFFFFFFFFull) return false;
  }
  // The negation wraps modulo 2^32, so "$FFFFFFFF" and "-$1" both give -1.
  if (hex) {
    // Eight hex digits fill the 32 bits, sign bit included.
    auto bits = static_cast<uint32_t>(magnitude);
    if (negative) bits = 0u - bits;
    value = static_cast<int32_t>(bits);
    return true;
  }
  if (negative) {
    // The negative side allows one more than the positive side: "-2147483648" is accepted, while
    // "2147483648" fails.
    if (magnitude > 0x80000000ull) return false;
    value = static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  } else {
    if (magnitude > 0x7FFFFFFFull) return false;
    value = static_cast<int32_t>(magnitude);
  }
  return true;
}

// Braces are stripped only from values read this way. Values read raw through `v` in
// ExpandTemplate keep theirs, so later rows and the channels may still act on them.
std::string KBTSValue(const TCardRecord& card, std::string_view name, bool klowercase) {
  std::string value = card.Value(name);
  std::erase(value, '{');
  std::erase(value, '}');
  return klowercase ? ProperCase(value) : value;
}

std::string GetNumTessera(const TCardRecord& card) { return AnsiTrim(card.Value("NUMTESSERA")); }

// Each top-level call starts a fresh state, so the work bound counts one expansion and its nested
// calls.
std::string ExpandTemplate(const TCardRecord& card, std::string_view templ, bool klowercase) {
  TExpandState state;
  return template_internal::ExpandTemplate(card, templ, klowercase, state);
}

std::string template_internal::ExpandTemplate(const TCardRecord& card, std::string_view templ, bool klowercase,
                                              TExpandState& state) {
  // A missing date gets zeros in the shape the Copy offsets below expect: the birth date with
  // slashes, the validity dates as eight digits. DATAORALETTURA gets no default, so its rows give
  // empty text.
  std::string b = card.Value("DATANASCITA");
  if (b.empty()) b = "00/00/0000";
  std::string s = card.Value("INIZIO_VALIDITA");
  if (s.empty()) s = "00000000";
  std::string e = card.Value("FINE_VALIDITA");
  if (e.empty()) e = "00000000";
  // The month is read from positions 4-5 without throwing; a non-number gives 0.
  const int32_t birthMonth = StrToIntDef(Copy(b, 4, 2), 0);
  const std::string cardNumber = GetNumTessera(card);
  const std::string t = card.Value("DATAORALETTURA");

  // Functions run before any placeholder row. Placeholders inside a call's argument are filled by
  // the nested expansion of that argument.
  std::string text = ProcessMacroFunctions(card, templ, klowercase, state);

  auto v = [&](std::string_view key) { return card.Value(key); };
  auto k = [&](std::string_view key) { return KBTSValue(card, key, klowercase); };

  // Rows in their fixed order: a value inserted by a row is subject to the rows after it.
  const auto replace = [&](std::string_view placeholder, const std::string& value) {
    ReplaceAll(text, placeholder, value, state);
  };

  replace("{CODFISCALE}", v("CODIFSCALE"));
  replace("{COGNOME}", k("COGNOME"));
  replace("{NOME}", k("NOME"));
  replace("{GG/MM/AA}", Copy(b, 1, 6) + Copy(b, 9, 2));
  replace("{GG/MM/AAAA}", b);
  replace("{GG}", Copy(b, 1, 2));
  // The value is built before `replace` runs, whether or not the template holds {G}. A day that is
  // not a number therefore throws for every template over this record.
  replace("{G}", NumberPadded(Copy(b, 1, 2)));
  replace("{MM}", Copy(b, 4, 2));
  replace("{M}", NumberPadded(Copy(b, 4, 2)));
  replace("{AA}", Copy(b, 9, 2));
  replace("{AAAA}", Copy(b, 7, 4));
  replace("{MESE}", std::string(MonthName(birthMonth)));
  replace("{MMM}", Copy(MonthName(birthMonth), 1, 3));
  replace("{ETA}", v("ETA"));
  replace("{SESSO}", v("SESSO"));
  replace("{CAP}", v("CAP"));
  replace("{COMUNE}", k("COMUNE"));
  replace("{PROVINCIA}", k("PROVINCIA"));
  replace("{SIGLA}", v("SIGLA"));
  replace("{REGIONE}", k("REGIONE"));
  replace("{RESIDENZA}", k("RESIDENZA"));
  replace("{COMUNE_RESIDENZA}", k("COMUNERESIDENZA"));
  replace("{PROV_RESIDENZA}", v("PROVRESIDENZA"));
  replace("{INDIRIZZO}", k("INDIRIZZO"));
  replace("{NUM_CIVICO}", v("NUMCIVICO"));
  replace("{CAP_RESIDENZA}", v("CAPRESIDENZA"));
  replace("{STATO_RESIDENZA}", v("STATORESIDENZA"));
  replace("{STATO}", k("STATO"));
  replace("{NUMTESSERA}", cardNumber);
  replace("{SERIAL}", v("SERIAL"));
  replace("{CODICE_SANITARIO}", v("CODICE_SANITARIO"));
  replace("{CODICE_ENTE}", v("CODICE_ENTE"));
  // The choice tests the raw COMUNE value, but the text inserted is the brace-stripped, cased one.
  replace("{COMUNEOSTATO}", v("COMUNE").empty() ? k("STATO") : k("COMUNE"));
  // The offsets read DATAORALETTURA as a date in positions 1-10 and a time starting at 12.
  replace("{L:GG/MM/AAAA}", Copy(t, 1, 10));
  replace("{L:GG/MM/AA}", Copy(t, 1, 6) + Copy(t, 9, 2));
  replace("{L:HH:MM}", Copy(t, 12, 5));
  replace("{L:HH:MM:SS}", Copy(t, 12, 8));
  replace("{L:GG}", Copy(t, 1, 2));
  replace("{L:MM}", Copy(t, 4, 2));
  replace("{L:AA}", Copy(t, 9, 2));
  replace("{L:AAAA}", Copy(t, 7, 4));
  // Joins the hour, minute and second digits and drops the separators at positions 14 and 17.
  replace("{L:HHMMSS}", Copy(t, 12, 2) + Copy(t, 15, 2) + Copy(t, 18, 2));
  // The validity rows read "INIZIO_VALIDITA" and "FINE_VALIDITA" as year-month-day, unlike the
  // birth date.
  replace("{I:GG/MM/AAAA}", DayMonthYear(s, true));
  replace("{I:GG/MM/AA}", DayMonthYear(s, false));
  replace("{I:GG}", Copy(s, 7, 2));
  replace("{I:MM}", Copy(s, 5, 2));
  replace("{I:AA}", Copy(s, 3, 2));
  replace("{I:AAAA}", Copy(s, 1, 4));
  replace("{F:GG/MM/AAAA}", DayMonthYear(e, true));
  replace("{F:GG/MM/AA}", DayMonthYear(e, false));
  replace("{F:GG}", Copy(e, 7, 2));
  replace("{F:MM}", Copy(e, 5, 2));
  replace("{F:AA}", Copy(e, 3, 2));
  replace("{F:AAAA}", Copy(e, 1, 4));
  return text;
}
