/*
 * Helpers for the configuration tests. The fixture builds a temp home, takes the data path and
 * opens a store over that path. TreeSnapshot flattens a folder tree into a map that compares
 * whole, and FileMode and FolderNames read permission bits and sorted entry names.
 */
#include "ConfigTestUtil.h"

#include <sys/stat.h>
#include <algorithm>

#include "os/TSOSInterface.h"

namespace fs = std::filesystem;

// Members are built in declaration order (home, data, store), so home exists and data is set
// before store is constructed over it.
DataFolderFixture::DataFolderFixture() : data(TTS_LinuxInterface::DataPath()), store(data) {}

std::map<std::string, std::string> TreeSnapshot(const fs::path& root, bool withMode) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // With a mode the entry reads, for example, "384:file:..." for a 0600 file, because the mode
    // is printed in decimal.
    std::string desc = withMode ? std::to_string(FileMode(it->path())) + ":" : "";
    if (it->is_directory()) desc += "dir";
    else desc += "file:" + ReadFileBytes(it->path());
    out[rel] = desc;
  }
  return out;
}

unsigned FileMode(const fs::path& p) {
  struct stat st;
  // lstat reports a symlink's own mode rather than its target's; any failure gives 0.
  if (::lstat(p.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

std::vector<std::string> FolderNames(const fs::path& p) {
  std::vector<std::string> names;
  std::error_code ec;
  // An error ends the loop quietly, so a missing or unreadable folder yields an empty list.
  for (fs::directory_iterator it(p, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}
