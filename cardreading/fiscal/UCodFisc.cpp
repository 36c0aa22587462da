/*
 * Derives personal data from an Italian fiscal code. It restores digits that were replaced by
 * omocodia letters, checks the layout and the check character, and decodes birth date, sex and
 * birthplace into the card record. The full name is split into surname and first name by trying
 * splits until NameCode of the candidate matches the code's first six letters.
 */
#include "fiscal/UCodFisc.h"

#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "core/Util.h"

namespace {

// A letter's index plus one is the month number, so C, at index 2, is month 3.
constexpr std::string_view kMonths = "ABCDEHLMPRST";
constexpr std::string_view kVowels = "AEIOU";
constexpr std::string_view kConsonants = "BCDFGHJKLMNPQRSTVWXYZ";
// Letters that stand for the digits 0-9 in a code changed to tell two holders apart.
constexpr std::string_view kOmocodia = "LMNPQRSTUV";

bool IsLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // m must be 1 to 12. February gets 29 in leap years, and a year divisible by 100 is leap only if
  // it is also divisible by 400.
  return m == 2 && IsLeap(y) ? 29 : days[m - 1];
}

// The code with the letters of positions 7, 8, 10, 11, 13, 14 and 15 that replace digits turned
// back into digits; every other character as it was.
std::string DigitsRestored(std::string_view code) {
  std::string out(code);
  // Zero-based positions of the date and birthplace digits. A letter at one of them becomes its
  // index in kOmocodia, so L gives 0 and V gives 9.
  for (size_t pos : {6u, 7u, 9u, 10u, 12u, 13u, 14u}) {
    if (pos >= out.size()) break;
    size_t k = kOmocodia.find(out[pos]);
    if (k != std::string_view::npos) out[pos] = static_cast<char>('0' + k);
  }
  return out;
}

std::string CompactBlanks(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out.push_back(c);
  return out;
}

std::string JoinWords(const std::vector<std::string>& w, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) {
    if (i > from) out.push_back(' ');
    out += w[i];
  }
  return out;
}

// Surname and first name out of the full name, using the code's first six letters to choose
// where the surname ends.
void SplitFullName(std::string_view fullName, std::string_view code, std::string& surname, std::string& name) {
  std::string compact = CompactBlanks(fullName);
  std::vector<std::string> w;
  SplitAnsi(AnsiTrim(compact), w, ' ');
  for (auto& word : w) word = AnsiTrim(word);
  const std::string_view want = code.substr(0, 6);
  auto fits = [&](const std::string& s, const std::string& n) { return NameCode(s, n) == want; };
  const size_t n = w.size();
  // With one word or none, the whole compacted text becomes the surname; two words are split
  // without consulting the code.
  if (n <= 1) {
    surname = compact;
    name.clear();
  } else if (n == 2) {
    surname = w[0];
    name = w[1];
  } else if (n == 3) {
    surname = w[0];
    name = JoinWords(w, 1, 3);
    // With three words, a one-word surname is preferred, and a two-word surname is tried only when
    // NameCode disagrees with the code.
    if (!fits(surname, name)) {
      surname = JoinWords(w, 0, 2);
      name = w[2];
    }
  } else {
    // With four or more words, a two-word surname is tried first, then one word, and finally three
    // words are kept without any check.
    surname = JoinWords(w, 0, 2);
    name = JoinWords(w, 2, n);
    if (fits(surname, name)) return;
    surname = w[0];
    name = JoinWords(w, 1, n);
    if (fits(surname, name)) return;
    surname = JoinWords(w, 0, 3);
    name = JoinWords(w, 3, n);
  }
}

// Whole years from `birth` to `today`: the birthday itself already counts.
int AgeAt(const TDateTime& birth, const TDateTime& today) {
  int age = today.year - birth.year;
  // The year difference drops by one while today's month and day are still before the birthday:
  // born month 5 day 10, today month 5 day 9, gives one year less.
  if (today.month < birth.month || (today.month == birth.month && today.day < birth.day)) --age;
  return age;
}

}  // namespace

bool ParseDigits(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    // Checking after each digit keeps the 64-bit accumulator from overflowing and rejects anything
    // above INT32_MAX. Only ASCII digits pass, and value is written only on success.
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

void SplitAnsi(std::string_view text, std::vector<std::string>& list, char sep) { SplitString(text, list, sep); }

std::string ProperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  // Only ASCII letters change case. A letter becomes uppercase at the start of the text or after
  // one of the separator bytes listed in the switch, so "ANNA" gives "Anna".
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] < 'a' || out[i] > 'z') continue;
    bool wordStart = i == 0;
    if (!wordStart) {
      switch (static_cast<unsigned char>(out[i - 1])) {
        case 9:
        case 32:
        case 34:
        case 39:
        case 44:
        case 46:
        case 59:
        case 96:
        case 146:
          wordStart = true;
          break;
        default:
          break;
      }
    }
    if (wordStart) out[i] = static_cast<char>(out[i] - 'a' + 'A');
  }
  return out;
}

std::string NameCode(std::string_view surname, std::string_view name) {
  // Only uppercase ASCII letters count; lowercase and accented bytes are ignored.
  auto letters = [](std::string_view s, std::string& cons, std::string& vows) {
    for (char c : s) {
      if (kConsonants.find(c) != std::string_view::npos) cons.push_back(c);
      else if (kVowels.find(c) != std::string_view::npos) vows.push_back(c);
    }
  };
  std::string sc, sv, nc, nv;
  letters(surname, sc, sv);
  letters(name, nc, nv);
  // The surname part takes three consonants when there are at least three; otherwise it takes
  // consonants, then vowels, padded with X. "ROSSI" gives "RSS" and "BO" gives "BOX".
  std::string out = sc.size() <= 2 ? (sc + sv + "XXX").substr(0, 3) : sc.substr(0, 3);
  // The name part skips the second consonant when there are four or more: consonants B, R, N, D
  // give "BND". "MARIO" has only M and R, so its vowels fill in and it gives "MRA".
  if (nc.size() >= 4) out += {nc[0], nc[2], nc[3]};
  else if (nc.size() == 3) out += nc;
  else out += (nc + nv + "XXX").substr(0, 3);
  return out;
}

std::string BirthplaceCode(std::string_view fiscalCode) {
  if (fiscalCode.size() != 16) return {};
  return DigitsRestored(fiscalCode).substr(11, 4);
}

std::string TrackToFiscalCode(std::string_view track) {
  if (track.size() != 32) return {};
  std::string out;
  out.reserve(16);
  for (size_t i = 0; i < 32; i += 2) {
    int32_t v = 0;
    if (!ParseDigits(track.substr(i, 2), v)) return {};
    // Each two-digit pair becomes one byte: 48 + v below 11 and 54 + v from 11, so "05" gives 53
    // and "12" gives 66.
    out.push_back(static_cast<char>(v < 11 ? 48 + v : 54 + v));
  }
  return out;
}

char FiscalCheckChar(std::string_view code) {
  // What each character is worth at an odd position (1st, 3rd, ... 15th), a digit as the letter
  // of its place in the alphabet (0 as A, 1 as B, ...); at an even position it is worth its place.
  static constexpr int kOdd[26] = {1,  0,  5, 7, 9, 13, 15, 17, 19, 21, 2,  4,  18,
                                   20, 11, 3, 6, 8, 12, 14, 16, 10, 22, 25, 24, 23};
  // Returns 0 when the code is shorter than 15 or holds a byte other than an ASCII digit or an
  // uppercase letter.
  if (code.size() < 15) return 0;
  int sum = 0;
  for (size_t i = 0; i < 15; ++i) {
    const char c = code[i];
    int place;
    if (c >= '0' && c <= '9') place = c - '0';
    else if (c >= 'A' && c <= 'Z') place = c - 'A';
    else return 0;
    // i is zero-based, so an even i is an odd position. The check character is the sum modulo 26
    // taken as a letter.
    sum += i % 2 == 0 ? kOdd[place] : place;
  }
  return static_cast<char>('A' + sum % 26);
}

bool FiscalCodeCheckOk(std::string_view code) {
  if (code.size() != 16) return false;
  auto letter = [](char c) { return c >= 'A' && c <= 'Z'; };
  auto digit = [](char c) { return (c >= '0' && c <= '9') || kOmocodia.find(c) != std::string_view::npos; };
  for (size_t i = 0; i < 16; ++i) {
    // The zero-based digit places 6, 7, 9, 10, 12, 13 and 14 also accept omocodia letters. The
    // check character is computed on the code exactly as given.
    const bool digitPlace = i == 6 || i == 7 || i == 9 || i == 10 || (i >= 12 && i <= 14);
    if (!(digitPlace ? digit(code[i]) : letter(code[i]))) return false;
  }
  return FiscalCheckChar(code) == code[15];
}

int AgeInYears(const TDateTime& birth) { return AgeAt(birth, Now()); }

int FillFromFiscalCode(std::string_view fullName, TCardRecord& rec, bool century) {
  const std::string code = rec.Value("CODIFSCALE");
  // -1 means the record has no 16-character code and -2 a date part that does not parse or cannot
  // exist. The record is changed only on the path that returns 0.
  if (code.size() != 16) return -1;
  const TDateTime today = Now();
  const std::string digits = DigitsRestored(code);

  int32_t yy = 0, day = 0;
  if (!ParseDigits(std::string_view(digits).substr(6, 2), yy)) return -2;
  int year = 1900 + yy;
  if (year > today.year) return -2;
  size_t m = kMonths.find(digits[8]);
  if (m == std::string_view::npos) return -2;
  const int month = static_cast<int>(m) + 1;
  if (!ParseDigits(std::string_view(digits).substr(9, 2), day)) return -2;
  const char* sex = "M";
  // Codes for women add 40 to the day, so "52" means female, day 12.
  if (day >= 41) {
    sex = "F";
    day -= 40;
  }
  // With century set, an earlier two-digit year, or the current one on or before today's month and
  // day, moves to the 2000s; later ones stay in the 1900s.
  if (century) {
    const int ty = today.year % 100;
    if (yy < ty || (yy == ty && month < today.month) || (yy == ty && month == today.month && day <= today.day))
      year += 100;
  }
  // The day is checked after the century choice, since February 29 depends on the final year.
  if (day < 1 || day > DaysInMonth(year, month)) return -2;

  TDateTime birth;
  birth.year = year;
  birth.month = month;
  birth.day = day;
  const int age = AgeAt(birth, today);  // the same today as the century rule

  std::string surname, name;
  SplitFullName(fullName, code, surname, name);
  SetBirthplace(BirthplaceCode(code), rec);

  rec.SetValue("CODIFSCALE", code);
  rec.SetValue("NOME", name);
  rec.SetValue("COGNOME", surname);
  rec.SetValue("DATANASCITA", FormatDateTime("dd/mm/yyyy", birth));
  rec.SetValue("SESSO", sex);
  rec.SetValue("ETA", std::to_string(age));
  return 0;
}
