#include "fiscal/UCodFisc.h"

#include "core/Util.h"

bool ParseDigits(std::string_view text, int32_t& value) {
  if (text.empty()) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
    if (v > INT32_MAX) return false;
  }
  value = static_cast<int32_t>(v);
  return true;
}

void SplitAnsi(std::string_view text, std::vector<std::string>& list, char sep) {
  SplitString(text, list, sep);
}

std::string ProperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] < 'a' || out[i] > 'z') continue;
    bool wordStart = i == 0;
    if (!wordStart) {
      switch (static_cast<unsigned char>(out[i - 1])) {
        case 9: case 32: case 34: case 39: case 44: case 46: case 59: case 96: case 146:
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
