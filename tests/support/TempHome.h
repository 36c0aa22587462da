#pragma once
// A throw-away home folder for one test: HOME and XDG_CONFIG_HOME point into it while it lives,
// and it holds a "Public" folder, so the data folder is <home>/Public/Drova/.
#include <filesystem>
#include <string>

class TempHome {
 public:
  explicit TempHome(bool withPublic = true);
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path dataFolder() const { return root_ / "Public" / "Drova"; }

 private:
  std::filesystem::path root_;
  std::string oldHome_, oldXdg_;
  bool hadHome_ = false, hadXdg_ = false;
};

// Whole file as bytes; empty when missing.
std::string ReadFileBytes(const std::filesystem::path& p);
void WriteFileBytes(const std::filesystem::path& p, const std::string& bytes);
