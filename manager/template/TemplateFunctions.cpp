// The template functions IF, SUB, UP, LW and CP, evaluated rightmost first.
#include <string.h>

#include <array>

#include "core/Ansi.h"
#include "core/CardRecord.h"
#include "fiscal/UCodFisc.h"
#include "template/TemplateExpander.h"
#include "template/TemplateInternal.h"

using namespace template_internal;

namespace {

// Each opener includes its "(", so a brace followed by any other word is never taken for a call.
constexpr std::array<std::string_view, 5> kOpeners{"{IF(", "{SUB(", "{UP(", "{LW(", "{CP("};
constexpr std::string_view kCloser = ")}";

// The argument of a whole call: without its opener and without the final ")}".
std::string_view Argument(std::string_view call, size_t openerLength) {
  // A call too short to hold both its opener and the closer gets an empty argument instead of an
  // out-of-range substring.
  if (call.size() < openerLength + kCloser.size()) return {};
  return call.substr(openerLength, call.size() - openerLength - kCloser.size());
}

// Position (from 0) of the rightmost opener that begins before `limit`; npos when none.
size_t LastOpenerBefore(std::string_view text, size_t limit) {
  // memrchr finds the last '{' among the first `limit` bytes. If no opener starts there, the limit
  // shrinks to that brace and the search moves left. Only the opener's first byte must lie before
  // the limit. For example, in "{X}{UP(a)}" the last brace, at 3, begins "{UP(", so 3 is returned.
  while (limit > 0) {
    const void* hit = memrchr(text.data(), '{', limit);
    if (hit == nullptr) break;
    const size_t at = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
    const std::string_view rest = text.substr(at);
    for (std::string_view opener : kOpeners)
      if (rest.starts_with(opener)) return at;
    limit = at;
  }
  return std::string_view::npos;
}

// The argument reads "a == b ? then : else", or uses "!=". "==" is looked for first, so an
// argument holding both uses it. Unlike the other functions, nothing here is caught.
std::string IfValue(const TCardRecord& card, std::string_view call, bool klowercase, TExpandState& state) {
  // Errors inside the argument keep their own message here.
  const std::string arg = template_internal::ExpandTemplate(card, Argument(call, 4), klowercase, state);
  bool equality = true;
  size_t op = arg.find(" == ");
  if (op == std::string::npos) {
    equality = false;
    op = arg.find(" != ");
    if (op == std::string::npos) throw ETemplateError(kMsgCostruttoIF);
  }
  const size_t question = arg.find(" ? ");
  // The " ? " must come after the operator. Any earlier one makes the call invalid.
  if (question == std::string::npos || question <= op) throw ETemplateError(kMsgCostruttoIF);
  const std::string a = AnsiTrim(arg.substr(0, op));
  // When the " ? " shares the operator's trailing blank, nothing stands between them.
  const std::string b = question > op + 4 ? AnsiTrim(arg.substr(op + 4, question - op - 4)) : "";
  // The branches are not trimmed. The first " : " splits them, so the then-branch cannot hold " :
  // ".
  const std::string rest = arg.substr(question + 3);
  const size_t colon = rest.find(" : ");
  if (colon == std::string::npos) throw ETemplateError(kMsgCostruttoIF);
  const bool same = AnsiSameText(a, b);
  // With "==", the then-branch is taken when AnsiSameText matches; with "!=", it is taken when it
  // does not.
  return (same == equality) ? rest.substr(0, colon) : rest.substr(colon + 3);
}

std::string SubValue(const TCardRecord& card, std::string_view call, bool klowercase, TExpandState& state) {
  // Every exception inside, including errors from the nested expansion and EConvertError, becomes
  // the SUB message.
  try {
    const std::string arg = template_internal::ExpandTemplate(card, Argument(call, 5), klowercase, state);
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
    // A start of -1 or text that is not a number is searched for as written, blanks included. If
    // it is absent the result is 0, which Copy treats as 1. For example, in "ROSSI MARIO" the
    // start "MARIO" gives 7.
    if (!TemplateStrToInt(AnsiTrim(startText), start) || start == -1) start = Pos(startText, text);
    int32_t length = 0;
    // The length is then the position of the searched text within the rest of the text from
    // `start`. For example, in "AB-CD" with start 1 and length "-", Pos gives 3, so the result is
    // "AB-".
    if (!TemplateStrToInt(AnsiTrim(lengthText), length) || length == -1)
      length = Pos(lengthText, Copy(text, start, static_cast<long long>(text.size()) + 1));
    return Copy(text, start, length);
  } catch (const std::exception&) {
    throw ETemplateError(kMsgCostruttoSUB);
  }
}

enum class TCase { Up, Lw, Cp };

std::string CaseValue(const TCardRecord& card, std::string_view call, bool klowercase, TExpandState& state,
                      TCase which) {
  // Any error inside becomes the message of the function that was called.
  try {
    const std::string arg = template_internal::ExpandTemplate(card, Argument(call, 4), klowercase, state);
    switch (which) {
      case TCase::Up:
        return AnsiUpperCase(arg);
      case TCase::Lw:
        return AnsiLowerCase(arg);
      case TCase::Cp:
        // CP leaves the switch so that it shares the return after it.
        break;
    }
    return ProperCase(arg);
  } catch (const std::exception&) {
    throw ETemplateError(which == TCase::Up ? kMsgCostruttoUP : which == TCase::Lw ? kMsgCostruttoLW : kMsgCostruttoCP);
  }
}

// Any call that is not IF, SUB, UP or LW is treated as CP. This holds because callers only pass
// text that begins with one of kOpeners.
std::string CallValue(const TCardRecord& card, std::string_view call, bool klowercase, TExpandState& state) {
  if (call.starts_with("{IF(")) return IfValue(card, call, klowercase, state);
  if (call.starts_with("{SUB(")) return SubValue(card, call, klowercase, state);
  if (call.starts_with("{UP(")) return CaseValue(card, call, klowercase, state, TCase::Up);
  if (call.starts_with("{LW(")) return CaseValue(card, call, klowercase, state, TCase::Lw);
  return CaseValue(card, call, klowercase, state, TCase::Cp);
}

}  // namespace

int LastPos(std::string_view sub, std::string_view text) {
  // Uses rfind, so overlapping matches count: in "aaa", "aa" is found at position 2.
  if (sub.empty() || sub.size() > text.size()) return 0;
  const size_t at = text.rfind(sub);
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

int FindLastMacroOpener(std::string_view text) {
  const size_t at = LastOpenerBefore(text, text.size());
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string MacroIf(const TCardRecord& card, std::string_view call, bool klowercase) {
  // Each wrapper gives its call a fresh state, so the bounds apply to that call alone.
  TExpandState state;
  return IfValue(card, call, klowercase, state);
}

std::string MacroSub(const TCardRecord& card, std::string_view call, bool klowercase) {
  TExpandState state;
  return SubValue(card, call, klowercase, state);
}

std::string MacroUp(const TCardRecord& card, std::string_view call, bool klowercase) {
  TExpandState state;
  return CaseValue(card, call, klowercase, state, TCase::Up);
}

std::string MacroLw(const TCardRecord& card, std::string_view call, bool klowercase) {
  TExpandState state;
  return CaseValue(card, call, klowercase, state, TCase::Lw);
}

std::string MacroCp(const TCardRecord& card, std::string_view call, bool klowercase) {
  TExpandState state;
  return CaseValue(card, call, klowercase, state, TCase::Cp);
}

std::string ProcessMacroFunctions(const TCardRecord& card, std::string_view templ, bool klowercase) {
  TExpandState state;
  return template_internal::ProcessMacroFunctions(card, templ, klowercase, state);
}

std::string template_internal::ProcessMacroFunctions(const TCardRecord& card, std::string_view templ, bool klowercase,
                                                     TExpandState& state) {
  // The template is checked against the length bound before any round runs.
  std::string work(templ);
  CheckLength(work.size());
  // No opener can begin right of the last call's value: the call was the rightmost, and the
  // text after it is unchanged. So each search starts at the value's end.
  size_t searchLimit = work.size();
  for (int round = 0;; ++round) {
    // Searching from the right evaluates inner calls first, because they open after their
    // enclosing call. For example, "{UP({LW(AB)})}" first becomes "{UP(ab)}" and then "AB".
    const size_t begin = LastOpenerBefore(work, searchLimit);
    if (begin == std::string::npos) return work;
    // A value from the card may bring new calls with it: give up rather than loop for ever.
    if (round >= MaxMacroRounds) throw ETemplateError(kMsgMacroNonTerminata);
    Charge(state, work.size());
    // The first ")}" after the opener closes the call, so an argument cannot contain ")}". Such a
    // pair in a value would close the enclosing call early.
    const size_t closer = work.find(kCloser, begin);
    if (closer == std::string::npos) throw ETemplateError(kMsgMacroNonTerminata);
    const size_t callLength = closer + kCloser.size() - begin;

    const std::string value = CallValue(card, std::string_view(work).substr(begin, callLength), klowercase, state);
    // The new length is checked before the splice, so the text never exceeds the bound even
    // briefly.
    CheckLength(work.size() - callLength + value.size());
    work.replace(begin, callLength, value);
    // The limit takes in the whole value, so openers it brought in are found in the next round,
    // and they count toward MaxMacroRounds.
    searchLimit = begin + value.size();
  }
}
