// The backup reader: any bytes either give entries whose names stay inside the data folder, or
// a clear refusal; entries it accepts are written back and read again unchanged. (Run with
// -max_len above 8 MiB to reach the size limit too.)
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "config/ConfigStore.h"
#include "core/Exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::vector<TBackupEntry> entries;
  try {
    entries = ParseBackup(bytes, "fuzz.bkx");
  } catch (const EDontLogException&) {
    return 0;
  }
  if (size > kMaxBackupBytes) abort();  // larger backups are refused whole
  for (const auto& e : entries) {
    if (!IsBackupEntryName(e.name)) abort();
    // Checked again here without the reader's own test: one plain name, or one below "Profili/".
    std::string_view rest = e.name;
    if (rest.rfind("Profili/", 0) == 0) rest.remove_prefix(8);
    if (rest.empty() || rest.find('/') != std::string_view::npos || rest.find('\0') != std::string_view::npos) abort();
  }
  // Whatever was read can be written again and reads back the same.
  const auto again = ParseBackup(ComposeBackup(entries), "fuzz.bkx");
  if (again.size() != entries.size()) abort();
  for (size_t i = 0; i < entries.size(); ++i)
    if (again[i].name != entries[i].name || again[i].content != entries[i].content) abort();
  return 0;
}
