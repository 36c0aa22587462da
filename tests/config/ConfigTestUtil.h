#pragma once
// Shared helpers of the configuration tests.
#include <filesystem>
#include <map>
#include <string>

#include "TempHome.h"
#include "config/ConfigStore.h"

// A temp home with its data folder and a store over it.
struct DataFolderFixture {
  TempHome home;
  std::string data;  // with trailing '/'
  TTSConfigStore store;
  DataFolderFixture();
  std::filesystem::path Path(const std::string& rel) const { return std::filesystem::path(data) / rel; }
};

// Every file and folder below `root`: relative path -> type, content and (optionally) mode.
std::map<std::string, std::string> TreeSnapshot(const std::filesystem::path& root, bool withMode = true);
// File mode bits (permissions only).
unsigned FileMode(const std::filesystem::path& p);
// Names of the entries in a folder, sorted.
std::vector<std::string> FolderNames(const std::filesystem::path& p);
