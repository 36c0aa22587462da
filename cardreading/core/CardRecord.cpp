/*
 * Keeps ordered NAME=value pairs for the card record and for a chip file's field list. Both find a
 * name with a linear scan that ignores case and stops at the first match, and both render their
 * lines as NAME=value. Only the record edits in place, and it deletes a line when given an empty
 * value.
 */
#include "CardRecord.h"

#include "Ansi.h"

namespace {
template <typename Lines>
int FindName(const Lines& lines, std::string_view name) {
  // Returns the first matching index, so in a TFieldList with duplicate names the later lines
  // under the same name are reachable only by position.
  for (size_t i = 0; i < lines.size(); ++i)
    if (AnsiSameText(lines[i].first, name)) return static_cast<int>(i);
  return -1;
}

template <typename Lines>
std::vector<std::string> Joined(const Lines& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& [n, v] : lines) out.push_back(n + "=" + v);
  return out;
}
}  // namespace

int TCardRecord::IndexOfName(std::string_view name) const { return FindName(lines_, name); }

std::string TCardRecord::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : lines_[i].second;
}

void TCardRecord::SetValue(std::string_view name, std::string_view value) {
  int i = IndexOfName(name);
  if (value.empty()) {
    if (i >= 0) lines_.erase(lines_.begin() + i);
  } else if (i >= 0) {
    lines_[i].second = std::string(value);
  } else {
    lines_.emplace_back(name, value);
  }
}

std::vector<std::string> TCardRecord::Lines() const { return Joined(lines_); }

int TFieldList::IndexOfName(std::string_view name) const { return FindName(lines_, name); }

std::string TFieldList::Value(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : lines_[i].second;
}

std::vector<std::string> TFieldList::Lines() const { return Joined(lines_); }
