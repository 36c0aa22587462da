/*
 * mkdtemp builds a unique folder under the system temporary directory from the XXXXXX pattern. The
 * destructor deletes it recursively and ignores errors, and copying is deleted so only one object
 * removes it.
 */
#pragma once
// A temporary folder removed with everything in it.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "korvane-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    fPath = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(fPath, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return fPath; }

 private:
  std::filesystem::path fPath;
};
