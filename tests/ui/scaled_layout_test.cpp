// The windows on a high-density screen: at twice the scale (QT_SCALE_FACTOR=2)
// the main window and the about window are pictures twice as large, every
// control keeps its place and size in proportion, and no caption is cut.
// layout_probe prints both windows' layouts, once at each scale.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "common/fixtures.h"

namespace kw {
namespace {

struct Box {
  int x, y, width, height;
  bool fits;
};

struct Layout {
  std::map<std::string, Box> controls;                  // "<window> <name>"
  std::map<std::string, std::pair<int, int>> pictures;  // window -> grab size
};

Layout Probe(const std::string& scale, const std::string& drive) {
  const std::string command = "env QT_QPA_PLATFORM=offscreen QT_SCALE_FACTOR=" + scale +
                              " QT_SCREEN_SCALE_FACTORS= QT_FONT_DPI= KESTRANE_DRIVES=C=" + drive + " " +
                              KW_LAYOUT_PROBE + " 2>/dev/null";
  Layout layout;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return layout;
  }
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream in(line);
    std::string window, name;
    in >> window >> name;
    if (name == "grab") {
      int width = 0, height = 0;
      in >> width >> height;
      layout.pictures[window] = {width, height};
      continue;
    }
    Box box{};
    int fits = 0;
    in >> box.x >> box.y >> box.width >> box.height >> fits;
    box.fits = fits != 0;
    layout.controls[window + " " + name] = box;
  }
  EXPECT_EQ(::pclose(pipe), 0) << command;
  return layout;
}

TEST(ScaledLayoutTest, AtTwiceTheScaleEveryControlKeepsItsPlaceAndSizeInProportionAndNoCaptionIsCut) {
  testing::TempDir drive;
  testing::WriteFile(drive / "a.txt", "a");
  const Layout single = Probe("1", drive.path());
  const Layout twice = Probe("2", drive.path());

  ASSERT_EQ(single.pictures.size(), 2u);
  for (const auto& [window, size] : single.pictures) {
    SCOPED_TRACE(window);
    ASSERT_TRUE(twice.pictures.count(window));
    EXPECT_EQ(twice.pictures.at(window), std::make_pair(2 * size.first, 2 * size.second));
  }
  // The tables' controls are all there: the main window's and the about panel's.
  EXPECT_GE(single.controls.size(), 25u);
  ASSERT_EQ(single.controls.size(), twice.controls.size());
  for (const auto& [name, box] : single.controls) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(twice.controls.count(name));
    const Box& big = twice.controls.at(name);
    EXPECT_EQ(big.x, 2 * box.x);
    EXPECT_EQ(big.y, 2 * box.y);
    EXPECT_EQ(big.width, 2 * box.width);
    EXPECT_EQ(big.height, 2 * box.height);
    EXPECT_TRUE(box.fits);
    EXPECT_TRUE(big.fits);
  }
  // Spot checks against the layout's own numbers.
  EXPECT_EQ(twice.controls.at("main wipebutton").width, 100);
  EXPECT_EQ(twice.controls.at("about BitBtn1").height, 50);
}

}  // namespace
}  // namespace kw
