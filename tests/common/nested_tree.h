#pragma once
// A small tree whose names sort otherwise than they were made: the walk's
// order (by name, files before subdirectories, depth first) shows in it.

#include <filesystem>
#include <string>

#include "common/fixtures.h"

namespace kw::testing {

// top/{m.txt, z.txt, a/y.txt, b/x.txt, b/inner/deep.txt}: 4 directories
// with top, 5 files.
inline void MakeNestedTree(const std::string& top) {
  std::filesystem::create_directories(top + "/b/inner");
  std::filesystem::create_directories(top + "/a");
  WriteFile(top + "/z.txt", "z");
  WriteFile(top + "/m.txt", "mm");
  WriteFile(top + "/b/inner/deep.txt", "d");
  WriteFile(top + "/b/x.txt", "x");
  WriteFile(top + "/a/y.txt", "y");
}

}  // namespace kw::testing
