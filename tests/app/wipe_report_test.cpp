// The report's lines: JSON that a parser reads back, names as salted
// digests, totals that follow the lines, and a drive that will not take the
// report.

#include "startup/wipe_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/fixtures.h"

namespace kw {
namespace {

using Json = nlohmann::json;

// Keeps the lines; fails every line from failFrom on (counted from 1).
class Lines final : public ReportSink {
 public:
  std::error_code WriteLine(const std::string& line) override {
    ++calls;
    if (failFrom > 0 && calls >= failFrom) return {ENOSPC, std::system_category()};
    lines.push_back(Json::parse(line));
    return {};
  }
  std::vector<Json> lines;
  int calls = 0;
  int failFrom = 0;
};

const std::string kSalt("\x01\x02\x03\xff salt", 9);

OverwriteOutcome Written(std::int64_t size, NotReachedReason reason = NotReachedReason::kNone) {
  OverwriteOutcome o;
  o.size = size;
  o.passes = 9;
  o.passesDone = 9;
  o.bytesWritten = 9 * 32768;
  o.readBack = true;
  o.matched = reason != NotReachedReason::kNotKept;
  o.notReached = reason;
  o.startedMs = 1'797'465'600'000;
  o.endedMs = 1'797'465'600'250;
  return o;
}

TEST(WipeReport, DigestIsSha256OfTheSaltThenThePath) {
  Lines sink;
  const auto digest = [&sink](const std::string& salt, const std::string& path) {
    return WipeReport(sink, salt, false).NameOf(path);
  };
  // printf 'abc' | sha256sum
  EXPECT_EQ(digest("", "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest("a", "bc"), digest("", "abc"));
  EXPECT_NE(digest("x", "abc"), digest("y", "abc"));
  // The salted context is copied for each path, never added to.
  WipeReport report(sink, "a", false);
  EXPECT_EQ(report.NameOf("bc"), digest("", "abc"));
  EXPECT_EQ(report.NameOf("bc"), digest("", "abc"));
  EXPECT_EQ(WipeReport(sink, "a", true).NameOf("bc"), "bc");
  EXPECT_EQ(WipeReport::Hex(std::string("\x00\xab", 2)), "00ab");
  EXPECT_EQ(WipeReport::IsoTime(1'797'465'600'005), "2026-12-17T00:00:00.005Z");
}

TEST(WipeReport, LinesOfARunWithTheirTotals) {
  Lines sink;
  WipeReport report(sink, kSalt, false);
  report.First("kestrane-wipe", "7.3", "box", 1'797'465'600'000, true);
  report.File({"/d/a.txt", "ext4", FileResult::kWiped, Written(100)});
  report.File({"/d/b.txt", "btrfs", FileResult::kNotReached, Written(5, NotReachedReason::kMoved)});
  report.File({"/d/c.txt", "fuse.lying", FileResult::kNotReached, Written(5, NotReachedReason::kNotKept)});
  report.File({"/d/missing", "", FileResult::kNotFound, {}});
  report.Last(1'797'465'601'000, 1, std::nullopt);
  ASSERT_FALSE(report.error());
  ASSERT_EQ(sink.lines.size(), 6u);
  const Json& first = sink.lines[0];
  EXPECT_EQ(first["record"], "start");
  EXPECT_EQ(first["salt"], WipeReport::Hex(kSalt));
  EXPECT_EQ(first["started"], "2026-12-17T00:00:00.000Z");
  const Json& a = sink.lines[1];
  EXPECT_EQ(a["path_sha256"], report.NameOf("/d/a.txt"));
  EXPECT_FALSE(a.contains("path")) << "no name is kept";
  EXPECT_EQ(a["outcome"], "wiped");
  EXPECT_EQ(a["reached"], true);
  EXPECT_TRUE(a["reason"].is_null());
  EXPECT_EQ(a["matched"], true);
  EXPECT_EQ(sink.lines[2]["reason"], "moved");
  EXPECT_EQ(sink.lines[3]["reason"], "not-kept");
  EXPECT_EQ(sink.lines[3]["matched"], false);
  EXPECT_EQ(sink.lines[4]["outcome"], "not-found");
  EXPECT_TRUE(sink.lines[4]["matched"].is_null());
  const Json& last = sink.lines[5];
  EXPECT_EQ(last["files"], 4);
  EXPECT_EQ(last["wiped"], 1);
  EXPECT_EQ(last["not_reached"], 2);
  EXPECT_EQ(last["not_wiped"], 1);
  EXPECT_EQ(last["bytes_written"], 3 * 9 * 32768);
  EXPECT_EQ(last["read_back"], 3);
  EXPECT_EQ(last["read_back_differed"], 1);
  EXPECT_EQ(last["exit_status"], 1);
  EXPECT_EQ(last["stopped"], false);
}

TEST(WipeReport, NamesWhenAskedAndAStopSaidLast) {
  Lines sink;
  WipeReport report(sink, kSalt, true);
  report.File({"/d/a \"quoted\"\n.txt", "ext4", FileResult::kStopped, {}});
  report.Last(1'797'465'601'000, 143, 15);
  ASSERT_EQ(sink.lines.size(), 2u);
  EXPECT_EQ(sink.lines[0]["path"], "/d/a \"quoted\"\n.txt");
  EXPECT_EQ(sink.lines[1]["stopped"], true);
  EXPECT_EQ(sink.lines[1]["stopped_by_signal"], 15);
  EXPECT_EQ(sink.lines[1]["exit_status"], 143);
}

TEST(WipeReport, ADriveLineForTheFreeSpaceWipe) {
  Lines sink;
  WipeReport report(sink, kSalt, false);
  report.Drive({"M:", "ext4", 400 << 20, 380 << 20, 20, false, "not allowed", true, true, 1, 2});
  report.Last(3, 1, std::nullopt);
  ASSERT_EQ(sink.lines.size(), 2u);
  const Json& drive = sink.lines[0];
  EXPECT_EQ(drive["record"], "drive");
  EXPECT_EQ(drive["drive_sha256"], report.NameOf("M:"));
  EXPECT_EQ(drive["bytes_written"], 380 << 20);
  EXPECT_EQ(drive["reserved_mib_left"], 20);
  EXPECT_EQ(drive["trim_note"], "not allowed");
  EXPECT_EQ(drive["outcome"], "done");
  EXPECT_EQ(sink.lines[1]["drives"], 1);
  EXPECT_EQ(sink.lines[1]["bytes_written"], 380 << 20);
}

// A full drive: the error is kept, and no later line is tried.
TEST(WipeReport, AFailedLineEndsTheWritingAndIsTold) {
  Lines sink;
  sink.failFrom = 2;
  WipeReport report(sink, kSalt, false);
  report.First("kestrane-wipe", "7.3", "box", 0, true);
  report.File({"/a", "ext4", FileResult::kWiped, Written(1)});
  report.File({"/b", "ext4", FileResult::kWiped, Written(1)});
  report.Last(0, 0, std::nullopt);
  EXPECT_EQ(report.error(), std::error_code(ENOSPC, std::system_category()));
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.lines.size(), 1u);
}

TEST(HostReportFile, CreatedPrivateAndWrittenLineByLine) {
  testing::TempDir dir;
  {
    HostReportFile file(dir / "r.jsonl");
    ASSERT_FALSE(file.error());
    EXPECT_FALSE(file.WriteLine("{}"));
    // Each line is in the file at once, not held back.
    EXPECT_EQ(testing::ReadFile(dir / "r.jsonl"), "{}\n");
    EXPECT_FALSE(file.WriteLine("[1]"));
  }
  EXPECT_EQ(testing::ReadFile(dir / "r.jsonl"), "{}\n[1]\n");
  EXPECT_EQ(testing::Stat(dir / "r.jsonl").st_mode & 0777, 0600u);
  HostReportFile nowhere(dir / "no/such/dir/r.jsonl");
  EXPECT_EQ(nowhere.error(), std::error_code(ENOENT, std::system_category()));
}

}  // namespace
}  // namespace kw
