/*
 * Checks where TTS_LinuxInterface puts its data folder, and that its desktop hooks replace the
 * message box and the focus query. The folder tests run inside a TempHome and compare DataPath
 * against paths under home.path(). They cover the Public/Drova default, a folder named by
 * XDG_PUBLICSHARE_DIR in .config/user-dirs.dirs when that folder exists, and the executable's
 * folder when HOME is unset. Every expected path ends with a slash.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "TempHome.h"
#include "os/TSOSInterface.h"

namespace fs = std::filesystem;

TEST(DataFolder, PublicFolderGetsDrovaCreatedOnce) {
  TempHome home;
  std::string expected = (home.path() / "Public" / "Drova").string() + "/";
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), expected);
  // Asking for the path also creates the folder on disk.
  EXPECT_TRUE(fs::is_directory(expected));
  TTS_LinuxInterface os;
  // The instance getter must agree with the static DataPath.
  EXPECT_EQ(os.GetDataPath(), expected);
}

TEST(DataFolder, XdgPublicShareDirWins) {
  TempHome home;
  // The XDG folder has to exist; test 28 shows that a named but absent folder falls back to
  // Public.
  fs::create_directories(home.path() / "Condivisi");
  WriteFileBytes(home.path() / ".config" / "user-dirs.dirs",
                 "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_PUBLICSHARE_DIR=\"$HOME/Condivisi\"\n");
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), (home.path() / "Condivisi" / "Drova").string() + "/");
}

TEST(DataFolder, MissingXdgFolderFallsBackToPublic) {
  TempHome home;
  WriteFileBytes(home.path() / ".config" / "user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"$HOME/Nowhere\"\n");
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), (home.path() / "Public" / "Drova").string() + "/");
}

// A home without a public folder (no desktop has made one yet) gets ~/Public/Drova; only without a
// home is the executable's folder used.
TEST(DataFolder, MissingPublicFolderIsMadeAndNoHomeMeansTheExecutablesFolder) {
  TempHome home(false);
  const std::string expected = (home.path() / "Public" / "Drova").string() + "/";
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));

  const std::string saved = std::getenv("HOME");
  unsetenv("HOME");
  const std::string withoutHome = TTS_LinuxInterface::DataPath();
  // HOME is restored before asserting so that later tests still see the temporary home.
  setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(withoutHome, ExecutableDir());
}

TEST(OSInterface, HooksReplaceMessageBoxAndFocus) {
  TTS_LinuxInterface os;
  // With no hooks installed, focus reads as false.
  EXPECT_FALSE(os.AmIFocused());
  std::string shown;
  TTS_LinuxInterface::SetDesktopHooks([&](const std::string& m) { shown = m; }, [] { return true; });
  os.MyShowMessage("ciao");
  EXPECT_EQ(shown, "ciao");
  EXPECT_TRUE(os.AmIFocused());
  // The hooks are static, so they are cleared here to keep them from leaking into other tests.
  TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr);
}
