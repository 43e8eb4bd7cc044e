// Whether an overwrite reached a file's old bytes, decided from the extent
// lists the file system gave before the first pass and after the last.

#include "engine/not_reached.h"

#include <gtest/gtest.h>

#include <set>

namespace kw {
namespace {

constexpr std::uint64_t K = 4096;

// Builds an Extent by brace-initialising its fields in the order logical, physical, length, flags.
// Flags default to 0, so extents with no flags can leave them out.
Extent E(std::uint64_t logical, std::uint64_t physical, std::uint64_t length, std::uint32_t flags = 0) {
  return {logical, physical, length, flags};
}

// One row of the table: the file's length before the passes, the extent lists before and after,
// and the reason expected back.
struct Case {
  const char* name;
  // Only the bytes below this length are checked. In "shared only past the old length", oldSize is
  // 4 * K and the shared extent starts at 4 * K, so it gives kNone.
  std::int64_t oldSize;
  std::vector<Extent> before, after;
  // kNone means the passes did reach the old bytes. Every other value names why they did not.
  NotReachedReason notReached;
};

using R = NotReachedReason;

// Lets gtest print a failing row by its name rather than as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class NotReachedTable : public ::testing::TestWithParam<Case> {};

// Compares the computed reason with the row's expected one. On a mismatch, it also prints the text
// of the reason that was actually returned.
TEST_P(NotReachedTable, FollowsWhereTheOldBytesLie) {
  const Case& c = GetParam();
  EXPECT_EQ(OldBytesNotReached(c.oldSize, c.before, c.after), c.notReached)
      << NotReachedReasonText(OldBytesNotReached(c.oldSize, c.before, c.after));
}

// The rows cover several groups. Growth past oldSize and filled holes count as new data (kNone). A
// mapped range that changed place or vanished is kMoved. The shared and encoded flags win over a
// move. Inline, tail, unknown and delalloc extents give kUnlocated.
INSTANTIATE_TEST_SUITE_P(
    Cases, NotReachedTable,
    ::testing::Values(
        Case{"same one extent",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 8 * K, kExtentLast)},
             R::kNone},
        // A 4 KiB file grows to one 32 KiB block: the new tail is new, wherever it lies.
        Case{"grown in place",
             4 * K,
             {E(0, 100 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 32 * K, kExtentLast)},
             R::kNone},
        Case{"grown into a second extent",
             100,
             {E(0, 100 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 900 * K, 28 * K, kExtentLast)},
             R::kNone},
        Case{"the old bytes moved",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 500 * K, 8 * K, kExtentLast)},
             R::kMoved},
        Case{"one block of many moved",
             12 * K,
             {E(0, 100 * K, 12 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 300 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             R::kMoved},
        Case{"two extents joined in a third place",
             12 * K,
             {E(0, 100 * K, 4 * K), E(4 * K, 200 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 12 * K, kExtentLast | kExtentMerged)},
             R::kMoved},
        Case{"reported in other pieces, same places",
             12 * K,
             {E(0, 100 * K, 12 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K, kExtentMerged), E(4 * K, 104 * K, 8 * K, kExtentLast | kExtentMerged)},
             R::kNone},
        Case{"a range of the old bytes no longer mapped",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K, kExtentLast)},
             R::kMoved},
        // Holes held no bytes of the file; filling them is new data.
        Case{"a hole filled anywhere",
             12 * K,
             {E(0, 100 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             {E(0, 100 * K, 4 * K), E(4 * K, 700 * K, 4 * K), E(8 * K, 108 * K, 4 * K, kExtentLast)},
             R::kNone},
        Case{"shared before",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentShared | kExtentLast)},
             {E(0, 100 * K, 8 * K)},
             R::kShared},
        Case{"shared after", 8 * K, {E(0, 100 * K, 8 * K)}, {E(0, 100 * K, 8 * K, kExtentShared)}, R::kShared},
        Case{"shared only past the old length",
             4 * K,
             {E(0, 100 * K, 4 * K)},
             {E(0, 100 * K, 4 * K), E(4 * K, 800 * K, 28 * K, kExtentShared | kExtentLast)},
             R::kNone},
        Case{"compressed",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentEncoded)},
             {E(0, 100 * K, 8 * K, kExtentEncoded)},
             R::kEncoded},
        Case{"encrypted by the file system",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentEncrypted)},
             {E(0, 100 * K, 8 * K)},
             R::kEncoded},
        Case{"inline among metadata",
             60,
             {E(0, 0, 4 * K, kExtentInline | kExtentNotAligned | kExtentLast)},
             {E(0, 0, 32 * K, kExtentLast)},
             R::kUnlocated},
        Case{"packed tail", 60, {E(0, 7 * K, 60, kExtentTail | kExtentNotAligned)}, {E(0, 7 * K, 60)}, R::kUnlocated},
        Case{"place unknown",
             8 * K,
             {E(0, 0, 8 * K, kExtentUnknown)},
             {E(0, 0, 8 * K, kExtentUnknown)},
             R::kUnlocated},
        Case{"not yet placed after the passes",
             8 * K,
             {E(0, 100 * K, 8 * K)},
             {E(0, 0, 8 * K, kExtentDelalloc | kExtentUnknown)},
             R::kUnlocated},
        Case{"not aligned alone says nothing",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentNotAligned)},
             {E(0, 100 * K, 8 * K, kExtentNotAligned)},
             R::kNone},
        Case{"preallocated, then written in place",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentUnwritten | kExtentLast)},
             {E(0, 100 * K, 8 * K, kExtentLast)},
             R::kNone},
        Case{"empty file", 0, {}, {E(0, 300 * K, 32 * K, kExtentLast)}, R::kNone},
        Case{"all holes", 64 * K, {}, {E(0, 300 * K, 64 * K, kExtentLast)}, R::kNone},
        // Where several reasons hold, the box names the one a wipe of the
        // free space does not mend on its own first.
        Case{"shared and moved",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentShared)},
             {E(0, 500 * K, 8 * K, kExtentLast)},
             R::kShared},
        Case{"compressed and moved",
             8 * K,
             {E(0, 100 * K, 8 * K, kExtentEncoded)},
             {E(0, 500 * K, 8 * K, kExtentEncoded)},
             R::kEncoded},
        // Offsets near the top of the device.
        Case{"far up the device",
             8 * K,
             {E(0, (std::uint64_t{1} << 62), 8 * K)},
             {E(0, (std::uint64_t{1} << 62), 32 * K)},
             R::kNone}));

// The message is a fixed heading, then one line per file as "path (reason text)". After twenty
// files, the rest are summed in a closing count line.
TEST(NotReachedMessage, ListsTwentyPathsWithTheirReasonsThenCountsTheRest) {
  const std::string heading =
      "The file system wrote these files' passes to new blocks; their old contents may remain on the disk until its "
      "unused space is wiped:";
  EXPECT_EQ(NotReachedMessage({{"C:\\a.txt", R::kNotKept}}),
            heading + "\nC:\\a.txt (the drive did not keep the last pass)");
  // The reasons cycle by i % 4, so f0 is moved, f1 shared, f2 encoded and f3 not kept. Each of the
  // four texts therefore shows up in the expected lines.
  const R reasons[] = {R::kMoved, R::kShared, R::kEncoded, R::kNotKept};
  std::vector<NotReachedFile> files;
  std::string twenty;
  for (int i = 0; i < 20; ++i) {
    const R reason = reasons[i % 4];
    files.push_back({"D:\\f" + std::to_string(i), reason});
    twenty += "\nD:\\f" + std::to_string(i) + " (" + NotReachedReasonText(reason) + ")";
  }
  // With exactly twenty files, nothing is left over, so no count line is added.
  EXPECT_EQ(NotReachedMessage(files), heading + twenty);
  // Three more files make 23. Twenty are listed and the remaining 23 − 20 = 3 become "and 3 more".
  for (int i = 20; i < 23; ++i) files.push_back({"D:\\f" + std::to_string(i), R::kMoved});
  EXPECT_EQ(NotReachedMessage(files), heading + twenty + "\nand 3 more");
}

// Pins the user-facing text of the four reasons that can reach the message.
TEST(NotReachedReasonText, EachReasonSaysWhyInItsOwnWords) {
  EXPECT_EQ(NotReachedReasonText(R::kMoved), "blocks moved");
  EXPECT_EQ(NotReachedReasonText(R::kShared), "blocks shared with another file or a snapshot");
  EXPECT_EQ(NotReachedReasonText(R::kEncoded), "data stored encoded");
  EXPECT_EQ(NotReachedReasonText(R::kNotKept), "the drive did not keep the last pass");
  // The sets drop duplicates, so a size of 6 shows that all six reasons have distinct texts and
  // distinct keys. kNone and kUnlocated are included in this check even though their texts are not
  // pinned above.
  std::set<std::string> texts, keys;
  for (const R r : {R::kNone, R::kMoved, R::kShared, R::kEncoded, R::kUnlocated, R::kNotKept}) {
    texts.insert(NotReachedReasonText(r));
    keys.insert(NotReachedReasonKey(r));
  }
  EXPECT_EQ(texts.size(), 6u);
  EXPECT_EQ(keys.size(), 6u);
}

}  // namespace
}  // namespace kw
