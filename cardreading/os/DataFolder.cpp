// Where the program keeps its files: the user's public-share folder + "Drova/".
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

#include "TSOSInterface.h"

namespace fs = std::filesystem;

namespace {

std::string HomeDir() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

// XDG_PUBLICSHARE_DIR from user-dirs.dirs, "$HOME/..." expanded; empty when not set there.
std::string XdgPublicShareDir() {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string dir = cfg && *cfg ? std::string(cfg) : HomeDir() + "/.config";
  std::ifstream in(dir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PUBLICSHARE_DIR=";
    size_t k = line.find_first_not_of(" \t");
    if (k == std::string::npos || line.compare(k, key.size(), key) != 0) continue;
    std::string v = line.substr(k + key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v.rfind("$HOME", 0) == 0) v = HomeDir() + v.substr(5);
    if (v.empty() || v[0] != '/') return {};
    // xdg-user-dirs sets a folder to $HOME itself to mean "disabled".
    if (fs::path(v).lexically_normal() == fs::path(HomeDir()).lexically_normal()) return {};
    return v;
  }
  return {};
}

bool IsDir(const std::string& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}

}  // namespace

std::string ExecutableDir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "./";
  std::string d = exe.parent_path().string();
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

// ~/Public is made when missing, as the user's public folder always exists on other desktops: the
// executable's folder, where an installed program lies, is not the user's to write.
std::string TTS_LinuxInterface::DataPath() {
  std::string base = XdgPublicShareDir();
  if (!IsDir(base)) base = HomeDir().empty() ? "" : HomeDir() + "/Public";
  std::string path;
  if (!base.empty()) {
    path = base;
    if (path.back() != '/') path += '/';
    path += "Drova/";
  } else {
    path = ExecutableDir();
  }
  std::error_code ec;
  fs::create_directories(path, ec);  // a folder that can't be made fails at the first file in it
  return path;
}
