// The template functions IF, SUB, UP, LW and CP, evaluated rightmost first.
#include <array>

#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "fiscal/UCodFisc.h"
#include "template/TemplateExpander.h"
#include "template/TemplateInternal.h"

using namespace template_internal;

namespace {

constexpr std::array<std::string_view, 5> kOpeners{"{IF(", "{SUB(", "{UP(", "{LW(", "{CP("};
constexpr std::string_view kCloser = ")}";

// The argument of a whole call: without its opener and without the final ")}".
std::string_view Argument(std::string_view call, size_t openerLength) {
  if (call.size() < openerLength + kCloser.size()) return {};
  return call.substr(openerLength, call.size() - openerLength - kCloser.size());
}

// Runs `body` over the expanded argument; any failure becomes the function's own message.
template <typename Body>
std::string CaseFunction(const TCardRecord& card, std::string_view call, bool klowercase,
                         const char* message, Body body) {
  try {
    return body(ExpandTemplate(card, Argument(call, 4), klowercase));
  } catch (const std::exception&) {
    throw ETemplateError(message);
  }
}

}  // namespace

int LastPos(std::string_view sub, std::string_view text) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  const size_t at = text.rfind(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int FindLastMacroOpener(std::string_view text) {
  // One pass from the end finds the largest of the five last positions.
  for (size_t i = text.size(); i-- > 0;) {
    if (text[i] != '{') continue;
    const std::string_view rest = text.substr(i);
    for (std::string_view opener : kOpeners)
      if (rest.starts_with(opener)) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string MacroIf(const TCardRecord& card, std::string_view call, bool klowercase) {
  // Errors inside the argument keep their own message here.
  const std::string arg = ExpandTemplate(card, Argument(call, 4), klowercase);
  bool equality = true;
  size_t op = arg.find(" == ");
  if (op == std::string::npos) {
    equality = false;
    op = arg.find(" != ");
    if (op == std::string::npos) throw ETemplateError(kMsgCostruttoIF);
  }
  const size_t question = arg.find(" ? ");
  if (question == std::string::npos || question <= op) throw ETemplateError(kMsgCostruttoIF);
  const std::string a = AnsiTrim(arg.substr(0, op));
  // When the " ? " shares the operator's trailing blank, nothing stands between them.
  const std::string b = question > op + 4 ? AnsiTrim(arg.substr(op + 4, question - op - 4)) : "";
  const std::string rest = arg.substr(question + 3);
  const size_t colon = rest.find(" : ");
  if (colon == std::string::npos) throw ETemplateError(kMsgCostruttoIF);
  const bool same = AnsiSameText(a, b);
  return (same == equality) ? rest.substr(0, colon) : rest.substr(colon + 3);
}

std::string MacroSub(const TCardRecord& card, std::string_view call, bool klowercase) {
  try {
    const std::string arg = ExpandTemplate(card, Argument(call, 5), klowercase);
    const size_t first = arg.find(" , ");
    if (first == std::string::npos) throw ETemplateError(kMsgCostruttoSUB);
    const std::string text = AnsiTrim(arg.substr(0, first));
    const std::string rest = arg.substr(first + 3);
    const size_t second = rest.find(" , ");
    if (second == std::string::npos) throw ETemplateError(kMsgCostruttoSUB);
    const std::string startText = rest.substr(0, second);
    const std::string lengthText = rest.substr(second + 3);

    // A start or length that is not a number is searched for in the text instead.
    int32_t start = 0;
    if (!TemplateStrToInt(AnsiTrim(startText), start) || start == -1) start = Pos(startText, text);
    int32_t length = 0;
    if (!TemplateStrToInt(AnsiTrim(lengthText), length) || length == -1)
      length = Pos(lengthText, Copy(text, start, static_cast<long long>(text.size()) + 1));
    return Copy(text, start, length);
  } catch (const std::exception&) {
    throw ETemplateError(kMsgCostruttoSUB);
  }
}

std::string MacroUp(const TCardRecord& card, std::string_view call, bool klowercase) {
  return CaseFunction(card, call, klowercase, kMsgCostruttoUP,
                      [](const std::string& arg) { return AnsiUpperCase(arg); });
}

std::string MacroLw(const TCardRecord& card, std::string_view call, bool klowercase) {
  return CaseFunction(card, call, klowercase, kMsgCostruttoLW,
                      [](const std::string& arg) { return AnsiLowerCase(arg); });
}

std::string MacroCp(const TCardRecord& card, std::string_view call, bool klowercase) {
  return CaseFunction(card, call, klowercase, kMsgCostruttoCP,
                      [](const std::string& arg) { return ProperCase(arg); });
}

std::string ProcessMacroFunctions(const TCardRecord& card, std::string_view templ,
                                  bool klowercase) {
  std::string work(templ);
  CheckLength(work.size());
  for (int round = 0;; ++round) {
    const int p = FindLastMacroOpener(work);
    if (p == 0) return work;
    // A value from the card may bring new calls with it: give up rather than loop for ever.
    if (round >= MaxMacroRounds) throw ETemplateError(kMsgMacroNonTerminata);
    const size_t begin = static_cast<size_t>(p) - 1;
    const size_t closer = work.find(kCloser, begin);
    if (closer == std::string::npos) throw ETemplateError(kMsgMacroNonTerminata);
    const size_t callLength = closer + kCloser.size() - begin;
    const std::string_view call = std::string_view(work).substr(begin, callLength);

    std::string value;
    if (call.starts_with("{IF("))
      value = MacroIf(card, call, klowercase);
    else if (call.starts_with("{SUB("))
      value = MacroSub(card, call, klowercase);
    else if (call.starts_with("{UP("))
      value = MacroUp(card, call, klowercase);
    else if (call.starts_with("{LW("))
      value = MacroLw(card, call, klowercase);
    else
      value = MacroCp(card, call, klowercase);

    CheckLength(work.size() - callLength + value.size());
    work.replace(begin, callLength, value);
  }
}
