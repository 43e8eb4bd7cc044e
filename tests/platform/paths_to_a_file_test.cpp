#include "platform/paths_to_a_file.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "common/as_nobody.h"
#include "common/fixtures.h"

namespace kw {
namespace {

using testing::Stat;
using testing::TempDir;
using testing::TmpfsMount;
using testing::WriteFile;

// A directory of many plain files beside the target and its other names:
// what the listing rules out, and what it leaves to a look at the path.
void ExpectTheListingsVerdicts(const std::string& dir, bool bindMount) {
  WriteFile(dir + "/target", "t");
  ASSERT_EQ(::link((dir + "/target").c_str(), (dir + "/alias").c_str()), 0);
  ASSERT_EQ(::symlink("target", (dir + "/link").c_str()), 0);
  ASSERT_EQ(::mkdir((dir + "/sub").c_str(), 0755), 0);
  std::vector<std::string> paths;
  std::vector<bool> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = dir + "/f" + std::to_string(i);
    WriteFile(name, "f");
    paths.push_back(name);
    expected.push_back(false);
  }
  // The target mounted on a plain file's name: the listing shows the file
  // beneath.
  bool mounted = false;
  if (bindMount && ::mount((dir + "/target").c_str(), paths[5].c_str(), nullptr, MS_BIND, nullptr) == 0) {
    mounted = true;
    expected[5] = true;
  }
  struct Case {
    const char* name;
    bool may;
  };
  for (const Case& c : {Case{"target", true}, Case{"alias", true}, Case{"link", true}, Case{"sub", true},
                        Case{"gone", false}, Case{"sub/", true}, Case{"sub/..", true}}) {
    paths.push_back(dir + "/" + c.name);
    expected.push_back(c.may);
  }
  const std::vector<bool> may = MayLeadTo(paths, Stat(dir + "/target"));
  if (mounted) ::umount2(paths[5].c_str(), MNT_DETACH);
  ASSERT_EQ(may.size(), paths.size());
  for (std::size_t k = 0; k < paths.size(); ++k) EXPECT_EQ(may[k], expected[k]) << paths[k];
}

TEST(MayLeadTo, AListingRulesOutOnlyPlainFilesOfOtherInodesAndMissingNames) {
  TempDir dir;
  ExpectTheListingsVerdicts(dir.path(), false);
}

TEST(MayLeadTo, ATargetMountedOnAPlainFilesNameIsLeftToALook) {
  if (::geteuid() != 0) GTEST_SKIP() << "a bind mount needs root";
  TempDir dir;
  ExpectTheListingsVerdicts(dir.path(), true);
}

TEST(MayLeadTo, OnATmpfsAsOnTheDisk) {
  TmpfsMount tmpfs(1 << 20);
  if (!tmpfs.ok()) GTEST_SKIP() << tmpfs.why();
  ExpectTheListingsVerdicts(tmpfs.path(), false);
}

// A desktop user may look up names in a folder it may not list (search
// without read): nothing is ruled out there, each path is left to a look.
TEST(MayLeadTo, AFolderTheUserMayNotListRulesNothingOut) {
  TempDir dir;
  const std::string hidden = dir / "hidden";
  ASSERT_EQ(::mkdir(hidden.c_str(), 0711), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  WriteFile(hidden + "/target", "t");
  std::vector<std::string> paths{hidden + "/target", hidden + "/gone"};
  for (int i = 0; i < 20; ++i) {
    WriteFile(hidden + "/f" + std::to_string(i), "f");
    paths.push_back(hidden + "/f" + std::to_string(i));
  }
  for (const std::string& path : paths) ::chmod(path.c_str(), 0644);
  const struct stat target = Stat(hidden + "/target");
  EXPECT_EQ(testing::AsNobody([&] {
              const std::vector<bool> may = MayLeadTo(paths, target);
              for (std::size_t k = 0; k < may.size(); ++k)
                if (!may[k]) return "ruled out without a listing: " + paths[k];
              return std::string();
            }),
            "");
  // The same paths listed by whoever may: the others are ruled out.
  if (::geteuid() == 0) {
    const std::vector<bool> may = MayLeadTo(paths, target);
    EXPECT_TRUE(may[0]);
    EXPECT_FALSE(may[1]);
    EXPECT_FALSE(may[2]);
  }
}

TEST(MayLeadTo, ADirectoryOfAFewPathsIsNotListed) {
  TempDir dir;
  WriteFile(dir / "target", "t");
  WriteFile(dir / "a", "a");
  const std::vector<bool> may = MayLeadTo({dir / "a", dir / "gone", "", dir.path() + "/"}, Stat(dir / "target"));
  EXPECT_EQ(may, (std::vector<bool>{true, true, true, true}));
}

}  // namespace
}  // namespace kw
