// Whether an overwrite reached a file's old bytes, decided from the extent
// lists the file system gave before the first pass and after the last.

#include "engine/not_reached.h"

#include <gtest/gtest.h>

namespace kw {
namespace {

constexpr std::uint64_t K = 4096;

Extent E(std::uint64_t logical, std::uint64_t physical, std::uint64_t length, std::uint32_t flags = 0) {
  return {logical, physical, length, flags};
}

struct Case {
  const char* name;
  std::int64_t oldSize;
  std::vector<Extent> before, after;
  bool notReached;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NotReachedTable : public ::testing::TestWithParam<Case> {};

TEST_P(NotReachedTable, FollowsWhereTheOldBytesLie) {
  const Case& c = GetParam();
  EXPECT_EQ(OldBytesNotReached(c.oldSize, c.before, c.after), c.notReached);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NotReachedTable,
    ::testing::Values(
        Case{"same one extent",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 8 * K, kExtentLast)},
             false},
        // A 4 KiB file grows to one 32 KiB block: the new tail is new, wherever it lies.
        Case{"grown in place",
             4 * K,
             {E(0, 100 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 32 * K, kExtentLast)},
             false},
        Case{"grown into a second extent",
             100,
             {E(0, 100 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 900 * K, 28 * K, kExtentLast)},
             false},
        Case{"the old bytes moved",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 500 * K, 8 * K, kExtentLast)},
             true},
        Case{"one block of many moved",
             12 * K,
             {E(0, 100 * K, 12 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 300 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             true},
        Case{"two extents joined in a third place",
             12 * K,
             {E(0, 100 * K, 4 * K), E(4 * K, 200 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 12 * K, kExtentLast | kExtentMerged)},
             true},
        Case{"reported in other pieces, same places",
             12 * K,
             {E(0, 100 * K, 12 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K, kExtentMerged), E(4 * K, 104 * K, 8 * K, kExtentLast | kExtentMerged)},
             false},
        Case{"a range of the old bytes no longer mapped",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K, kExtentLast)},
             true},
        // Holes held no bytes of the file; filling them is new data.
        Case{"a hole filled anywhere",
             12 * K,
             {E(0, 100 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 700 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             false},
        Case{"shared before",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentShared | kExtentLast)},
             {E(0, 100 * K, 8 * K)},
             true},
        Case{"shared after", 8 * K, {E(0, 100 * K, 8 * K)}, {E(0, 100 * K, 8 * K, kExtentShared)}, true},
        Case{"shared only past the old length",
             4 * K,
             {E(0, 100 * K, 4 * K)},
             {E(0, 100 * K, 4 * K), E(4 * K, 800 * K, 28 * K, kExtentShared | kExtentLast)},
             false},
        Case{"compressed",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentEncoded)},
             {E(0, 100 * K, 8 * K, kExtentEncoded)},
             true},
        Case{"encrypted by the file system",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentEncrypted)},
             {E(0, 100 * K, 8 * K)},
             true},
        Case{"inline among metadata",
             60,
             {E(0, 0, 4 * K, kExtentInline | kExtentNotAligned | kExtentLast)},
             {E(0, 0, 32 * K, kExtentLast)},
             true},
        Case{"packed tail", 60, {E(0, 7 * K, 60, kExtentTail | kExtentNotAligned)}, {E(0, 7 * K, 60)}, true},
        Case{"place unknown", 8 * K, {E(0, 0, 8 * K, kExtentUnknown)}, {E(0, 0, 8 * K, kExtentUnknown)}, true},
        Case{"not yet placed after the passes",
             8 * K,
             {E(0, 100 * K, 8 * K)},
             {E(0, 0, 8 * K, kExtentDelalloc | kExtentUnknown)},
             true},
        Case{"not aligned alone says nothing",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentNotAligned)},
             {E(0, 100 * K, 8 * K, kExtentNotAligned)},
             false},
        Case{"preallocated, then written in place",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentUnwritten | kExtentLast)},
             {E(0, 100 * K, 8 * K, kExtentLast)},
             false},
        Case{"empty file", 0, {}, {E(0, 300 * K, 32 * K, kExtentLast)}, false},
        Case{"all holes", 64 * K, {}, {E(0, 300 * K, 64 * K, kExtentLast)}, false},
        // Offsets near the top of the device.
        Case{"far up the device",
             8 * K,
             {E(0, (std::uint64_t{1} << 62), 8 * K)},
             {E(0, (std::uint64_t{1} << 62), 32 * K)},
             false}));

TEST(NotReachedMessage, ListsTwentyPathsThenCountsTheRest) {
  const std::string heading =
      "The file system wrote these files' passes to new blocks; their old contents may remain on the disk until its "
      "unused space is wiped:";
  EXPECT_EQ(NotReachedMessage({"C:\\a.txt"}), heading + "\nC:\\a.txt");
  std::vector<std::string> paths;
  std::string twenty;
  for (int i = 0; i < 20; ++i) {
    paths.push_back("D:\\f" + std::to_string(i));
    twenty += "\nD:\\f" + std::to_string(i);
  }
  EXPECT_EQ(NotReachedMessage(paths), heading + twenty);
  for (int i = 20; i < 23; ++i) paths.push_back("D:\\f" + std::to_string(i));
  EXPECT_EQ(NotReachedMessage(paths), heading + twenty + "\nand 3 more");
}

}  // namespace
}  // namespace kw
