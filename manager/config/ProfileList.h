#pragma once
// The profiles in memory: one entry per profile in file order, each a name with its shortcut
// code (16-bit key-and-modifier code, 0 = none; held as a 32-bit integer as "profiles.pcf"
// writes it). Not sorted, duplicates allowed, names compared without regard to letter case.
// A profile's position counted from 1 is its hot-key id.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TProfileEntry {
  std::string name;      // 8-bit text, as first stored
  int32_t shortcut = 0;  // key-and-modifier code; 0 = no shortcut
};

class TProfileList {
 public:
  int Count() const { return static_cast<int>(fItems.size()); }
  bool Empty() const { return fItems.empty(); }
  const std::string& Name(int i) const { return fItems.at(i).name; }
  int32_t Shortcut(int i) const { return fItems.at(i).shortcut; }
  void SetName(int i, const std::string& name) { fItems.at(i).name = name; }
  void SetShortcut(int i, int32_t code) { fItems.at(i).shortcut = code; }
  // Position of the first entry whose name equals `name` ignoring letter case; -1 when none.
  int IndexOf(std::string_view name) const;
  // Appends an entry and returns its position.
  int Add(const std::string& name, int32_t shortcut = 0);
  void Delete(int i);
  void Clear() { fItems.clear(); }

  const std::vector<TProfileEntry>& Items() const { return fItems; }
  std::vector<TProfileEntry>::const_iterator begin() const { return fItems.begin(); }
  std::vector<TProfileEntry>::const_iterator end() const { return fItems.end(); }
  bool operator==(const TProfileList& o) const;

 private:
  std::vector<TProfileEntry> fItems;
};

// Names equal without regard to letter case: ASCII and the accented letters of Windows-1252
// (so "CITTÀ" and "città" are one profile).
bool SameProfileName(std::string_view a, std::string_view b);

// A profile name becomes a file name: refused when it is empty after trimming, is "." or "..",
// or holds '/', NUL or another control character (a line break would also split its line in
// "profiles.pcf").
bool IsValidProfileName(std::string_view name);
