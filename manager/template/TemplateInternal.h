#pragma once
// Helpers shared by the expander's source files; not for other components.
#include <cstddef>
#include <string>
#include <string_view>

namespace template_internal {

// The n characters of v from position i (from 1): fewer when v ends earlier, empty when i lies
// past the end or n <= 0; a start below 1 counts as 1.
std::string Copy(std::string_view v, long long i, long long n);
// Position (from 1) of the first occurrence of sub in text; 0 when absent or sub is empty.
int Pos(std::string_view sub, std::string_view text);
// Throws ETemplateError when a working text would grow past MaxExpandedLength.
void CheckLength(size_t length);

}  // namespace template_internal
