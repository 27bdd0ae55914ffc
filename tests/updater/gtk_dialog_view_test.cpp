// Starts the GTK window under a virtual display and lets the probe program check it (controls,
// title, updates from another thread, an error box answered while that thread waits).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "file/scratch_folder.h"

namespace {

namespace fs = std::filesystem;

TEST(GtkDialogViewTest, WindowUnderXvfb) {
  if (std::system("command -v xvfb-run >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "xvfb-run is not installed (Debian package xvfb); the GTK window is not tested";
  }
  kiv::file::testing::ScratchFolder scratch;
  const fs::path picture = scratch / "window.png";
  // timeout bounds the whole run, whatever Xvfb does.
  const std::string command = "timeout 120 xvfb-run -a -s '-screen 0 640x480x24' '" +
                              std::string(KIV_GTK_VIEW_PROBE) + "' '" + picture.string() + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << command;
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "GTK could not open the virtual display";
  ASSERT_EQ(WEXITSTATUS(status), 0) << command;

  std::ifstream in(picture, std::ios::binary);
  char magic[8] = {};
  in.read(magic, sizeof magic);
  EXPECT_EQ(std::string(magic, sizeof magic), std::string("\x89PNG\r\n\x1a\n", 8));
}

}  // namespace
