#include "platform/drive_map.h"

#include <gtest/gtest.h>

#include "platform/paths.h"

namespace kw {
namespace {

TEST(DriveMapParse, AcceptsAndRejects) {
  struct Case {
    const char* spec;
    std::vector<Drive> drives;  // empty: must be refused
  };
  const Case cases[] = {
      {"C=/srv/c", {{'C', "/srv/c"}}},
      {"c=/srv/c;d=/mnt/usb", {{'C', "/srv/c"}, {'D', "/mnt/usb"}}},
      {"D=/mnt/usb;C=/", {{'C', "/"}, {'D', "/mnt/usb"}}},
      {"C=/srv/c/;;D=//mnt//usb//;", {{'C', "/srv/c"}, {'D', "/mnt/usb"}}},
      {"Z=/a b/c;d", {}},
      {"", {}},
      {";", {}},
      {"C", {}},
      {"C=", {}},
      {"C=relative/path", {}},
      {"1=/srv", {}},
      {"CD=/srv", {}},
      {"C=/a;c=/b", {}},
      {"C:/srv", {}},
  };
  for (const auto& c : cases) {
    std::string error;
    const auto map = DriveMap::Parse(c.spec, &error);
    if (c.drives.empty()) {
      EXPECT_FALSE(map) << c.spec;
      EXPECT_FALSE(error.empty()) << c.spec;
    } else {
      ASSERT_TRUE(map) << c.spec << ": " << error;
      EXPECT_EQ(map->drives(), c.drives) << c.spec;
    }
  }
}

TEST(DriveMapDefault, RootHomeThenBlockDevicesInMountPointOrder) {
  const char* mounts =
      "/dev/vda / ext4 rw 0 0\n"
      "proc /proc proc rw 0 0\n"
      "tmpfs /dev/shm tmpfs rw 0 0\n"
      "/dev/sdb1 /mnt/usb vfat rw 0 0\n"
      "/dev/sda2 /boot ext4 rw 0 0\n"
      "/dev/sdc1 /media/my\\040disk ext4 rw 0 0\n"
      "/dev/sda3 /home/me ext4 rw 0 0\n"
      "/dev/sda2 /boot ext4 rw 0 0\n";
  const auto map = DriveMap::FromMounts("/home/me", mounts);
  const std::vector<Drive> expected = {
      {'C', "/"}, {'D', "/boot"}, {'E', "/media/my disk"}, {'F', "/mnt/usb"}, {'H', "/home/me"}};
  EXPECT_EQ(map.drives(), expected);

  // Without a usable home, H is not taken and the letters run on past it.
  std::string many;
  for (char c = 'a'; c <= 'h'; ++c) many += std::string("/dev/x /m") + c + " ext4 rw 0 0\n";
  const auto noHome = DriveMap::FromMounts("/", many);
  ASSERT_EQ(noHome.drives().size(), 9u);
  EXPECT_EQ(noHome.drives()[5].letter, 'I');  // C D E F G, then I: H is skipped
  EXPECT_EQ(noHome.drives()[5].root, "/me");
}

TEST(DriveMapDefault, StopsAtZ) {
  std::string many;
  for (int i = 0; i < 40; ++i) many += "/dev/x /m" + std::to_string(100 + i) + " ext4 rw 0 0\n";
  const auto map = DriveMap::FromMounts("", many);
  EXPECT_EQ(map.drives().back().letter, 'Z');
  EXPECT_EQ(map.drives().size(), 23u);  // C, then D..Z less H
}

TEST(DriveMapPaths, ProgramToHostAndBack) {
  const DriveMap map({{'C', "/"}, {'D', "/srv/d"}, {'E', "/srv/d/inner"}});
  struct Case {
    const char* program;
    const char* host;
  };
  const Case cases[] = {
      {"C:\\", "/"},
      {"C:\\etc\\passwd", "/etc/passwd"},
      {"D:\\", "/srv/d"},
      {"D:\\Data\\x.txt", "/srv/d/Data/x.txt"},
      {"E:\\x", "/srv/d/inner/x"},           // the longest root wins
      {"D:\\innerx\\y", "/srv/d/innerx/y"},  // a prefix of a name is no root
  };
  for (const auto& c : cases) {
    EXPECT_EQ(map.ToHost(c.program).value_or("<none>"), c.host) << c.program;
    EXPECT_EQ(map.ToProgram(c.host).value_or("<none>"), c.program) << c.host;
  }
  // Letters are case-insensitive; a host path is tidied of doubled and trailing slashes.
  EXPECT_EQ(map.ToHost("d:\\Data").value_or(""), "/srv/d/Data");
  EXPECT_EQ(map.ToProgram("/srv//d/Data/").value_or(""), "D:\\Data");
  // A trailing backslash names a directory: the host path keeps its slash so
  // that a file of that name is not reached.
  EXPECT_EQ(map.ToHost("D:\\Data\\x.txt\\").value_or(""), "/srv/d/Data/x.txt/");
  EXPECT_EQ(map.ToHost("D:\\a\\\\b").value_or(""), "/srv/d/a/b");
}

TEST(DriveMapPaths, WhatCannotBeNamed) {
  const DriveMap map({{'D', "/srv/d"}});
  EXPECT_FALSE(map.ToProgram("/srv/other/x"));
  EXPECT_FALSE(map.ToProgram("/srv"));
  EXPECT_FALSE(map.ToProgram("relative/x"));
  EXPECT_FALSE(map.ToProgram("/srv/d/back\\slash"));
  EXPECT_FALSE(map.ToHost("C:\\x"));  // no such drive
  EXPECT_FALSE(map.ToHost("\\x"));    // no drive letter
  // "/" separates nothing in a program path, and no name can hold it.
  EXPECT_FALSE(map.ToHost("D:/sub/in.txt"));
  EXPECT_FALSE(map.ToHost("D:\\sub/in.txt"));
  EXPECT_FALSE(map.ToHost("D:\\sub\\in.txt/"));
}

TEST(Paths, NamePartDirectoryPartAndDriveNumbers) {
  struct Case {
    const char* path;
    const char* name;
    const char* dir;
  };
  const Case cases[] = {
      {"C:\\Data\\x.txt", "x.txt", "C:\\Data\\"},
      {"C:x.txt", "x.txt", "C:"},
      {"x.txt", "x.txt", ""},
      {"C:\\", "", "C:\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ExtractFileName(c.path), c.name) << c.path;
    EXPECT_EQ(ExtractFilePath(c.path), c.dir) << c.path;
  }
  EXPECT_EQ(ExeDirectoryOf("C:\\bin\\kestrane-wipe"), "C:\\bin\\");
  EXPECT_EQ(ExeDirectoryOf("C:\\kestrane-wipe"), "C:\\");
  EXPECT_EQ(DriveNumber('a'), 1);
  EXPECT_EQ(DriveNumber('C'), 3);
  EXPECT_EQ(DriveNumber('z'), 26);
  EXPECT_EQ(DriveNumber('\0'), 0);
  EXPECT_EQ(DriveNumber('1'), 0);
  EXPECT_EQ(DriveNumber('\xC3'), 0);
}

}  // namespace
}  // namespace kw
