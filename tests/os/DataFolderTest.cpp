#include <gtest/gtest.h>

#include "TempHome.h"
#include "os/TSOSInterface.h"

namespace fs = std::filesystem;

TEST(DataFolder, PublicFolderGetsDrovaCreatedOnce) {
  TempHome home;
  std::string expected = (home.path() / "Public" / "Drova").string() + "/";
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  TTS_LinuxInterface os;
  EXPECT_EQ(os.GetDataPath(), expected);
}

TEST(DataFolder, XdgPublicShareDirWins) {
  TempHome home;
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

TEST(DataFolder, MissingPublicFolderIsCreatedNeverTheExecutablesFolder) {
  TempHome home(false);
  std::string expected = (home.path() / "Public" / "Drova").string() + "/";
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), expected);
  EXPECT_TRUE(fs::is_directory(expected));
  EXPECT_NE(TTS_LinuxInterface::DataPath(), ExecutableDir());
}

TEST(DataFolder, PublicShareSetToTheHomeFolderMeansDisabled) {
  // `xdg-user-dirs-update --set PUBLICSHARE $HOME` writes "$HOME/"; all these forms name the
  // home folder itself, which xdg-user-dirs takes as "no such folder".
  for (bool withPublic : {true, false}) {
    TempHome home(withPublic);
    const std::string h = home.path().string();
    for (const std::string& value : {std::string("$HOME/"), std::string("$HOME"), h, h + "/", h + "/."}) {
      WriteFileBytes(home.path() / ".config" / "user-dirs.dirs", "XDG_PUBLICSHARE_DIR=\"" + value + "\"\n");
      EXPECT_EQ(TTS_LinuxInterface::DataPath(), h + "/Public/Drova/") << value;
      EXPECT_FALSE(fs::exists(home.path() / "Drova")) << value;
    }
  }
}

TEST(DataFolder, AbsolutePublicShareFolder) {
  TempHome home(false);
  fs::create_directories(home.path() / "Pubblica");
  WriteFileBytes(home.path() / ".config" / "user-dirs.dirs",
                 "XDG_PUBLICSHARE_DIR=\"" + (home.path() / "Pubblica").string() + "/\"\n");
  EXPECT_EQ(TTS_LinuxInterface::DataPath(), (home.path() / "Pubblica").string() + "/Drova/");
  EXPECT_FALSE(fs::exists(home.path() / "Public"));
}

TEST(OSInterface, HooksReplaceMessageBoxAndFocus) {
  TTS_LinuxInterface os;
  EXPECT_FALSE(os.AmIFocused());
  std::string shown;
  TTS_LinuxInterface::SetDesktopHooks([&](const std::string& m) { shown = m; }, [] { return true; });
  os.MyShowMessage("ciao");
  EXPECT_EQ(shown, "ciao");
  EXPECT_TRUE(os.AmIFocused());
  TTS_LinuxInterface::SetDesktopHooks(nullptr, nullptr);
}
