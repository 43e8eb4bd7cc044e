// The engine's system calls made to fail by strace, through the drivers: the
// file overwrite reports the I/O error with its code and stops; the
// free-space wipe treats a full drive as the end of its writing, deletes its
// filler files after any other error, and reports every failure.

#include <gtest/gtest.h>

#include "faults/overwrite_faults.h"

namespace kw::faults {
namespace {

// ---------------------------------------------------------------- overwrite

class OverwriteFaultTest : public ::testing::TestWithParam<OverwriteFault> {};

TEST_P(OverwriteFaultTest, ReportsTheFailureAndClaimsNoSuccess) {
  const OverwriteFault& c = GetParam();
  const std::string err = *c.error != '\0' ? std::string("Kestrane Wipe: ") + c.error + "\n" : std::string();
  CheckOverwriteFault(c, {KW_WIPE_DRIVER, "2", "C:\\f.txt"}, "", err, c.ioError ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Faults, OverwriteFaultTest, ::testing::ValuesIn(OverwriteFaults()),
                         [](const ::testing::TestParamInfo<OverwriteFault>& info) {
                           return std::string(info.param.name);
                         });

// ---------------------------------------------------------------- free space

struct FreeSpaceFault {
  const char* name;
  std::vector<Injection> injections;  // %U: the host path of unused1.tmp
  const char* err;                    // standard error, line by line
  int status;
  std::vector<std::string> left;  // filler files that stay in the root
};

void PrintTo(const FreeSpaceFault& c, std::ostream* os) { *os << c.name; }

class FreeSpaceFaultTest : public ::testing::TestWithParam<FreeSpaceFault> {};

constexpr const char* kCleanup = "Kestrane Wipe: Cleanup temp file\n";

TEST_P(FreeSpaceFaultTest, LeavesNoFillerFileAndClaimsNoSuccess) {
  const FreeSpaceFault& c = GetParam();
  testing::TmpfsMount drive(4 << 20);
  if (!drive.ok()) GTEST_SKIP() << drive.why();
  testing::TempDir outside;
  testing::WriteFile(drive / "keep.txt", std::string(10000, 'k'));
  testing::WriteFile(outside / "o.txt", "on no drive");
  const std::vector<Injection> injections = WithPath(c.injections, "%U", drive / "unused1.tmp");
  const auto before = Snapshot(drive.path());
  const auto outsideBefore = Snapshot(outside.path());
  const std::uint64_t freeBefore = FreeBlocks(drive.path());

  const Outcome outcome = RunBounded(Straced({KW_FREE_SPACE_DRIVER, "c"}, injections), "", "C=" + drive.path());

  EXPECT_EQ(outcome.err, c.err);
  EXPECT_EQ(outcome.status, c.status);
  // The status line's last text: "done." only after a wipe that ended well.
  if (c.status == 0) {
    EXPECT_EQ(outcome.out, "done.\n");
  } else {
    EXPECT_NE(outcome.out, "done.\n");
  }
  EXPECT_EQ(FillerFiles(drive.path()), c.left);
  auto after = Snapshot(drive.path());
  for (const auto& name : c.left) after.erase(name);
  EXPECT_EQ(Changed(before, after), std::vector<std::string>{});
  EXPECT_EQ(Changed(outsideBefore, Snapshot(outside.path())), std::vector<std::string>{});
  if (c.left.empty()) {
    EXPECT_EQ(FreeBlocks(drive.path()), freeBefore);
  }
}

#define IO_ERROR(text) "Kestrane Wipe: I/O error " text "\n"

INSTANTIATE_TEST_SUITE_P(
    Faults, FreeSpaceFaultTest,
    ::testing::Values(
        FreeSpaceFault{
            "CreateDenied", {{"openat", "error=EACCES:when=1", {"%U"}}}, IO_ERROR("13: Permission denied"), 1, {}},
        // The reopening fails once: the cycle is tried again on the same path.
        FreeSpaceFault{"ReopenDeniedOnce", {{"openat", "error=EACCES:when=2", {"%U"}}}, kCleanup, 0, {}},
        FreeSpaceFault{"EveryOpenAfterTheFirstDenied",
                       {{"openat", "error=EACCES:when=2+", {"%U"}}},
                       IO_ERROR("13: Permission denied"),
                       1,
                       {}},
        FreeSpaceFault{
            "WriteDeviceError", {{"pwrite64", "error=EIO:when=5", {}}}, IO_ERROR("5: Input/output error"), 1, {}},
        FreeSpaceFault{"FirstWriteDeviceError",
                       {{"pwrite64", "error=EIO:when=1", {}}},
                       IO_ERROR("5: Input/output error"),
                       1,
                       {}},
        // A full drive ends the writing as if the target were reached.
        FreeSpaceFault{"WriteNoSpace", {{"pwrite64", "error=ENOSPC:when=5", {}}}, kCleanup, 0, {}},
        FreeSpaceFault{"WriteQuotaExceeded", {{"pwrite64", "error=EDQUOT:when=5", {}}}, kCleanup, 0, {}},
        FreeSpaceFault{
            "SyncDeviceError", {{"fdatasync", "error=EIO:when=1", {}}}, IO_ERROR("5: Input/output error"), 1, {}},
        FreeSpaceFault{"SyncNoSpace", {{"fdatasync", "error=ENOSPC:when=1", {}}}, kCleanup, 0, {}},
        FreeSpaceFault{"FirstCloseDeviceError",
                       {{"close", "error=EIO:when=1", {"%U"}}},
                       IO_ERROR("5: Input/output error"),
                       1,
                       {}},
        FreeSpaceFault{"EveryCloseDeviceError",
                       {{"close", "error=EIO:when=1+", {"%U"}}},
                       IO_ERROR("5: Input/output error"),
                       1,
                       {}},
        // Deleting is what fails: the file whose deletion was refused stays.
        FreeSpaceFault{"DeleteBusy",
                       {{"unlink,unlinkat", "error=EBUSY:when=1", {}}},
                       "Kestrane Wipe: Cleanup temp file\n" IO_ERROR("16: Device or resource busy"),
                       1,
                       {"unused1.tmp"}},
        FreeSpaceFault{"WriteDeviceErrorThenDeleteBusy",
                       {{"pwrite64", "error=EIO:when=5", {}}, {"unlink,unlinkat", "error=EBUSY:when=1", {}}},
                       IO_ERROR("5: Input/output error"),
                       1,
                       {"unused1.tmp"}}),
    [](const ::testing::TestParamInfo<FreeSpaceFault>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kw::faults
