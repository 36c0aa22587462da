#pragma once
// Helpers shared by the expander's source files; not for other components.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TCardRecord;

namespace template_internal {

// Work done by one expansion, its nested ones included: bytes of text searched, rebuilt or
// evaluated. Bounded so that no template or card can keep the main thread busy for long.
struct TExpandState {
  uint64_t work = 0;
};
// Adds `bytes` to the work; throws ETemplateError once the bound is passed.
void Charge(TExpandState& state, size_t bytes);
// Throws ETemplateError when a working text would grow past MaxExpandedLength.
void CheckLength(size_t length);

std::string ExpandTemplate(const TCardRecord& card, std::string_view templ, bool klowercase, TExpandState& state);
std::string ProcessMacroFunctions(const TCardRecord& card, std::string_view templ, bool klowercase,
                                  TExpandState& state);

// The n characters of v from position i (from 1): fewer when v ends earlier, empty when i lies
// past the end or n <= 0; a start below 1 counts as 1.
std::string Copy(std::string_view v, long long i, long long n);
// Position (from 1) of the first occurrence of sub in text; 0 when absent or sub is empty.
int Pos(std::string_view sub, std::string_view text);

}  // namespace template_internal
