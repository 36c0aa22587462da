// "tesserasanitaria.cf1", the four template files and the edit-lock password.
#include <sodium.h>
#include <cerrno>
#include <climits>
#include <optional>
#include <stdexcept>

#include "config/ConfigStore.h"
#include "config/FileIO.h"
#include "core/Ansi.h"

namespace {

const char kCfgFileName[] = "tesserasanitaria.cf1";

std::optional<int32_t> ParseInt32(std::string_view s) {
  auto v = cfgio::ParseInteger(s, INT32_MIN, INT32_MAX);
  if (!v) return std::nullopt;
  return static_cast<int32_t>(*v);
}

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

const char* Flag(bool b) { return b ? "1" : "0"; }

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
  cfg.autostart = false;
  cfg.defaultprofile.clear();
  cfg.usesmartcard = true;
  cfg.selectedreader.clear();
  cfg.selectedcom.clear();
  cfg.usebru = false;
  cfg.sendemutas = true;
  cfg.pausechar = false;
  cfg.pausesec = 15;
  cfg.klowercase = true;
  cfg.sendtcp = false;
  cfg.tcpip = "127.0.0.1";
  cfg.tcpport = 0;
  cfg.savefile = false;
  cfg.appendtofile = false;
  cfg.filefolder.clear();
  cfg.filename.clear();
  cfg.httpServer = false;
  cfg.httpport = 80;
  cfg.modifichedisab = false;
  cfg.disabonclose = false;
  cfg.requirepwd = false;
  cfg.pwdmodifiche.clear();
  cfg.soundlettura = false;
  cfg.sendudp = false;
  cfg.udpip = "127.0.0.1";
  cfg.udpport = 0;
  cfg.hideicon = false;
  cfg.usetimerinterread = false;
  cfg.timeinterread = 300;
  cfg.ricalcolacheckid = true;
  cfg.advchiplog = false;
  // memoto* and selectedreaderNFC keep their values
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

std::string JoinTemplateLines(const std::vector<std::string>& m) {
  std::string out;
  for (const auto& l : m) out += l;
  return out;
}

bool ReadCfgFile(TTSCfg& cfg, const std::string& path) {
  if (!cfgio::Exists(path)) return false;
  const std::vector<std::string> lines = SplitTextLines(TextFileToAnsi(cfgio::ReadWholeFile(path)));
  // Line n (from 1) as read, or `fallback` when the file ends before it.
  auto line = [&](size_t n, const char* fallback = "") -> std::string {
    return n <= lines.size() ? lines[n - 1] : std::string(fallback);
  };
  auto flag = [&](size_t n, const char* fallback = "") { return line(n, fallback) == "1"; };
  auto number = [&](size_t n, int32_t fallback) { return ParseInt32(line(n)).value_or(fallback); };

  cfg.defaultprofile = line(1);
  cfg.usesmartcard = flag(2, "1");
  cfg.pausechar = flag(3);
  cfg.pausesec = number(4, 15);
  cfg.usebru = flag(5);
  cfg.sendemutas = flag(6, "1");
  cfg.klowercase = flag(7);
  cfg.sendtcp = flag(8);
  cfg.tcpip = line(9, "127.0.0.1");
  cfg.tcpport = static_cast<uint16_t>(number(10, 0));
  cfg.savefile = flag(11);
  cfg.appendtofile = flag(12);
  cfg.filefolder = line(13);
  cfg.filename = line(14);
  cfg.httpServer = flag(15);
  cfg.httpport = static_cast<uint16_t>(number(16, 80));
  cfg.selectedreader = line(17);
  cfg.selectedcom = line(18);
  cfg.modifichedisab = flag(19);
  cfg.disabonclose = flag(20);
  cfg.requirepwd = flag(21);
  cfg.pwdmodifiche = line(22);
  cfg.soundlettura = flag(23);
  cfg.sendudp = flag(24);
  cfg.udpip = line(25, "127.0.0.1");
  cfg.udpport = static_cast<uint16_t>(number(26, 0));
  cfg.hideicon = number(27, 0) != 0;
  cfg.usetimerinterread = number(28, 0) != 0;
  // Written unsigned, so the whole unsigned range reads back.
  if (auto v = cfgio::ParseInteger(line(29), INT32_MIN, UINT32_MAX)) cfg.timeinterread = static_cast<uint32_t>(*v);
  cfg.ricalcolacheckid = true;  // line 30 is passed over
  if (auto v = ParseInt32(line(31))) cfg.advchiplog = *v != 0;
  cfg.selectedreaderNFC = AnsiTrim(line(32));
  return true;
}

void WriteCfgFile(TTSCfg& cfg, const std::string& path) {
  if (!cfg.pwdmodifiche.empty() && !IsEditPasswordHash(cfg.pwdmodifiche))
    cfg.pwdmodifiche = HashEditPassword(cfg.pwdmodifiche);
  const std::string values[32] = {
      OneLine(cfg.defaultprofile),
      Flag(cfg.usesmartcard),
      Flag(cfg.pausechar),
      std::to_string(cfg.pausesec),
      Flag(cfg.usebru),
      Flag(cfg.sendemutas),
      Flag(cfg.klowercase),
      Flag(cfg.sendtcp),
      OneLine(cfg.tcpip),
      std::to_string(cfg.tcpport),
      Flag(cfg.savefile),
      Flag(cfg.appendtofile),
      OneLine(cfg.filefolder),
      OneLine(cfg.filename),
      Flag(cfg.httpServer),
      std::to_string(cfg.httpport),
      OneLine(cfg.selectedreader),
      OneLine(cfg.selectedcom),
      Flag(cfg.modifichedisab),
      Flag(cfg.disabonclose),
      Flag(cfg.requirepwd),
      OneLine(cfg.pwdmodifiche),
      Flag(cfg.soundlettura),
      Flag(cfg.sendudp),
      OneLine(cfg.udpip),
      std::to_string(cfg.udpport),
      Flag(cfg.hideicon),
      Flag(cfg.usetimerinterread),
      std::to_string(cfg.timeinterread),
      "1",
      Flag(cfg.advchiplog),
      OneLine(cfg.selectedreaderNFC),
  };
  std::string text;
  for (const auto& v : values) {
    text += v;
    text += '\n';
  }
  cfgio::WriteFileAtomic(path, cfgio::TextToFile(text));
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

bool TTSConfigStore::LoadConfig(TTSCfg& Cfg, const std::function<void(int32_t)>& setKeyDelay) const {
  SetCfgDefaults(Cfg);
  bool found = ReadCfgFile(Cfg, CfgFilePath());
  if (setKeyDelay) setKeyDelay(Cfg.pausesec);
  for (const auto& t : kTemplates) {
    std::string& field = Cfg.*t.field;
    field.clear();
    const std::string path = fDataPath + t.name;
    if (cfgio::Exists(path)) field = JoinTextLines(SplitTextLines(TextFileToAnsi(cfgio::ReadWholeFile(path))));
  }
  return found;
}

void TTSConfigStore::SaveConfig(TTSCfg& Cfg) const {
  cfgio::MakeFolder(fDataPath);
  WriteCfgFile(Cfg, CfgFilePath());
  for (const auto& t : kTemplates)
    cfgio::WriteFileAtomic(fDataPath + t.name, cfgio::TextToFile(JoinTextLines(SplitTextLines(Cfg.*t.field))));
}
