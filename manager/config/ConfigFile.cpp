// "tesserasanitaria.cf1", the four template files and the edit-lock password.
#include <sodium.h>
#include <sys/stat.h>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>
#include <utility>
#include <variant>

#include "config/CfgTable.h"
#include "config/ConfigStore.h"
#include "config/FileIO.h"
#include "core/Ansi.h"
#include "log/UTSLog.h"
#include "os/PosixFile.h"

namespace {

const char kCfgFileName[] = "tesserasanitaria.cf1";

// A text value on its own line: a CR becomes a blank and a LF is dropped, as in the event log.
std::string OneLine(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\r') out += ' ';
    else if (c != '\n') out += c;
  }
  return out;
}

// The integer of a number line; the row's default when the line is not an integer.
int64_t Integer(const TCfgRow& r, std::string_view text, int64_t lo, int64_t hi) {
  if (auto v = cfgio::ParseInteger(text, lo, hi)) return *v;
  return cfgio::ParseInteger(r.defaultText ? r.defaultText : "", lo, hi).value_or(0);
}

// A line's text into its field, one reader per field type; the kind tells the variants apart.
void Read(bool& f, const TCfgRow& r, std::string_view text) {
  if (r.kind == TCfgKind::AlwaysTrue) f = true;
  else if (r.kind == TCfgKind::IntFlag) f = Integer(r, text, INT32_MIN, INT32_MAX) != 0;
  else f = text == "1";
}
void Read(int32_t& f, const TCfgRow& r, std::string_view text) {
  f = static_cast<int32_t>(Integer(r, text, INT32_MIN, INT32_MAX));
}
void Read(uint16_t& f, const TCfgRow& r, std::string_view text) {  // the low 16 bits
  f = static_cast<uint16_t>(Integer(r, text, INT32_MIN, INT32_MAX));
}
void Read(uint32_t& f, const TCfgRow& r, std::string_view text) {  // written unsigned: the whole range reads back
  f = static_cast<uint32_t>(Integer(r, text, INT32_MIN, UINT32_MAX));
}
void Read(std::string& f, const TCfgRow& r, std::string_view text) {
  f = r.kind == TCfgKind::TrimmedText ? AnsiTrim(text) : std::string(text);
}

// A field as its line of the file.
std::string Write(bool f, const TCfgRow& r) { return f || r.kind == TCfgKind::AlwaysTrue ? "1" : "0"; }
std::string Write(const std::string& f, const TCfgRow&) { return OneLine(f); }
template <class N>
std::string Write(N f, const TCfgRow&) {
  return std::to_string(f);
}

void SetFromText(TTSCfg& cfg, const TCfgRow& r, std::string_view text) {
  std::visit([&](auto member) { Read(cfg.*member, r, text); }, r.field);
}

std::string LineText(const TTSCfg& cfg, const TCfgRow& r) {
  return std::visit([&](auto member) { return Write(cfg.*member, r); }, r.field);
}

// The configuration file's text (8-bit) into `cfg`, line by line as the table says.
void ParseCfgText(TTSCfg& cfg, std::string_view text) {
  const std::vector<std::string> lines = SplitTextLines(text);
  for (const TCfgRow& r : CfgTable()) {
    if (r.line == 0) continue;
    if (static_cast<size_t>(r.line) <= lines.size()) SetFromText(cfg, r, lines[r.line - 1]);
    else SetFromText(cfg, r, r.missingText ? r.missingText : r.defaultText);
  }
}

// Where line `n` (from 1) of a file lies in its bytes, line ends as SplitTextLines reads them:
// its first byte and the byte after its last; npos when the file has fewer lines.
std::pair<size_t, size_t> LineSpan(std::string_view bytes, int n) {
  size_t start = 0;
  for (int line = 1; start < bytes.size(); ++line) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    if (line == n) return {start, end};
    start = end + 1;
    if (bytes[end] == '\r' && start < bytes.size() && bytes[start] == '\n') ++start;
  }
  return {std::string_view::npos, std::string_view::npos};
}

// A password line in the clear, from an older configuration: hashed at once, and the file
// replaced with only that line changed, so that the clear text neither stays on disk nor goes
// into a backup. A failure is logged; the password then works as it is until the next save.
void HashPlainPassword(TTSCfg& cfg, const std::string& path, const std::string& bytes) {
  try {
    const std::string hash = HashEditPassword(cfg.pwdmodifiche);
    cfg.pwdmodifiche = hash;
    const auto [start, end] = LineSpan(bytes, CfgLineOf(&TTSCfg::pwdmodifiche));
    if (start == std::string::npos) return;
    cfgio::WriteFileAtomic(path, bytes.substr(0, start) + hash + bytes.substr(end));
  } catch (const std::exception& e) {
    LogMessage(std::string("Password del file di configurazione non cifrata: ") + e.what());
  }
}

void EnsureSodium() {
  if (sodium_init() < 0) throw std::runtime_error("libsodium non disponibile");
}

struct TemplateFile {
  const char* name;
  std::string TTSCfg::*field;
};
// The order in which they are loaded and saved.
const TemplateFile kTemplates[] = {
    {"tcp.dfx", &TTSCfg::memototcp},
    {"udp.dfx", &TTSCfg::memotoudp},
    {"file.dfx", &TTSCfg::memotofile},
    {"http.dfx", &TTSCfg::memotohttp},
};

}  // namespace

void SetCfgDefaults(TTSCfg& cfg) {
  for (const TCfgRow& r : CfgTable())
    if (r.defaultText) SetFromText(cfg, r, r.defaultText);
}

std::vector<std::string> SplitTextLines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0, i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text.substr(start, i - start));
      ++i;
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::string JoinTextLines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += '\n';
  }
  return out;
}

bool OnlyLosesCharacters(const std::string& path, std::string_view ansi) {
  // Read quietly: a file that can't be read is simply written.
  std::string bytes;
  TReadResult result;
  if (::ReadRegularFile(path, cfgio::kMaxDataFileBytes, bytes, result) != 0 || result != TReadResult::Ok) return false;
  std::vector<std::string> lost;
  const std::string read = JoinTextLines(SplitTextLines(TextFileToAnsi(bytes, lost)));
  return !lost.empty() && read == ansi;
}

std::string JoinTemplateLines(const std::vector<std::string>& m) {
  std::string out;
  for (const auto& l : m) out += l;
  return out;
}

bool ReadCfgFile(TTSCfg& cfg, const std::string& path) {
  const std::optional<std::string> bytes = cfgio::ReadDataFile(path);
  if (!bytes) return false;
  ParseCfgText(cfg, TextFileToAnsi(*bytes));
  return true;
}

std::vector<std::string> CfgFileLines(const TTSCfg& cfg) {
  std::vector<std::string> lines;
  for (const TCfgRow& r : CfgTable())
    if (r.line != 0) lines.push_back(LineText(cfg, r));
  return lines;
}

void WriteCfgFile(TTSCfg& cfg, const std::string& path) {
  if (!cfg.pwdmodifiche.empty() && !IsEditPasswordHash(cfg.pwdmodifiche))
    cfg.pwdmodifiche = HashEditPassword(cfg.pwdmodifiche);
  cfgio::WriteFileAtomic(path, cfgio::TextToFile(JoinTextLines(CfgFileLines(cfg))));
}

bool IsEditPasswordHash(std::string_view stored) {
  return stored.substr(0, sizeof(crypto_pwhash_STRPREFIX) - 1) == crypto_pwhash_STRPREFIX;
}

std::string HashEditPassword(const std::string& plain) {
  EnsureSodium();
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, plain.data(), plain.size(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                        crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    throw std::runtime_error("Impossibile calcolare l'hash della password (memoria insufficiente)");
  return out;
}

bool CheckEditPassword(const TTSCfg& cfg, const std::string& typed) {
  if (!IsEditPasswordHash(cfg.pwdmodifiche)) return typed == cfg.pwdmodifiche;
  EnsureSodium();
  return crypto_pwhash_str_verify(cfg.pwdmodifiche.c_str(), typed.data(), typed.size()) == 0;
}

// --- the store: configuration and templates ---

TTSConfigStore::TTSConfigStore(std::string dataPath) : fDataPath(std::move(dataPath)) {
  if (!fDataPath.empty() && fDataPath.back() != '/') fDataPath += '/';
}

std::string TTSConfigStore::CfgFilePath() const { return fDataPath + kCfgFileName; }

bool TTSConfigStore::HasSavedConfig() const {
  struct stat st;
  return ::stat(CfgFilePath().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool TTSConfigStore::LoadConfig(TTSCfg& Cfg, const std::function<void(int32_t)>& setKeyDelay) const {
  SetCfgDefaults(Cfg);
  const std::string path = CfgFilePath();
  const std::optional<std::string> bytes = cfgio::ReadDataFile(path);
  const bool found = bytes.has_value();
  if (found) {
    ParseCfgText(Cfg, TextFileToAnsi(*bytes));
    if (!Cfg.pwdmodifiche.empty() && !IsEditPasswordHash(Cfg.pwdmodifiche)) HashPlainPassword(Cfg, path, *bytes);
  }
  if (setKeyDelay) setKeyDelay(Cfg.pausesec);
  for (const auto& t : kTemplates) {
    std::string& field = Cfg.*t.field;
    field.clear();
    if (auto bytes = cfgio::ReadDataFile(fDataPath + t.name)) {
      std::vector<std::string> lost;
      field = JoinTextLines(SplitTextLines(TextFileToAnsi(*bytes, lost)));
      // Written by hand or restored: the channel sends '?' for these, so the log says so.
      if (!lost.empty())
        LogMessage(
            std::string("Il file ") + t.name +
            " contiene caratteri che il programma non gestisce, mostrati e inviati come \"?\": " + CodePointList(lost));
    }
  }
  return found;
}

void TTSConfigStore::SaveConfig(TTSCfg& Cfg) const {
  cfgio::MakeFolder(fDataPath);
  WriteCfgFile(Cfg, CfgFilePath());
  for (const auto& t : kTemplates) {
    const std::string text = JoinTextLines(SplitTextLines(Cfg.*t.field));
    // A template left as it was read keeps the characters only its file holds.
    if (OnlyLosesCharacters(fDataPath + t.name, text)) continue;
    cfgio::WriteFileAtomic(fDataPath + t.name, cfgio::TextToFile(text));
  }
}
