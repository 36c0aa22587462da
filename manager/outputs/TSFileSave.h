#pragma once
// One card's write to the output file, posted by the manager to the file output's TSenderChannel:
// the cards' writes thus run one at a time, in the order the cards were read. Failures become
// "FILE SAVE ERROR: " log lines.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "outputs/SenderChannel.h"

// Writes the text to the file `aFileName` below the output folder `aFolder` (both in the file
// system's encoding; the name may hold subfolders, separated by '/'). The output folder is the
// user's choice and is created with its missing parents; below it no symbolic link is followed:
// a link as a subfolder or as the temporary file refuses the write. At the target's name only a
// plain file (or nothing) is accepted, in both modes: a symbolic link, a FIFO, a folder, a device
// or a socket there refuses the write and is left as it is. Messages name the target.
// Replacing: written to a new file with a name nobody can predict in the target's folder (the
// target's stem, a random part, then ".dvx", or ".dv1" for a ".dvx" target), synced, renamed over
// the target, and the folder synced, so a reader never sees a half-written file and a power cut
// leaves the old file or the new one; on any failure that file is removed.
// Appending: added at the end of an existing target and synced. The file may be shared with other
// programs: a failed append (a full disk) takes its own bytes back out only while the file still
// ends where they end, and otherwise leaves the file alone and says so. A missing target is
// created as when replacing, unless another program creates it first: then the card goes at its
// end.
class TThreadTSFileSaveClient : public TSenderJob {
 public:
  TThreadTSFileSaveClient(std::string aFolder, std::string aFileName, std::string adatatowrite, bool aappend,
                          uint64_t AHandle);
  void Execute() override;
  const char* ErrorPrefix() const override { return "FILE SAVE ERROR: "; }

  // The temporary name for the file `name` (no folder) with `uniquePart` in it.
  static std::string TempFileName(const std::string& name, const std::string& uniquePart);

 private:
  void WriteData();
  std::string fFolder;
  std::string fFileName;
  [[maybe_unused]] uint64_t fWhandle;
  std::string fdataTowrite;
  bool fappend;
};

// The folders and the file that `name` (relative to the output folder) names, in order. Refused,
// with the reason in `error` (8-bit Italian text): an empty name, an absolute one, a NUL byte, a
// ".." anywhere, and a last part that is empty or "." (a name ending in '/').
bool SplitOutputFileName(const std::string& name, std::vector<std::string>& parts, std::string& error);

// For tests: run on the file output's thread at the moments another program could step in. Set
// them before posting the write, reset them (to empty ones) after the senders are idle.
struct TFileSaveTestHooks {
  std::function<void()> afterFailedAppend;  // an append failed; before the file is looked at again
  std::function<void()> beforeRename;       // the temporary file is written and synced; before it takes the name
};
void SetFileSaveHooksForTests(TFileSaveTestHooks hooks);

// For tests: the random part of the temporary names (nullptr restores the random one). Set it
// before posting the write, reset it after the senders are idle.
void SetTempNamePartForTests(std::function<std::string()> part);
