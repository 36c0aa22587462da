// The backup file: every file of the configuration packed into one, and put back.
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <system_error>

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
const char kProfileFolderName[] = "Profili";
const std::string_view kProfileFolder = "Profili/";
const std::string_view kProfileExt = ".pfx";

// Whether `s` followed by the marker is read back as `s`: the reader stops at the first marker,
// so `s` may neither hold one nor end with its first half (03 23).
bool ReadsBack(std::string_view s) {
  std::string probe(s);
  probe.append(kDataMarker);
  return probe.find(kDataMarker) == s.size();
}

std::string NotABackup(const std::string& aFileName, const char* why = "") {
  return aFileName + Utf8ToAnsi(std::string(" Non è un file di backup valido") + why);
}
const char kTooLarge[] = ": supera 8 MB";
static_assert(kMaxBackupBytes == 8 * 1024 * 1024, "the message names the limit");

// Where an entry goes: its folder inside the data folder and its file name there.
struct TPlace {
  bool inProfiles;
  std::string file;  // file-system name (UTF-8)
};
TPlace PlaceOf(const std::string& name) {
  if (name.compare(0, kProfileFolder.size(), kProfileFolder) == 0)
    return {true, AnsiToUtf8(name.substr(kProfileFolder.size()))};
  return {false, AnsiToUtf8(name)};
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
  if (data.size() > kMaxBackupBytes) throw EDontLogException(NotABackup(aFileName, kTooLarge));
  if (data.size() < kSignature.size() || !AnsiSameText(data.substr(0, kSignature.size()), kSignature))
    throw EDontLogException(NotABackup(aFileName));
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
  // A backup that could not be restored is not written.
  if (out.size() > kMaxBackupBytes)
    throw EDontLogException("Backup non eseguito: le impostazioni e i profili superano 8 MB");
  return out;
}

void TTSConfigStore::BackupConfig(const TProfileList& profiles, const std::string& aFilename) const {
  std::vector<TBackupEntry> entries;
  std::set<std::string> taken;
  auto add = [&](const std::string& name, const std::string& path) {
    if (taken.count(name)) return;
    std::optional<std::string> bytes = cfgio::ReadDataFile(path);
    if (!bytes) return;
    taken.insert(name);
    entries.push_back({name, std::move(*bytes)});
  };
  for (const char* n : kFixedNames) add(n, fDataPath + n);
  // Templates and profiles alone are no backup of the settings: nothing is written.
  if (entries.empty() || entries.front().name != kFixedNames[0]) throw EDontLogException(kNoSavedSettings);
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
  const std::string shownName = Utf8ToAnsi(aFileName);
  std::string bytes;
  switch (cfgio::ReadRegularFile(aFileName, kMaxBackupBytes, bytes)) {
    case TReadResult::NotRegular:
      throw EDontLogException(NotABackup(shownName, ": non è un file regolare"));
    case TReadResult::TooLarge:
      throw EDontLogException(NotABackup(shownName, kTooLarge));
    case TReadResult::Ok:
    case TReadResult::Missing:  // thrown by the read
      break;
  }
  const std::vector<TBackupEntry> entries = ParseBackup(bytes, shownName);

  // The folders first, held open: every file is written and renamed inside them, and nothing is
  // written unless each entry has its place. "Profili" must be a folder of its own, not a link.
  cfgio::MakeFolder(fDataPath);
  const cfgio::TFolder data(fDataPath);
  std::optional<cfgio::TFolder> profilesFolder;
  for (const auto& e : entries) {
    if (profilesFolder || !PlaceOf(e.name).inProfiles) continue;
    try {
      profilesFolder.emplace(data, kProfileFolderName);
    } catch (const std::system_error& err) {
      if (err.code().value() != ELOOP && err.code().value() != ENOTDIR) throw;
      throw EDontLogException(
          Utf8ToAnsi("Ripristino non eseguito: nella cartella dei dati \"Profili\" è un "
                     "collegamento o non è una cartella"));
    }
  }

  // Every entry goes to a temp file beside its target first; on any failure they all go away and
  // nothing has been replaced.
  struct Staged {
    const cfgio::TFolder* folder;
    std::string name, tmp, file;
  };
  std::vector<Staged> staged;
  try {
    for (const auto& e : entries) {
      const TPlace place = PlaceOf(e.name);
      const cfgio::TFolder& folder = place.inProfiles ? *profilesFolder : data;
      staged.push_back(
          {&folder, e.name, cfgio::WriteTempIn(folder, folder.Path() + place.file, e.content), place.file});
    }
  } catch (...) {
    for (const auto& s : staged) ::unlinkat(s.folder->Fd(), s.tmp.c_str(), 0);
    throw;
  }
  // Rename over the old file (or a link in its place): it stays whole when its replacement can't
  // be put in place.
  for (const auto& s : staged)
    if (cfgio::ReplaceWithTemp(*s.folder, s.tmp, s.file) != 0 && showMessage)
      showMessage("Errore in sovrascrittura file " + s.name);
  data.Sync();
  if (profilesFolder) profilesFolder->Sync();
}
