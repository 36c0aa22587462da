#pragma once
// Small string routines on 8-bit text (one byte per character).
#include <string>
#include <string_view>
#include <vector>

// Fills with `fill` on the left up to `width`; longer text keeps its last `width` characters.
std::string PadLeft(std::string_view text, int width, char fill);
// Fills with `fill` on the right up to `width`; longer text keeps its first `width` characters.
std::string PadRight(std::string_view text, int width, char fill);
// Clears `list`, then splits `text` on `sep`; empty text gives no line, a trailing separator an
// empty last line. Pieces are not trimmed.
void SplitString(std::string_view text, std::vector<std::string>& list, char sep);
