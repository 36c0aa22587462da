// Where the program keeps its files: the user's public-share folder + "Drova/".
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "TSOSInterface.h"

namespace fs = std::filesystem;

namespace {

// $HOME, else the home folder of the account.
std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home && *home == '/') return home;
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_dir && *found->pw_dir == '/')
    return found->pw_dir;
  return "";
}

// The path without "." and ".." parts and without a trailing '/', so that "$HOME/" and "$HOME"
// compare equal.
std::string Normal(const std::string& p) {
  std::string n = fs::path(p).lexically_normal().string();
  while (n.size() > 1 && n.back() == '/') n.pop_back();
  return n;
}

// XDG_PUBLICSHARE_DIR from user-dirs.dirs, "$HOME/..." expanded; empty when not set there, and
// when set to the home folder itself, which is how xdg-user-dirs says "disabled"
// (`xdg-user-dirs-update --set PUBLICSHARE $HOME` writes "$HOME/").
std::string XdgPublicShareDir(const std::string& home) {
  const char* cfg = std::getenv("XDG_CONFIG_HOME");
  std::string dir = cfg && *cfg == '/' ? std::string(cfg) : home + "/.config";
  std::ifstream in(dir + "/user-dirs.dirs");
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_PUBLICSHARE_DIR=";
    size_t k = line.find_first_not_of(" \t");
    if (k == std::string::npos || line.compare(k, key.size(), key) != 0) continue;
    std::string v = line.substr(k + key.size());
    while (!v.empty() && (v.back() == '\r' || v.back() == ' ' || v.back() == '\t')) v.pop_back();
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (v == "$HOME" || v.rfind("$HOME/", 0) == 0) v = home + v.substr(5);
    if (v.empty() || v[0] != '/') return {};
    if (Normal(v) == Normal(home)) return {};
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

// Always below the user's own home: never the executable's folder, which is not the user's once
// the program is installed.
std::string TTS_LinuxInterface::DataPath() {
  std::string home = HomeDir();
  std::string base = XdgPublicShareDir(home);
  if (!IsDir(base)) base = home + "/Public";
  std::string path = base;
  if (path.back() != '/') path += '/';
  path += "Drova/";
  std::error_code ec;
  fs::create_directories(path, ec);  // a folder that can't be made fails at the first file in it
  return path;
}
