// The backup file: every file of the configuration packed into one, and put back.
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

#include "config/ConfigStore.h"
#include "config/FileIO.h"
#include "core/Ansi.h"
#include "core/Exceptions.h"

namespace fs = std::filesystem;

namespace {

const std::string_view kSignature = "*tsbkp*";
const std::string_view kNameMarker("\x02\x2A\x02\x2A", 4);
const std::string_view kDataMarker("\x03\x23\x03\x23", 4);

const char* const kFixedNames[] = {"tesserasanitaria.cf1", "tcp.dfx", "http.dfx", "file.dfx", "udp.dfx",
                                   "profiles.pcf"};
const std::string_view kProfileFolder = "Profili/";
const std::string_view kProfileExt = ".pfx";

// Whether `s` followed by the marker is read back as `s`: the reader stops at the first marker,
// so `s` may neither hold one nor end with its first half (03 23).
bool ReadsBack(std::string_view s) {
  std::string probe(s);
  probe.append(kDataMarker);
  return probe.find(kDataMarker) == s.size();
}

}  // namespace

bool IsBackupEntryName(std::string_view name) {
  for (const char* n : kFixedNames)
    if (name == n) return true;
  if (name.size() <= kProfileFolder.size() + kProfileExt.size()) return false;
  if (name.substr(0, kProfileFolder.size()) != kProfileFolder) return false;
  if (name.substr(name.size() - kProfileExt.size()) != kProfileExt) return false;
  return IsValidProfileName(
      name.substr(kProfileFolder.size(), name.size() - kProfileFolder.size() - kProfileExt.size()));
}

std::vector<TBackupEntry> ParseBackup(std::string_view data, const std::string& aFileName) {
  if (data.size() < kSignature.size() || !AnsiSameText(data.substr(0, kSignature.size()), kSignature))
    throw EDontLogException(aFileName + Utf8ToAnsi(" Non è un file di backup valido"));
  size_t pos = data.find(kNameMarker, kSignature.size());
  if (pos == std::string_view::npos) throw EDontLogException(aFileName + " Non contiene dati");
  std::vector<TBackupEntry> entries;
  for (;;) {
    pos += kNameMarker.size();
    size_t nameEnd = data.find(kDataMarker, pos);
    if (nameEnd == std::string_view::npos) throw EDontLogException("Contenuto backup incompleto");
    size_t contentStart = nameEnd + kDataMarker.size();
    size_t contentEnd = data.find(kDataMarker, contentStart);
    if (contentEnd == std::string_view::npos) throw EDontLogException("Contenuto backup incompleto");
    TBackupEntry e{std::string(data.substr(pos, nameEnd - pos)),
                   std::string(data.substr(contentStart, contentEnd - contentStart))};
    // Only the files a backup holds, inside the data folder.
    if (!IsBackupEntryName(e.name)) throw EDontLogException("Contenuto backup errato");
    entries.push_back(std::move(e));
    pos = contentEnd + kDataMarker.size();
    if (pos == data.size()) break;
    if (data.size() - pos < kNameMarker.size() || data.substr(pos, kNameMarker.size()) != kNameMarker)
      throw EDontLogException("Contenuto backup errato");
  }
  return entries;
}

std::string ComposeBackup(const std::vector<TBackupEntry>& entries) {
  std::string out(kSignature);
  for (const auto& e : entries) {
    if (!IsBackupEntryName(e.name) || !ReadsBack(e.name))
      throw EDontLogException("Nome di file non ammesso nel backup: \"" + e.name + "\"");
    if (!ReadsBack(e.content))
      throw EDontLogException(Utf8ToAnsi("Il file ") + e.name +
                              Utf8ToAnsi(" contiene la sequenza di byte 03 23 03 23, che il backup non può conservare: "
                                         "backup non eseguito"));
    out.append(kNameMarker);
    out += e.name;
    out.append(kDataMarker);
    out += e.content;
    out.append(kDataMarker);
  }
  return out;
}

void TTSConfigStore::BackupConfig(const TProfileList& profiles, const std::string& aFilename) const {
  std::vector<TBackupEntry> entries;
  std::set<std::string> taken;
  auto add = [&](const std::string& name, const std::string& path) {
    if (!cfgio::Exists(path) || !taken.insert(name).second) return;
    entries.push_back({name, cfgio::ReadWholeFile(path)});
  };
  for (const char* n : kFixedNames) add(n, fDataPath + n);
  for (const auto& p : profiles) {
    if (!IsValidProfileName(p.name)) continue;  // no file can have that name
    const std::string path = ProfileFilePath(profiles, p.name);
    const std::string disk = fs::path(path).filename().string();
    add(std::string(kProfileFolder) + (IsValidUtf8(disk) ? Utf8ToAnsi(disk) : disk), path);
  }
  // Everything is checked before the backup file is touched.
  cfgio::WriteFileAtomic(aFilename, ComposeBackup(entries));
}

void TTSConfigStore::RestoreConfig(const std::string& aFileName,
                                   const std::function<void(const std::string&)>& showMessage) const {
  const std::vector<TBackupEntry> entries = ParseBackup(cfgio::ReadWholeFile(aFileName), Utf8ToAnsi(aFileName));

  // Every entry goes to a temp file beside its target first; on any failure they all go away and
  // nothing has been replaced.
  struct Staged {
    std::string name, tmp, target;
  };
  std::vector<Staged> staged;
  try {
    for (const auto& e : entries) {
      const std::string target = fDataPath + AnsiToUtf8(e.name);
      const std::string folder = fs::path(target).parent_path().string();
      cfgio::MakeFolder(folder);  // "Profili" may be missing
      staged.push_back({e.name, cfgio::WriteTempBeside(target, e.content), target});
    }
  } catch (...) {
    for (const auto& s : staged) ::unlink(s.tmp.c_str());
    throw;
  }
  // Rename over the old file: it stays whole when its replacement can't be put in place.
  for (const auto& s : staged) {
    if (::rename(s.tmp.c_str(), s.target.c_str()) != 0) {
      ::unlink(s.tmp.c_str());
      if (showMessage) showMessage("Errore in sovrascrittura file " + s.name);
    }
  }
}
