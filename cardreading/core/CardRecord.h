#pragma once
// The card record: NAME=value lines of 8-bit text, one record per accepted read.
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// Names compare without regard to ASCII letter case; setting an empty value removes the line, an
// absent name reads as empty; lines keep the order in which their names were first written.
class TCardRecord {
 public:
  std::string Value(std::string_view name) const;
  void SetValue(std::string_view name, std::string_view value);
  bool Has(std::string_view name) const { return IndexOfName(name) >= 0; }
  int IndexOfName(std::string_view name) const;

  size_t Count() const { return lines_.size(); }
  const std::string& Name(size_t i) const { return lines_[i].first; }
  const std::string& ValueAt(size_t i) const { return lines_[i].second; }
  // "NAME=value" for each line, in order.
  std::vector<std::string> Lines() const;
  void Clear() { lines_.clear(); }

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};

// A list of NAME=value lines as read from a chip file: order as read, duplicates and empty
// values kept. Value() gives the first line with that name (ASCII case ignored).
class TFieldList {
 public:
  void Add(std::string_view name, std::string_view value) { lines_.emplace_back(name, value); }
  std::string Value(std::string_view name) const;
  int IndexOfName(std::string_view name) const;
  size_t Count() const { return lines_.size(); }
  const std::string& Name(size_t i) const { return lines_[i].first; }
  const std::string& ValueAt(size_t i) const { return lines_[i].second; }
  std::vector<std::string> Lines() const;
  void Clear() { lines_.clear(); }
  bool operator==(const TFieldList&) const = default;

 private:
  std::vector<std::pair<std::string, std::string>> lines_;
};
