#pragma once
// Text inside the program is 8-bit Windows-1252, one byte per character. These convert at the
// edges: widgets, UTF-8 text files, and source literals that hold accented letters.
#include <string>
#include <string_view>
#include <vector>

// Windows-1252 bytes to UTF-8. Bytes the code page leaves undefined (81, 8D, 8F, 90, 9D) become
// the C1 control of the same value, so nothing is lost on the way back.
std::string AnsiToUtf8(std::string_view ansi);

// UTF-8 to Windows-1252. A character the code page lacks, or a malformed byte, becomes '?'.
std::string Utf8ToAnsi(std::string_view utf8);
// The same, also giving the characters that became '?' (see CharsNotInAnsi) in `lost`.
std::string Utf8ToAnsi(std::string_view utf8, std::vector<std::string>& lost);

// The characters of `utf8` that Windows-1252 lacks, which Utf8ToAnsi turns into '?': each once, in
// the order they first come, as its UTF-8 bytes (a malformed byte as U+FFFD). Empty when the whole
// text converts.
std::vector<std::string> CharsNotInAnsi(std::string_view utf8);
// Such characters for an 8-bit message: their code points, "U+03A9 U+0416", at most `max` of them,
// then how many more.
std::string CodePointList(const std::vector<std::string>& chars, size_t max = 12);

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or code points past 10FFFF).
bool IsValidUtf8(std::string_view s);

// The bytes of a text file as 8-bit text: a leading UTF-8 byte-order mark is dropped, UTF-8 is
// converted, and a file that is not valid UTF-8 (written by an 8-bit program) is taken as it is.
std::string TextFileToAnsi(std::string_view bytes);
// The same, also giving the characters of a UTF-8 file that became '?' in `lost`.
std::string TextFileToAnsi(std::string_view bytes, std::vector<std::string>& lost);

// ASCII-only letter case, as the 8-bit string routines do it.
std::string AnsiUpperCase(std::string_view s);
std::string AnsiLowerCase(std::string_view s);
bool AnsiSameText(std::string_view a, std::string_view b);

// Removes bytes of code 32 or less at both ends (the run-time library's Trim).
std::string AnsiTrim(std::string_view s);
