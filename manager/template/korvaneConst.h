#pragma once
// Vocabulary of the template language: the rows of the management window's token pick lists
// and the month names the expander writes. Captions and symbols are UTF-8, as the widgets take
// them; the month names are plain ASCII and so valid 8-bit text as they stand.
#include <array>
#include <cstdint>
#include <string_view>

struct TK_Element {
  std::string_view Name;    // caption shown in the pick list
  std::string_view Symbol;  // text inserted into the template
  int32_t Tipo;             // group: 1 modifier, 2 escaped character, 4 reading time,
                            // 5 card data, 6 birth date, 7 birthplace, 8 residence, 9 control
};

// The window selects a row by its position in the list: counts and order matter.
inline constexpr std::array<TK_Element, 11> ModifierSymbols{{
    {"Shift", "+", 1},
    {"Ctrl", "^", 1},
    {"Alt", "%", 1},
    {"~", "{~}", 2},
    {"+", "{+}", 2},
    {"^", "{^}", 2},
    {"%", "{%}", 2},
    {"(", "{(}", 2},
    {")", "{)}", 2},
    {"{", "{{}", 2},
    {"}", "{}}", 2},
}};

inline constexpr std::array<TK_Element, 9> ReadTimeTokens{{
    {"Data lettura (gg/mm/aaaa)", "{L:GG/MM/AAAA}", 4},
    {"Data lettura (gg/mm/aa)", "{L:GG/MM/AA}", 4},
    {"Ora lettura (hh:mm)", "{L:HH:MM}", 4},
    {"Ora lettura (hh:mm:ss)", "{L:HH:MM:SS}", 4},
    {"Ora lettura (hhmmss)", "{L:HHMMSS}", 4},
    {"Giorno lettura", "{L:GG}", 4},
    {"Mese lettura", "{L:MM}", 4},
    {"Anno lettura (aa)", "{L:AA}", 4},
    {"Anno lettura (aaaa)", "{L:AAAA}", 4},
}};

inline constexpr std::array<TK_Element, 37> CardTokens{{
    {"Cod.Fiscale", "{CODFISCALE}", 5},
    {"Cognome", "{COGNOME}", 5},
    {"Nome", "{NOME}", 5},
    {"Data di nascita (gg/mm/aa)", "{GG/MM/AA}", 6},
    {"Data di nascita (gg/mm/aaaa)", "{GG/MM/AAAA}", 6},
    {"Giorno di nascita (gg)", "{GG}", 6},
    {"Giorno di nascita (g)", "{G}", 6},
    {"Mese di nascita (mm)", "{MM}", 6},
    {"Mese di nascita (m)", "{M}", 6},
    {"Mese di nascita (mese)", "{MESE}", 6},
    {"Mese di nascita (mmm)", "{MMM}", 6},
    {"Anno di nascita (aa)", "{AA}", 6},
    {"Anno di nascita (aaaa)", "{AAAA}", 6},
    {"Età", "{ETA}", 5},
    {"Sesso", "{SESSO}", 5},
    {"CAP di nascita", "{CAP}", 7},
    {"Comune di nascita", "{COMUNE}", 7},
    {"Provincia di nascita", "{PROVINCIA}", 7},
    {"Provincia di nascita (sigla)", "{SIGLA}", 7},
    {"Regione di nascita", "{REGIONE}", 7},
    {"Nazione di nascita", "{STATO}", 7},
    {"Comune o Nazione di nascita", "{COMUNEOSTATO}", 7},
    {"Residenza", "{RESIDENZA}", 8},
    {"Comune di residenza", "{COMUNE_RESIDENZA}", 8},
    {"Provincia di residenza", "{PROV_RESIDENZA}", 8},
    {"Indirizzo di residenza", "{INDIRIZZO}", 8},
    {"Num. civico", "{NUM_CIVICO}", 8},
    {"CAP di residenza", "{CAP_RESIDENZA}", 8},
    {"Nazione di residenza", "{STATO_RESIDENZA}", 8},
    {"N.Id. Tessera Sanitaria", "{NUMTESSERA}", 5},
    {"Codice Sanitario", "{CODICE_SANITARIO}", 5},
    {"Codice Ente emettitore", "{CODICE_ENTE}", 5},
    {"ID Card Serial", "{SERIAL}", 5},
    {"Data inizio validità (gg/mm/aaaa)", "{I:GG/MM/AAAA}", 5},
    {"Data inizio validità (gg/mm/aa)", "{I:GG/MM/AA}", 5},
    {"Data fine validità (gg/mm/aaaa)", "{F:GG/MM/AAAA}", 5},
    {"Data fine validità (gg/mm/aa)", "{F:GG/MM/AA}", 5},
}};

inline constexpr std::array<TK_Element, 7> ControlCharTokens{{
    {"CR+LF", "{13}{10}", 9},
    {"CR", "{13}", 9},
    {"LF", "{10}", 9},
    {"TAB", "{09}", 9},
    {"STX", "{02}", 9},
    {"ETX", "{03}", 9},
    {"ESC", "{27}", 9},
}};

// Indexed 1 to 12; entry 0 is empty and never a month.
inline constexpr std::array<std::string_view, 13> MonthNames{"",        "Gennaio",  "Febbraio", "Marzo",  "Aprile",
                                                             "Maggio",  "Giugno",   "Luglio",   "Agosto", "Settembre",
                                                             "Ottobre", "Novembre", "Dicembre"};
