// The installed tree: the command on the PATH leads to the program, the program finds its tables
// and its help page where it looks for them, and the desktop finds the menu entry and the icons.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "TempDir.h"
#include "TempHome.h"
#include "UMainKorvane.h"
#include "dialogs/WebLinks.h"

namespace fs = std::filesystem;

namespace {

// Width and height from a PNG file's header; 0 when it is not a PNG.
std::pair<uint32_t, uint32_t> PngSize(const fs::path& file) {
  const std::string b = ReadFileBytes(file);
  if (b.size() < 24 || b.compare(1, 3, "PNG") != 0) return {0, 0};
  auto be32 = [&b](size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
  };
  return {be32(16), be32(20)};
}

class InstallLayout : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new TempDir;
    const std::string cmd = std::string("'") + KORVANE_CMAKE_COMMAND + "' --install '" + KORVANE_BINARY_DIR +
                            "' --prefix '" + prefix_->path().string() + "' >/dev/null";
    installed_ = std::system(cmd.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed"; }
  static fs::path Prefix() { return prefix_->path(); }

  static inline TempDir* prefix_ = nullptr;
  static inline bool installed_ = false;
};

TEST_F(InstallLayout, CommandLeadsToTheProgramThatFindsItsTablesAndHelpPage) {
  const fs::path command = Prefix() / "bin/korvane3";
  ASSERT_TRUE(fs::is_symlink(command));
  const fs::path exe = fs::canonical(command);
  EXPECT_EQ(exe, fs::canonical(Prefix() / "lib/korvane3/korvane3"));
  EXPECT_EQ(access(exe.c_str(), X_OK), 0);

  // The program works its folders out from its own folder, as /proc/self/exe names it.
  const TAppPaths paths = ComputeAppPaths(exe.parent_path().string());
  EXPECT_TRUE(fs::is_regular_file(paths.respath + "comuni.csv"));
  EXPECT_TRUE(fs::is_regular_file(paths.respath + "stati_iso.csv"));
  const std::string page = ReadFileBytes(paths.helppath + kHelpPageName);
  EXPECT_NE(page.find("<html lang=\"it\">"), std::string::npos);
  EXPECT_EQ(page, ReadFileBytes(fs::path(KORVANE_SOURCE_DIR) / "app/help" / kHelpPageName));
}

TEST_F(InstallLayout, MenuEntryAndIconsInTheHicolorTheme) {
  const std::string entry = ReadFileBytes(Prefix() / "share/applications/korvane3.desktop");
  for (const char* line : {"[Desktop Entry]\n", "\nType=Application\n", "\nExec=korvane3\n", "\nIcon=korvane3\n",
                           "\nTerminal=false\n", "\nCategories="})
    EXPECT_NE(entry.find(line), std::string::npos) << line;

  const fs::path theme = Prefix() / "share/icons/hicolor";
  for (uint32_t size : {16u, 32u, 48u, 64u, 128u, 256u}) {
    const std::string dir = std::to_string(size) + "x" + std::to_string(size);
    EXPECT_EQ(PngSize(theme / dir / "apps/korvane3.png"), std::make_pair(size, size)) << dir;
  }
  EXPECT_NE(ReadFileBytes(theme / "scalable/apps/korvane3.svg").find("<svg"), std::string::npos);
}

}  // namespace
