#pragma once
// The template language: placeholders such as "{COGNOME}" and the functions IF, SUB, UP, LW and CP
// turn a user's template and a card record into the 8-bit text of one output. Key tokens
// ("{ENTER}", "{WAIT5}") and byte tokens ("{13}") are left for the channels (OutputTokens.h).
//
// No state: every function here may run on any thread over a record its caller owns.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

class TCardRecord;

// A malformed template function ("Costrutto IF non valido", "Errore: MACRO non terminata", ...)
// or an expansion past the bounds below. The message is 8-bit Italian text.
class ETemplateError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The day or month of "DATANASCITA" is not a number: every expansion over that record fails.
class EConvertError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Function calls a single expansion evaluates at most. Values from the card are searched again
// for calls, so a crafted value could otherwise keep the evaluation going for ever; past the
// limit the expansion fails as for a call without its closer.
inline constexpr int MaxMacroRounds = 1000;
// Longest text an expansion may build (1 MiB), and the most text it may search and rebuild in all
// its passes and rounds together (64 MiB): values that hold later placeholders or further calls
// are processed again, so crafted values could otherwise grow the text or the work without end.
inline constexpr size_t MaxExpandedLength = size_t{1} << 20;
inline constexpr uint64_t MaxExpansionWork = uint64_t{64} << 20;

// Messages (8-bit).
inline constexpr const char* kMsgMacroNonTerminata = "Errore: MACRO non terminata";
inline constexpr const char* kMsgCostruttoIF = "Costrutto IF non valido";
inline constexpr const char* kMsgCostruttoSUB = "Costrutto SUB non valido";
inline constexpr const char* kMsgCostruttoUP = "Costrutto UP non valido";
inline constexpr const char* kMsgCostruttoLW = "Costrutto LW non valido";
inline constexpr const char* kMsgCostruttoCP = "Costrutto CP non valido";
inline constexpr const char* kMsgEspansioneTroppoLunga = "Errore: espansione del modello troppo lunga";

// Template functions first, then the 54 placeholders in their fixed order, each replaced
// everywhere with regard to letter case. `klowercase` (Cfg.klowercase) puts names and places into
// word capitals. Throws ETemplateError or EConvertError; no partial text is returned.
std::string ExpandTemplate(const TCardRecord& card, std::string_view templ, bool klowercase);

// The key's value without any "{" or "}", in word capitals when `klowercase`.
std::string KBTSValue(const TCardRecord& card, std::string_view name, bool klowercase);

// "NUMTESSERA" without bytes of code 32 or less at either end.
std::string GetNumTessera(const TCardRecord& card);

// Replaces every function call, rightmost opener first, each closed by the first ")}" after it.
std::string ProcessMacroFunctions(const TCardRecord& card, std::string_view templ, bool klowercase);

// One whole call, opener to closer included; the argument is expanded first.
std::string MacroIf(const TCardRecord& card, std::string_view call, bool klowercase);
std::string MacroSub(const TCardRecord& card, std::string_view call, bool klowercase);
std::string MacroUp(const TCardRecord& card, std::string_view call, bool klowercase);
std::string MacroLw(const TCardRecord& card, std::string_view call, bool klowercase);
std::string MacroCp(const TCardRecord& card, std::string_view call, bool klowercase);

// Position (from 1) of the rightmost "{IF(", "{SUB(", "{UP(", "{LW(" or "{CP("; 0 when none.
int FindLastMacroOpener(std::string_view text);
// Position (from 1) of the last occurrence of `sub` in `text`, letter case counting; 0 when `sub`
// is empty, longer than `text` or absent.
int LastPos(std::string_view sub, std::string_view text);

// A whole 32-bit number as the run-time library reads one: leading blanks skipped, optional sign,
// decimal or hexadecimal after "$", "x" or "0x", nothing after the digits. False otherwise.
bool TemplateStrToInt(std::string_view text, int32_t& value);
