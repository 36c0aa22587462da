#pragma once
// The configuration, template, profile and backup files of the data folder, and the operations
// the manager offers over them. The manager owns `Cfg`, `profiles` and its one-line templates and
// passes them in; this object only knows the data folder.
//
// Texts in memory are 8-bit (Windows-1252). Paths given as arguments (the data folder, a backup
// file chosen by the user) are file-system paths (UTF-8). Every file is written with mode 0600
// and replaced atomically (temp file in the same folder, then rename). Errors of the file system
// throw std::system_error with an 8-bit Italian message; a bad backup or an unusable profile
// name throws EDontLogException.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "config/ProfileList.h"
#include "config/TSCfg.h"

// Defaults of every field, except the four templates and `selectedreaderNFC`, which stay.
void SetCfgDefaults(TTSCfg& cfg);
// Reads "tesserasanitaria.cf1" (32 lines; missing lines take their fallbacks). False, with `cfg`
// untouched, when the file does not exist.
bool ReadCfgFile(TTSCfg& cfg, const std::string& path);
// The record as the 32 lines of the file, without their line breaks (the password as it is).
std::vector<std::string> CfgFileLines(const TTSCfg& cfg);
// Writes the 32 lines. A plain-text edit password is replaced by its hash first (in `cfg` too);
// CR and LF inside a value are dropped (CR becomes a blank) so that each value keeps its line.
void WriteCfgFile(TTSCfg& cfg, const std::string& path);

// The template's lines joined with nothing between them (the one-line form the outputs expand).
std::string JoinTemplateLines(const std::vector<std::string>& m);
// A text split into lines at LF, CR or CR LF; a line break after the last line adds no line.
std::vector<std::string> SplitTextLines(std::string_view text);
// The lines joined by LF, with one after the last (empty for no lines).
std::string JoinTextLines(const std::vector<std::string>& lines);
// Whether the text file at `path` holds characters that 8-bit text lacks (written by hand, or
// restored) and reads, as 8-bit text, as `ansi` (JoinTextLines of its lines): writing `ansi` over
// it would change nothing but turn those characters into '?'. False when no regular file can be
// read there.
bool OnlyLosesCharacters(const std::string& path, std::string_view ansi);

// The edit-lock password. `pwdmodifiche` holds a salted Argon2id hash, or (read from an older
// file, or just typed into the settings) plain text, which the next save hashes.
bool IsEditPasswordHash(std::string_view stored);
std::string HashEditPassword(const std::string& plain);  // throws std::runtime_error on failure
// True when `typed` (already trimmed by the caller) is the password: checked against the hash,
// or compared exactly with a plain-text value (so an empty stored password accepts "").
bool CheckEditPassword(const TTSCfg& cfg, const std::string& typed);

class TTSConfigStore {
 public:
  // `dataPath`: the data folder (TTS_OSInterface::GetDataPath), ending with '/'.
  explicit TTSConfigStore(std::string dataPath);
  const std::string& DataPath() const { return fDataPath; }
  std::string CfgFilePath() const;  // data folder + "tesserasanitaria.cf1"
  // True when the configuration file is there as a regular file (a "Salva" has been made).
  bool HasSavedConfig() const;
  std::string ProfilesFilePath() const;  // data folder + "profiles.pcf"
  std::string ProfilesFolder() const;    // data folder + "Profili/", created when missing

  // --- configuration and templates ---
  // Defaults, the configuration file, then "tcp.dfx", "udp.dfx", "file.dfx", "http.dfx" (a
  // missing template file empties its template). True when the configuration file exists.
  // `setKeyDelay` is called with `Cfg.pausesec` once the configuration file has been read
  // (before the templates), as the keyboard pause must follow it. A password stored in the clear
  // (an older file) is hashed here and the file replaced with only that line changed. A template
  // file that holds characters 8-bit text lacks gives '?' for them, and one log line.
  bool LoadConfig(TTSCfg& Cfg, const std::function<void(int32_t)>& setKeyDelay = {}) const;
  // The configuration file, then the four template files. `Cfg.pwdmodifiche` may be replaced by
  // its hash. A template file that holds characters 8-bit text lacks and reads as its template
  // is left as it is (OnlyLosesCharacters).
  void SaveConfig(TTSCfg& Cfg) const;

  // --- profiles ---
  // Empties `profiles` and fills it from "profiles.pcf" (missing file: empty list).
  void LoadProfiles(TProfileList& profiles) const;
  void SaveProfiles(const TProfileList& profiles) const;
  // The profile's template file into `data` when it exists (else `data` keeps its lines); then
  // `stringtokeyb` := the lines of `data` joined. A file read sets `*unkept` to the characters it
  // holds that 8-bit text lacks (CharsNotInAnsi), which `data` has as '?'.
  void LoadProfilo(const TProfileList& profiles, const std::string& pfname, std::vector<std::string>& data,
                   std::string& stringtokeyb, std::vector<std::string>* unkept = nullptr) const;
  // Writes the lines of `data` as the profile's template file; a file that holds characters 8-bit
  // text lacks and reads as `data` is left as it is (OnlyLosesCharacters).
  void SaveProfileData(const TProfileList& profiles, const std::string& pfname,
                       const std::vector<std::string>& data) const;
  // Deletes the profile's template file; a missing file or a failure is ignored.
  void DeleteProfileData(const std::string& pfname) const;
  // Renames the profile's template file (a case-only rename works); a missing file is ignored.
  void RenameProfileData(const std::string& oldname, const std::string& newname) const;
  // SaveProfileData, then the entry: appended when `pfname` is not in the list (code 0 for -1),
  // its code set to `ashortcut` unless that is -1 (keep); then SaveProfiles.
  void SaveProfile(TProfileList& profiles, const std::string& pfname, int32_t ashortcut,
                   const std::vector<std::string>& data) const;
  // Full path of the profile's template file as it is found on disk: the name given, or the file
  // that matches it without regard to letter case (the list's names ignore case).
  std::string ProfileFilePath(const TProfileList& profiles, const std::string& pfname) const;

  // --- backup and restore ---
  // Packs the configuration, templates, profile list and every listed profile's template into
  // `aFilename`. Refuses (EDontLogException) a content the backup could not give back, and
  // without a saved configuration file writes nothing (kNoSavedSettings).
  void BackupConfig(const TProfileList& profiles, const std::string& aFilename) const;
  // Reads the backup (a regular file of at most kMaxBackupBytes, else " Non è un file di backup
  // valido"), checks it whole, then puts each saved file in place by rename, without following
  // any link inside the data folder (a "Profili" that is a link refuses the restore before
  // anything is written). A file that can't be put in place is reported through `showMessage`
  // ("Errore in sovrascrittura file " + name) and the restore goes on.
  void RestoreConfig(const std::string& aFileName, const std::function<void(const std::string&)>& showMessage) const;

 private:
  std::string fDataPath;
};

// The refusal of a backup with no saved configuration yet (8-bit).
inline constexpr char kNoSavedSettings[] =
    "Backup non eseguito: non ci sono ancora impostazioni salvate. Premere \"Salva\" e ripetere il backup.";

// The backup format: "*tsbkp*", then per file 02 2A 02 2A, name, 03 23 03 23, content,
// 03 23 03 23. Names are 8-bit paths relative to the data folder ("Profili/" + name + ".pfx").
struct TBackupEntry {
  std::string name;
  std::string content;
};
// The largest backup read or written: the configuration, the templates and the profiles are
// small texts, so anything larger is not a backup of ours.
inline constexpr size_t kMaxBackupBytes = 8 * 1024 * 1024;
// Whether `name` is one a backup may hold: the configuration file, a template file,
// "profiles.pcf" or "Profili/" + a valid profile name + ".pfx".
bool IsBackupEntryName(std::string_view name);
// Checks and splits a backup already in memory; `aFileName` (8-bit) goes into the messages.
// Throws EDontLogException: " Non è un file di backup valido" (also for more than
// kMaxBackupBytes), " Non contiene dati", "Contenuto backup incompleto", "Contenuto backup
// errato" (also for a name not allowed).
std::vector<TBackupEntry> ParseBackup(std::string_view data, const std::string& aFileName);
// The bytes of a backup; throws EDontLogException when a name or content would not read back.
std::string ComposeBackup(const std::vector<TBackupEntry>& entries);
