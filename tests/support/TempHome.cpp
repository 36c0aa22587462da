/*
 * The constructor creates a unique folder and records whether HOME and XDG_CONFIG_HOME were set,
 * and their values. It then points both into the folder. The destructor restores each variable or
 * unsets it, then removes the folder. Two helpers read and write whole files in binary.
 */
#include "TempHome.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempHome::TempHome(bool withPublic) {
  std::string tmpl = (fs::temp_directory_path() / "korvane-home-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  root_ = tmpl;
  if (const char* h = std::getenv("HOME")) hadHome_ = true, oldHome_ = h;
  if (const char* x = std::getenv("XDG_CONFIG_HOME")) hadXdg_ = true, oldXdg_ = x;
  setenv("HOME", root_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root_ / ".config").c_str(), 1);
  if (withPublic) fs::create_directories(root_ / "Public");
}

TempHome::~TempHome() {
  if (hadHome_) setenv("HOME", oldHome_.c_str(), 1);
  else unsetenv("HOME");
  if (hadXdg_) setenv("XDG_CONFIG_HOME", oldXdg_.c_str(), 1);
  else unsetenv("XDG_CONFIG_HOME");
  std::error_code ec;
  // Giving the owner full rights back first lets remove_all succeed even when a test took them
  // away from the root folder itself.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

std::string ReadFileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const fs::path& p, const std::string& bytes) {
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
