#pragma once
// Fiscal code decoding (birth date, sex, age, birthplace, name split) and the municipality and
// state tables it looks places up in. All text is 8-bit Windows-1252, one byte per character.
//
// The tables are filled once at start, before any card is read, and only read afterwards: the
// routines take no lock. ProperCase, SplitAnsi and NameCode touch no shared state (any thread).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/Clock.h"

class TCardRecord;

// ---- Municipality and state tables ----

// One row of "comuni.csv" (CODE;NAME;SIGLA;CAP;PROVINCE;REGION).
struct TDatiComune {
  std::string Comune;     // municipality; for a foreign state (region 99) the state's name
  std::string SiglaProv;  // province abbreviation
  std::string Provincia;  // province name
  std::string CAP;        // postcode
  std::string Regione;    // region number as text: 1..20, 99 foreign state
};

// One row of "stati_iso.csv" (NUMERIC,NAME,ALPHA2,ALPHA3).
struct TDatiStatoISO {
  std::string stato;    // state name
  std::string codice2;  // ISO 3166 alpha-2
  std::string codice3;  // ISO 3166 alpha-3, the row's key
  int32_t id = 0;       // ISO 3166 numeric, always above 0
};

struct TComuneEntry {
  std::string key;  // cadastral code exactly as read
  TDatiComune data;
};
struct TStatoEntry {
  std::string key;  // codice3
  TDatiStatoISO data;
};

// Replaces the municipality table with the rows of `lines` (header already removed). Lines that do
// not split into exactly six ';'-separated fields are skipped.
void LoadComuni(const std::vector<std::string>& lines);
// Replaces the state table with the rows of `lines`. A line is taken only with exactly four
// ','-separated fields and a first field that is a whole number above 0 (so a header is skipped).
void LoadStati(const std::vector<std::string>& lines);
void FreeComuni();
void FreeStati();

// The tables, sorted by key without regard to ASCII letter case; rows with equal keys keep their
// file order.
const std::vector<TComuneEntry>& ComuniList();
const std::vector<TStatoEntry>& StatiList();

// Lookup by key, ASCII letter case ignored; where keys repeat, the first row in file order.
// nullptr when absent.
const TDatiComune* FindComune(std::string_view code);
const TDatiStatoISO* FindStato(std::string_view alpha3);

// The region's name for 1..20 ("PIEMONTE" .. "SARDEGNA"), else empty.
std::string RegionName(int number);

// Writes "COMUNE", "CAP", "PROVINCIA", "SIGLA", "REGIONE", "STATO" for the cadastral code (empty
// values remove their lines). True when the code is in the municipality table.
bool SetBirthplace(std::string_view code, TCardRecord& rec);

// The state's name for an alpha-3 code (any letter case), an ISO numeric code, or an alpha-2 code
// (exact letter case); empty when unknown.
std::string StateName(std::string_view code);

// Reads a text file as 8-bit lines: LF, CR LF and CR all end a line, a UTF-8 byte-order mark is
// dropped, and UTF-8 text is converted to Windows-1252 (other bytes are kept as they are).
// A final line break does not add an empty line. Opened without waiting: a FIFO or a device is
// never read. Throws std::runtime_error (Italian, 8-bit message) when the file is missing, cannot
// be read, is not a regular file or is over 64 MB.
std::vector<std::string> ReadTextLines(const std::string& path);

// Reads "comuni.csv" (first line dropped) and "stati_iso.csv" from `folder` (trailing '/'
// optional) into the two tables. Each file is tried even when the other fails; a failure throws
// std::runtime_error naming the file(s) after both were tried.
void LoadTablesFromFolder(const std::string& folder);

// ---- Fiscal code ----

// Decodes the record's "CODIFSCALE" and writes birthplace keys, then "CODIFSCALE", "NOME",
// "COGNOME", "DATANASCITA" (dd/mm/yyyy), "SESSO", "ETA". `fullName` is surname and first name in
// one text, split with the help of the code's first six letters. `century` places births not
// after today in the 2000s. Result: 0 decoded; -1 code not 16 characters; -2 date does not decode.
// With -1 and -2 the record is left untouched.
int FillFromFiscalCode(std::string_view fullName, TCardRecord& rec, bool century);

// Characters 12-15 of a 16-character fiscal code, the cadastral code of the birthplace, with the
// letters that stand for digits in positions 13-15 turned back into digits; empty for another length.
std::string BirthplaceCode(std::string_view fiscalCode);

// The six letters a fiscal code holds for this surname and first name.
std::string NameCode(std::string_view surname, std::string_view name);

// The all-digit form some magnetic cards carry (32 digits, two per character) back to the 16
// characters of the code; empty when the text is not 32 characters or a pair is not a number.
std::string TrackToFiscalCode(std::string_view track);

// The check character (the sixteenth) of a fiscal code that begins with these fifteen: from each
// character's worth at its odd or even position, letters that stand for digits (omocodia) taken
// as they stand. 0 when the text is shorter or one of the fifteen is neither an upper-case letter
// nor a digit.
char FiscalCheckChar(std::string_view code);
// Whether `code` is a fiscal code whose sixteenth character is its check character: 16
// characters, letters where the code has letters and digits (or the letters that stand for them)
// where it has digits, the last one FiscalCheckChar of the first fifteen.
bool FiscalCodeCheckOk(std::string_view code);

// Whole years from `birth` (time part ignored) to today (Now()).
int AgeInYears(const TDateTime& birth);

// Word capitals: ASCII letters lowered, then raised at the start and after TAB, blank, '"', '\'',
// ',', '.', ';', '`' and the right single quotation mark (146). A hyphen does not start a word.
std::string ProperCase(std::string_view text);

// Clears `list` and splits `text` at `sep`; empty text gives no line, the piece after the last
// separator is always added. Pieces are neither trimmed nor unquoted.
void SplitAnsi(std::string_view text, std::vector<std::string>& list, char sep);

// Reads `text` as a whole number made only of ASCII digits (no sign, blank or hex prefix) that
// fits in 32 bits. False for anything else, including an empty text.
bool ParseDigits(std::string_view text, int32_t& value);
