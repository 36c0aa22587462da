// "profiles.pcf" and the profiles' keyboard templates in "Profili/".
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "config/ConfigStore.h"
#include "config/FileIO.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"

namespace fs = std::filesystem;

namespace {

const char kProfilesFileName[] = "profiles.pcf";
const char kProfileExt[] = ".pfx";

// A value the parser refuses gives nullopt, and LoadProfiles turns that into 0 (no shortcut).
std::optional<int32_t> ParseCode(std::string_view s) {
  auto v = cfgio::ParseInteger(s, INT32_MIN, INT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

// Windows-1252 letter to lower case: ASCII, the accented capitals and the four extra pairs.
unsigned char FoldCase(unsigned char c) {
  // Windows-1252 capitals 0xC0 to 0xDE sit 0x20 below their small letters, so 0xC0 becomes 0xE0;
  // 0xD7 has no case pair and is left alone.
  if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7)) return c + 0x20;
  // These three capitals sit 0x10 below their small forms: 0x8A, 0x8C and 0x8E map to 0x9A, 0x9C
  // and 0x9E.
  if (c == 0x8A || c == 0x8C || c == 0x8E) return c + 0x10;
  if (c == 0x9F) return 0xFF;
  return c;
}

[[noreturn]] void RefuseName(const std::string& name) {
  throw EDontLogException("Nome profilo non valido: \"" + name + "\"");
}

}  // namespace

// --- the list ---

bool SameProfileName(std::string_view a, std::string_view b) {
  // Folding maps one byte to one byte, so names of different lengths can never match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldCase(static_cast<unsigned char>(a[i])) != FoldCase(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A linear scan in which the first match wins, so a later duplicate of the same name is never
// found.
int TProfileList::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < fItems.size(); ++i)
    if (SameProfileName(fItems[i].name, name)) return static_cast<int>(i);
  return -1;
}

// There is no duplicate check. The returned value counts from 0: the first Add into an empty list
// returns 0, and that entry's hot-key id is 1.
int TProfileList::Add(const std::string& name, int32_t shortcut) {
  fItems.push_back({name, shortcut});
  return Count() - 1;
}

// Entries after i shift down by one, so their positions and hot-key ids change.
void TProfileList::Delete(int i) {
  if (i < 0 || i >= Count()) throw std::out_of_range("TProfileList::Delete");
  fItems.erase(fItems.begin() + i);
}

// Unlike IndexOf, names are compared exactly here, so a change of letter case alone makes two
// lists differ.
bool TProfileList::operator==(const TProfileList& o) const {
  if (fItems.size() != o.fItems.size()) return false;
  for (size_t i = 0; i < fItems.size(); ++i)
    if (fItems[i].name != o.fItems[i].name || fItems[i].shortcut != o.fItems[i].shortcut) return false;
  return true;
}

bool IsValidProfileName(std::string_view name) {
  // The trim only decides emptiness: a name with blanks around it passes and keeps them.
  if (AnsiTrim(name).empty() || name == "." || name == "..") return false;
  // The unsigned cast keeps bytes 128 and above (accented letters) out of the control-character
  // test.
  for (char c : name)
    if (c == '/' || static_cast<unsigned char>(c) < 32 || c == 127) return false;
  return true;
}

// --- the store: profiles ---

std::string TTSConfigStore::ProfilesFilePath() const { return fDataPath + kProfilesFileName; }

std::string TTSConfigStore::ProfilesFolder() const {
  std::string folder = fDataPath + "Profili/";
  std::error_code ec;
  fs::create_directories(folder, ec);  // a folder that can't be made fails at its first file
  return folder;
}

std::string TTSConfigStore::ProfileFilePath(const TProfileList& profiles, const std::string& pfname) const {
  const std::string folder = ProfilesFolder();
  // The list holds 8-bit names while file names are built as UTF-8.
  const std::string exact = folder + AnsiToUtf8(pfname) + kProfileExt;
  if (cfgio::Exists(exact)) return exact;
  // The list's names ignore letter case and this file system does not: take the file that
  // matches without regard to case (the first in name order when there are several).
  const std::string wanted = pfname + kProfileExt;
  std::vector<std::string> matches;
  std::error_code ec;
  // An error opening or reading the folder quietly ends the scan, keeping whatever matched so far.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string disk = it->path().filename().string();
    // The extension is on both sides of the comparison, so "Rossi.PFX" matches too. A disk name
    // that is not valid UTF-8 is compared as raw bytes.
    if (SameProfileName(IsValidUtf8(disk) ? Utf8ToAnsi(disk) : disk, wanted)) matches.push_back(disk);
  }
  // Strings order by byte value, so between "ROSSI.pfx" and "rossi.pfx" the first is taken.
  if (!matches.empty()) return folder + *std::min_element(matches.begin(), matches.end());
  // A new file takes the name as the list stores it.
  int i = profiles.IndexOf(pfname);
  // No file exists yet. When the lookup is typed "rossi" for the entry "Rossi", the new file is
  // "Rossi.pfx". An empty list, as passed by delete and rename, falls back to the spelling given.
  if (i >= 0 && IsValidProfileName(profiles.Name(i))) return folder + AnsiToUtf8(profiles.Name(i)) + kProfileExt;
  return exact;
}

void TTSConfigStore::LoadProfiles(TProfileList& profiles) const {
  // Cleared first, so when ReadDataFile gives nothing the list ends up empty rather than keeping
  // the old entries.
  profiles.Clear();
  const std::optional<std::string> bytes = cfgio::ReadDataFile(ProfilesFilePath());
  if (!bytes) return;
  for (const std::string& line : SplitTextLines(TextFileToAnsi(*bytes))) {
    size_t comma = line.find(',');
    // Only the first comma splits the line, so a name may itself contain commas.
    if (comma == std::string::npos) continue;
    int32_t code = ParseCode(std::string_view(line).substr(0, comma)).value_or(0);
    // Only the low 16 bits are kept: 65537 loads as 1 and -1 loads as 65535.
    profiles.Add(line.substr(comma + 1), static_cast<int32_t>(static_cast<uint16_t>(code)));
  }
}

void TTSConfigStore::SaveProfiles(const TProfileList& profiles) const {
  std::string text;
  for (const auto& p : profiles) {
    // A line break inside a name would split its line.
    if (p.name.find_first_of("\r\n") != std::string::npos) RefuseName(p.name);
    text += std::to_string(p.shortcut) + "," + p.name + "\n";
  }
  // Nothing is written until every name has passed the check, so a refused name leaves the file as
  // it was.
  cfgio::MakeFolder(fDataPath);
  cfgio::WriteFileAtomic(ProfilesFilePath(), cfgio::TextToFile(text));
}

void TTSConfigStore::LoadProfilo(const TProfileList& profiles, const std::string& pfname,
                                 std::vector<std::string>& data, std::string& stringtokeyb,
                                 std::vector<std::string>* unkept) const {
  // With an invalid name or no file, `data` and `*unkept` keep what the caller passed, and
  // stringtokeyb is still rebuilt from `data`.
  if (IsValidProfileName(pfname)) {
    if (auto bytes = cfgio::ReadDataFile(ProfileFilePath(profiles, pfname))) {
      std::vector<std::string> lost;
      data = SplitTextLines(TextFileToAnsi(*bytes, lost));
      if (unkept) *unkept = std::move(lost);
    }
  }
  stringtokeyb = JoinTemplateLines(data);
}

void TTSConfigStore::SaveProfileData(const TProfileList& profiles, const std::string& pfname,
                                     const std::vector<std::string>& data) const {
  // Unlike loading, saving under an invalid name throws.
  if (!IsValidProfileName(pfname)) RefuseName(pfname);
  const std::string path = ProfileFilePath(profiles, pfname);
  const std::string text = JoinTextLines(data);
  // A template saved as it was read keeps the characters only its file holds.
  if (OnlyLosesCharacters(path, text)) return;
  cfgio::MakeFolder(fs::path(path).parent_path().string());
  cfgio::WriteFileAtomic(path, cfgio::TextToFile(text));
}

void TTSConfigStore::DeleteProfileData(const std::string& pfname) const {
  // An invalid name can own no file, so there is nothing to delete.
  if (!IsValidProfileName(pfname)) return;
  std::remove(ProfileFilePath(TProfileList(), pfname).c_str());
}

void TTSConfigStore::RenameProfileData(const std::string& oldname, const std::string& newname) const {
  // The new name is checked first and throws. An invalid old name can own no file, so the rename
  // is then skipped silently.
  if (!IsValidProfileName(newname)) RefuseName(newname);
  if (!IsValidProfileName(oldname)) return;
  const std::string from = ProfileFilePath(TProfileList(), oldname);
  // The target is built directly rather than through ProfileFilePath, so the file takes exactly
  // the new spelling.
  const std::string to = ProfilesFolder() + AnsiToUtf8(newname) + kProfileExt;
  // A change of letter case alone gives a different path, so renaming "rossi" to "Rossi" does
  // rename the file.
  if (from == to || !cfgio::Exists(from)) return;
  std::rename(from.c_str(), to.c_str());  // a failure is ignored, as for a missing file
}

void TTSConfigStore::SaveProfile(TProfileList& profiles, const std::string& pfname, int32_t ashortcut,
                                 const std::vector<std::string>& data) const {
  // The template is saved before the list, so a refused name throws before the list changes.
  SaveProfileData(profiles, pfname, data);
  // -1 keeps the current shortcut, and a new profile then gets 0 (none).
  const bool keep = ashortcut == -1;
  // The match ignores case, so saving "ROSSI" over the entry "Rossi" updates that entry and keeps
  // its stored spelling.
  int i = profiles.IndexOf(pfname);
  if (i < 0) profiles.Add(pfname, keep ? 0 : ashortcut);
  else if (!keep) profiles.SetShortcut(i, ashortcut);
  SaveProfiles(profiles);
}
