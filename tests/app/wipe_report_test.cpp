// The report's lines: JSON that a parser reads back, names as salted
// digests, totals that follow the lines, and a drive that will not take the
// report.

#include "startup/wipe_report.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/counting_threads.h"
#include "common/fixtures.h"
#include "platform/hex_text.h"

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
  EXPECT_EQ(HexOf(std::string_view("\x00\xab", 2)), "00ab");
  EXPECT_EQ(WipeReport::IsoTime(1'797'465'600'005), "2026-12-17T00:00:00.005Z");
}

TEST(WipeReport, LinesOfARunWithTheirTotals) {
  Lines sink;
  WipeReport report(sink, kSalt, false);
  report.First("kestrane-wipe", "7.3", "box", 1'797'465'600'000, true);
  report.File({"/d/a.txt", "ext4", ArgumentEnd::kDone, Written(100)});
  report.File({"/d/b.txt", "btrfs", ArgumentEnd::kDone, Written(5, NotReachedReason::kMoved)});
  report.File({"/d/c.txt", "fuse.lying", ArgumentEnd::kDone, Written(5, NotReachedReason::kNotKept)});
  report.File({"/d/missing", "", ArgumentEnd::kNotFound, {}});
  report.Last(1'797'465'601'000, 1, std::nullopt);
  ASSERT_FALSE(report.error());
  ASSERT_EQ(sink.lines.size(), 6u);
  const Json& first = sink.lines[0];
  EXPECT_EQ(first["record"], "start");
  EXPECT_EQ(first["salt"], HexOf(kSalt));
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
  report.File({"/d/a \"quoted\"\n.txt", "ext4", ArgumentEnd::kStopped, {}});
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
  report.File({"/a", "ext4", ArgumentEnd::kDone, Written(1)});
  report.File({"/b", "ext4", ArgumentEnd::kDone, Written(1)});
  report.Last(0, 0, std::nullopt);
  EXPECT_EQ(report.error(), std::error_code(ENOSPC, std::system_category()));
  EXPECT_EQ(sink.calls, 2);
  EXPECT_EQ(sink.lines.size(), 1u);
}

// The lines byte for byte: the keys in their order, null where a value does
// not apply, escapes as the JSON library writes them. Readers of old reports
// compare them, so a faster line must be the same line.
TEST(WipeReport, EachLineExactlyAsWritten) {
  struct Raw final : ReportSink {
    std::error_code WriteLine(const std::string& line) override {
      lines.push_back(line);
      return {};
    }
    std::vector<std::string> lines;
  };
  Raw sink;
  WipeReport digests(sink, "a", false);
  digests.First("kestrane-wipe", "7.3", "box", 1'797'465'600'000, true);
  digests.File({"bc", "ext4", ArgumentEnd::kDone, Written(100)});
  digests.File({"/d/gone", "", ArgumentEnd::kNotFound, {}});
  digests.File({"/d/b", "btrfs", ArgumentEnd::kDone, Written(5, NotReachedReason::kMoved)});
  digests.Drive({"M:", "ext4", 400, 380, 20, false, "not allowed", true, true, 1'797'465'600'001, 1'797'465'600'002});
  digests.Last(1'797'465'601'000, 1, 15, "disk full");
  WipeReport names(sink, "a", true);
  names.File({"/d/a \"q\"\n\x01\xc3\xa9.txt", "tmpfs", ArgumentEnd::kStopped, {}});
  names.Last(1'797'465'601'000, 0, std::nullopt);
  const std::vector<std::string> expected = {
      R"j({"record":"start","program":"kestrane-wipe","version":"7.3","started":"2026-12-17T00:00:00.000Z","host":"box","salt":"61","names":"sha256(salt+path)","read_back":true})j",
      R"j({"record":"file","path_sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad","size":100,"file_system":"ext4","passes":9,"passes_done":9,"bytes_written":294912,"read_back":true,"matched":true,"reached":true,"reason":null,"outcome":"wiped","started":"2026-12-17T00:00:00.000Z","ended":"2026-12-17T00:00:00.250Z"})j",
      R"j({"record":"file","path_sha256":"2a49eceba9159886c8667d1fc8c3fd6305dc7ada9d807775bbfd84e15a0c04ae","size":0,"file_system":"","passes":0,"passes_done":0,"bytes_written":0,"read_back":false,"matched":null,"reached":false,"reason":null,"outcome":"not-found","started":null,"ended":null})j",
      R"j({"record":"file","path_sha256":"5091b19ef5f183c3f56a5798108cdb49f0549fd03770082f4fa656a392f9981b","size":5,"file_system":"btrfs","passes":9,"passes_done":9,"bytes_written":294912,"read_back":true,"matched":true,"reached":false,"reason":"moved","outcome":"not-reached","started":"2026-12-17T00:00:00.000Z","ended":"2026-12-17T00:00:00.250Z"})j",
      R"j({"record":"drive","drive_sha256":"dbf9c71e0710c8cbef3975e7e25913f2190f7ecb7a997a2087cddb1590e108a4","file_system":"ext4","free_bytes":400,"bytes_written":380,"reserved_mib_left":20,"trimmed":false,"trim_note":"not allowed","names_phase":true,"outcome":"done","started":"2026-12-17T00:00:00.001Z","ended":"2026-12-17T00:00:00.002Z"})j",
      R"j({"record":"end","ended":"2026-12-17T00:00:01.000Z","files":3,"wiped":1,"not_reached":1,"not_wiped":1,"drives":1,"bytes_written":590204,"read_back":2,"read_back_differed":0,"stopped":true,"stopped_by_signal":15,"error":"disk full","exit_status":1})j",
      R"j({"record":"file","path":"/d/a \"q\"\n\u0001é.txt","size":0,"file_system":"tmpfs","passes":0,"passes_done":0,"bytes_written":0,"read_back":false,"matched":null,"reached":false,"reason":null,"outcome":"stopped","started":null,"ended":null})j",
      R"j({"record":"end","ended":"2026-12-17T00:00:01.000Z","files":1,"wiped":0,"not_reached":0,"not_wiped":1,"drives":0,"bytes_written":0,"read_back":0,"read_back_differed":0,"stopped":false,"stopped_by_signal":null,"error":null,"exit_status":0})j",
  };
  EXPECT_EQ(sink.lines, expected);
}

// A host path need not be UTF-8: its name in the report takes U+FFFD for each
// byte that is not (the line stays JSON and the run goes on), and its digest
// is of the bytes as they are.
TEST(WipeReport, ANameThatIsNotUtf8) {
  Lines sink;
  const std::string path = "/d/bad\xffname";
  WipeReport names(sink, kSalt, true);
  names.File({path, "ext4", ArgumentEnd::kDone, Written(1)});
  names.Last(0, 0, std::nullopt);
  WipeReport digests(sink, kSalt, false);
  digests.File({path, "ext4", ArgumentEnd::kDone, Written(1)});
  ASSERT_FALSE(names.error());
  ASSERT_EQ(sink.lines.size(), 3u);
  EXPECT_EQ(sink.lines[0]["path"], "/d/bad\xef\xbf\xbdname");
  EXPECT_EQ(sink.lines[1]["exit_status"], 0);
  EXPECT_EQ(sink.lines[2]["path_sha256"], digests.NameOf(path));
}

// The threads that end files write their lines at the same time: each line
// whole and its own, the totals of all of them, on a real report file.
TEST(WipeReport, LinesFromSeveralThreadsAtOnce) {
  testing::TempDir dir;
  constexpr int kThreads = 4, kEach = 300;
  {
    HostReportFile file(dir / "r.jsonl");
    ASSERT_FALSE(file.error());
    WipeReport report(file, kSalt, true);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&report, t] {
        for (int i = 0; i < kEach; ++i) {
          // Lines that differ in what is null and how long the strings are.
          const bool wiped = (i + t) % 3 != 0;
          report.File({"/d/" + std::to_string(t) + "/" + std::string(static_cast<std::size_t>(i % 40), 'x'),
                       i % 2 != 0 ? "ext4" : "", wiped ? ArgumentEnd::kDone : ArgumentEnd::kNotFound,
                       wiped ? Written(i) : OverwriteOutcome{}});
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    report.Last(0, 0, std::nullopt);
    EXPECT_FALSE(report.error());
  }
  // Each line as its file gave it: the path with its size (0 when not found).
  std::multiset<std::string> expected, got;
  int wiped = 0;
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kEach; ++i) {
      const bool isWiped = (i + t) % 3 != 0;
      wiped += isWiped ? 1 : 0;
      expected.insert("/d/" + std::to_string(t) + "/" + std::string(static_cast<std::size_t>(i % 40), 'x') + "#" +
                      std::to_string(isWiped ? i : 0));
    }
  }
  std::istringstream text(testing::ReadFile(dir / "r.jsonl"));
  int lines = 0;
  Json last;
  for (std::string line; std::getline(text, line); ++lines) {
    last = Json::parse(line);
    if (last["record"] != "file") continue;
    got.insert(last["path"].get<std::string>() + "#" + std::to_string(last["size"].get<int>()));
    const bool isWiped = last["outcome"] == "wiped";
    EXPECT_EQ(last["started"].is_null(), !isWiped) << line;
    EXPECT_EQ(last["matched"].is_null(), !isWiped) << line;
    EXPECT_EQ(last["file_system"] == "ext4", last["path"].get<std::string>().size() % 2 == 0) << line;
  }
  EXPECT_EQ(lines, kThreads * kEach + 1);
  EXPECT_EQ(got, expected);
  EXPECT_EQ(last["files"], kThreads * kEach);
  EXPECT_EQ(last["wiped"], wiped);
}

// The digests made by the threads that end files, each in its own line's
// context, with SHA-256 set up on a thread of its own as the report began (or
// here, where no thread can be had): each the digest of the salt and its path.
TEST(WipeReport, DigestsFromSeveralThreadsAtOnce) {
  for (const bool refuse : {false, true}) {
    testing::TempDir dir;
    testing::CountingThreads setUp;
    setUp.refuse = refuse;
    constexpr int kThreads = 4, kEach = 200;
    {
      HostReportFile file(dir / "r.jsonl");
      ASSERT_FALSE(file.error());
      WipeReport report(file, kSalt, false, std::make_unique<SaltedSha256>(kSalt, &setUp));
      EXPECT_EQ(setUp.started, refuse ? 0 : 1);
      std::vector<std::thread> threads;
      for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&report, t] {
          for (int i = 0; i < kEach; ++i)
            report.File(
                {"/d/" + std::to_string(t) + "/" + std::to_string(i), "tmpfs", ArgumentEnd::kDone, Written(i)});
        });
      }
      for (std::thread& thread : threads) thread.join();
      EXPECT_FALSE(report.error());
    }
    EXPECT_EQ(setUp.joined, setUp.started);
    Lines other;
    WipeReport alone(other, kSalt, false);
    std::multiset<std::string> expected, got;
    for (int t = 0; t < kThreads; ++t) {
      for (int i = 0; i < kEach; ++i)
        expected.insert(alone.NameOf("/d/" + std::to_string(t) + "/" + std::to_string(i)));
    }
    std::istringstream text(testing::ReadFile(dir / "r.jsonl"));
    for (std::string line; std::getline(text, line);) got.insert(Json::parse(line)["path_sha256"].get<std::string>());
    EXPECT_EQ(got, expected) << "refused a thread: " << refuse;
  }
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
