/*
 * Fixed-width padding and splitting on a separator, all on byte strings.
 */
#include "Util.h"

std::string PadLeft(std::string_view text, int width, char fill) {
  if (width <= 0) return {};
  size_t w = static_cast<size_t>(width);
  // Truncation keeps the right end, so PadLeft("12345", 3, '0') gives "345".
  if (text.size() >= w) return std::string(text.substr(text.size() - w));
  return std::string(w - text.size(), fill) + std::string(text);
}

std::string PadRight(std::string_view text, int width, char fill) {
  if (width <= 0) return {};
  size_t w = static_cast<size_t>(width);
  if (text.size() >= w) return std::string(text.substr(0, w));
  return std::string(text) + std::string(w - text.size(), fill);
}

void SplitString(std::string_view text, std::vector<std::string>& list, char sep) {
  list.clear();
  if (text.empty()) return;
  size_t p;
  // Each separator ends one piece, so "a,,b," gives "a", "", "b" and a final "".
  while ((p = text.find(sep)) != std::string_view::npos) {
    list.emplace_back(text.substr(0, p));
    text.remove_prefix(p + 1);
  }
  list.emplace_back(text);
}
