// kestrane-wipe-free-space, the privileged helper, started by the test as
// pkexec starts it (as root, PKEXEC_UID naming the calling user) and spoken
// to over its pipes: what it refuses with nothing made (also started by the
// ordinary account itself, without pkexec), a whole run, and
// every way the program can end the run while the fill is under way (a stop,
// the pipe closed, a message cut short, one too long, one of no known kind,
// a signal), each leaving no filler; and a helper killed outright, whose
// fillers the next start reclaims. The fill is held (strace's delay on its
// writes) so that it is under way whatever the machine's speed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/direct_helper_launcher.h"
#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/recording_ui.h"
#include "engine/byte_source.h"
#include "engine/free_space_command.h"
#include "platform/drive_map.h"
#include "platform/helper_channel.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace kw {
namespace {

using testing::TempDir;
using testing::TmpfsMount;
namespace fs = std::filesystem;

constexpr const char* kRecord = "/var/lib/kestrane-wipe";

// The helper started as pkexec would (DirectHelperLauncher), PKEXEC_UID
// callingUser; held: traced with strace, its writes from the 20th on held
// 0.2 s each.
class Helper {
 public:
  Helper(const std::string& directory, const std::string& callingUser, bool held,
         std::optional<std::pair<uid_t, gid_t>> as = std::nullopt) {
    static const bool ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    static_cast<void>(ignored);
    testing::DirectHelperLauncher launcher(KW_HELPER, callingUser, held);
    if (as) launcher.StartAs(as->first, as->second);
    if (const auto started = launcher.Start(directory)) {
      pid_ = started->pid;
      out_ = started->toHelper;
      in_ = started->fromHelper;
    } else {
      ADD_FAILURE() << "cannot start " << KW_HELPER;
    }
    channel_.emplace(in_, out_);
  }
  ~Helper() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      static_cast<void>(Wait());
    }
    if (in_ >= 0) ::close(in_);
    CloseOutput();
  }

  HelperChannel& Channel() { return *channel_; }
  void Write(const std::string& bytes) {
    ASSERT_EQ(::write(out_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void CloseOutput() {
    if (out_ >= 0) ::close(out_);
    out_ = -1;
  }
  // The helper itself, strace's child when it is traced.
  pid_t Program() const {
    std::ifstream children("/proc/" + std::to_string(pid_) + "/task/" + std::to_string(pid_) + "/children");
    pid_t child = 0;
    return children >> child ? child : pid_;
  }
  int Wait() {
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  // Hello both ways; false when the helper's is not that of this protocol.
  bool Greet() {
    const auto hello = channel_->Receive();
    HelperMessage mine(HelperMessageKind::kHello);
    mine.numbers[0] = HelperChannel::kVersion;
    return hello && hello->kind == HelperMessageKind::kHello && hello->numbers[0] == HelperChannel::kVersion &&
           channel_->Send(mine);
  }
  // Messages until one of kind (returned), or nothing when the pipe ends first.
  std::optional<HelperMessage> Until(HelperMessageKind kind, std::vector<HelperMessage>* seen = nullptr) {
    for (;;) {
      auto message = channel_->Receive();
      if (!message) return std::nullopt;
      if (seen != nullptr) seen->push_back(*message);
      if (message->kind == kind) return message;
    }
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::optional<HelperChannel> channel_;
};

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  return names;
}

std::string RecordText() {
  std::ifstream in(std::string(kRecord) + "/fillers");
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class HelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the helper runs as root";
    if (!drive_.ok()) GTEST_SKIP() << drive_.why();
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no account nobody";
    uid_ = nobody->pw_uid;
    gid_ = nobody->pw_gid;
    ASSERT_EQ(::chown(drive_.path().c_str(), uid_, nobody->pw_gid), 0);
    recordWasThere_ = fs::exists(kRecord);
  }
  void TearDown() override {
    std::error_code ignored;
    if (!recordWasThere_) fs::remove_all(kRecord, ignored);
  }
  std::string User() const { return std::to_string(uid_); }

  TmpfsMount drive_{8 << 20};
  TempDir other_;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  bool recordWasThere_ = true;
};

TEST_F(HelperTest, AWholeRunAsksForTheCleanUpAndEndsDoneWithNothingLeft) {
  Helper helper(drive_.path(), User(), false);
  ASSERT_TRUE(helper.Greet());
  std::vector<HelperMessage> seen;
  const auto box = helper.Until(HelperMessageKind::kMessage, &seen);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->text, "Cleanup temp file");
  EXPECT_FALSE(Names(drive_.path()).empty()) << "the fillers are there while the box is open";
  EXPECT_NE(RecordText().find(drive_.path() + "/unused1.tmp"), std::string::npos) << RecordText();
  ASSERT_TRUE(helper.Channel().Send(HelperMessage(HelperMessageKind::kAnswer)));
  const auto end = helper.Until(HelperMessageKind::kEnd, &seen);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->flag) << "done";
  EXPECT_GT(end->numbers[0], 0) << "bytes written";
  EXPECT_EQ(end->numbers[2], 0) << "as root nothing is kept back";
  EXPECT_TRUE(end->flag2) << "root may trim; written " << end->numbers[0] << " of " << end->numbers[1];
  bool progress = false, done = false;
  for (const auto& m : seen) {
    progress |= m.kind == HelperMessageKind::kProgress;
    done |= m.kind == HelperMessageKind::kStatus && m.text == "done.";
  }
  EXPECT_TRUE(progress);
  EXPECT_TRUE(done);
  EXPECT_EQ(helper.Wait(), 0);
  EXPECT_TRUE(Names(drive_.path()).empty());
  EXPECT_EQ(RecordText().find(drive_.path()), std::string::npos) << "nothing of the run left in the record";
}

// A file at the first filler's name that the helper did not make (another
// run's filler on a record the helper does not read, or the user's own
// file) is never opened by root: the helper fills beside it.
TEST_F(HelperTest, AFileAtAFillersNameThatTheHelperDidNotMakeIsLeftAsItIs) {
  const std::string standing = drive_.path() + "/unused1.tmp";
  testing::WriteFile(standing, "the user's own");
  ASSERT_EQ(::chown(standing.c_str(), uid_, gid_), 0);
  struct stat before {};
  ASSERT_EQ(::stat(standing.c_str(), &before), 0);
  Helper helper(drive_.path(), User(), false);
  ASSERT_TRUE(helper.Greet());
  const auto box = helper.Until(HelperMessageKind::kMessage);
  ASSERT_TRUE(box);
  const auto names = Names(drive_.path());
  EXPECT_NE(std::find(names.begin(), names.end(), "unused2.tmp"), names.end()) << "the fill went beside it";
  ASSERT_TRUE(helper.Channel().Send(HelperMessage(HelperMessageKind::kAnswer)));
  const auto end = helper.Until(HelperMessageKind::kEnd);
  ASSERT_TRUE(end);
  EXPECT_TRUE(end->flag) << "done";
  EXPECT_EQ(helper.Wait(), 0);
  struct stat after {};
  ASSERT_EQ(::stat(standing.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(testing::ReadFile(standing), "the user's own");
  EXPECT_EQ(Names(drive_.path()), std::vector<std::string>{"unused1.tmp"});
}

struct RefusalCase {
  const char* name;
  std::function<std::string(const std::string& drive, const std::string& other)> directory;
  bool withUser;
  // Started as the calling user (nobody) instead of root.
  bool asTheUser = false;
};

class HelperRefusal : public HelperTest, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(HelperRefusal, SaysWhyAndMakesNothing) {
  const RefusalCase& c = GetParam();
  if (c.asTheUser && ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
  const std::string directory = c.directory(drive_.path(), other_.path());
  Helper helper(directory, c.withUser ? User() : "4x", false,
                c.asTheUser ? std::optional(std::pair(uid_, gid_)) : std::nullopt);
  ASSERT_TRUE(helper.Greet());
  const auto error = helper.Until(HelperMessageKind::kError);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text.rfind("kestrane-wipe-free-space: ", 0), 0u) << error->text;
  if (c.asTheUser) {
    EXPECT_EQ(error->text, "kestrane-wipe-free-space: not started as root");
  }
  EXPECT_EQ(helper.Wait(), 2);
  EXPECT_TRUE(Names(drive_.path()).empty());
  EXPECT_TRUE(Names(other_.path()).size() <= 2) << "nothing made beside what the test made";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperRefusal,
    ::testing::Values(
        RefusalCase{"Relative",
                    [](const std::string& d, const std::string&) { return fs::path(d).filename().string(); }, true},
        RefusalCase{"ALink",
                    [](const std::string& d, const std::string& o) {
                      fs::create_directory_symlink(d, o + "/link");
                      return o + "/link";
                    },
                    true},
        RefusalCase{"ALinkOnTheWay",
                    [](const std::string& d, const std::string& o) {
                      fs::create_directory_symlink(fs::path(d).parent_path(), o + "/up");
                      return o + "/up/" + fs::path(d).filename().string();
                    },
                    true},
        // Owned by root, 0755: the user may not write there.
        RefusalCase{"NotWritableByTheUser", [](const std::string&, const std::string& o) { return o; }, true},
        RefusalCase{"NoCallingUser", [](const std::string& d, const std::string&) { return d; }, false},
        // A directory the user may write, but the helper started by the
        // user without pkexec: it has no more rights than the program.
        RefusalCase{"StartedByTheUserItself", [](const std::string& d, const std::string&) { return d; }, true,
                    true}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

struct EndCase {
  const char* name;
  std::function<void(Helper&)> end;
  int status;
};

class HelperEnd : public HelperTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(HelperEnd, DuringTheFillStopsAndDeletesTheFillers) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  Helper helper(drive_.path(), User(), true);
  ASSERT_TRUE(helper.Greet());
  // The fill is under way: it has told of a megabyte written.
  for (;;) {
    const auto progress = helper.Until(HelperMessageKind::kProgress);
    ASSERT_TRUE(progress) << "the helper ended before it wrote";
    if (progress->numbers[0] >= 1'000'000) break;
  }
  ASSERT_FALSE(Names(drive_.path()).empty());
  GetParam().end(helper);
  EXPECT_EQ(helper.Wait(), GetParam().status);
  EXPECT_TRUE(Names(drive_.path()).empty()) << "the fillers are deleted";
  EXPECT_EQ(RecordText().find(drive_.path()), std::string::npos);
}

std::string Header(std::uint32_t length) {
  std::string bytes;
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((length >> (8 * i)) & 0xff));
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HelperEnd,
    ::testing::Values(
        EndCase{"AStop", [](Helper& h) { ASSERT_TRUE(h.Channel().Send(HelperMessage(HelperMessageKind::kStop))); },
                3},
        EndCase{"ThePipeClosed", [](Helper& h) { h.CloseOutput(); }, 3},
        EndCase{"AMessageCutShort",
                [](Helper& h) {
                  h.Write(Header(100) + "abc");
                  h.CloseOutput();
                },
                3},
        EndCase{"AMessageTooLong", [](Helper& h) { h.Write(Header(1 << 20)); }, 3},
        EndCase{"AnUnknownKind", [](Helper& h) { h.Write(Header(1) + std::string(1, '\xc8')); }, 3},
        EndCase{"SIGTERM", [](Helper& h) { ASSERT_EQ(::kill(h.Program(), SIGTERM), 0); }, 3}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

TEST_F(HelperTest, AHelperKilledDuringTheFillIsReclaimedByTheNextStart) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  {
    Helper helper(drive_.path(), User(), true);
    ASSERT_TRUE(helper.Greet());
    ASSERT_TRUE(helper.Until(HelperMessageKind::kProgress));
    ASSERT_EQ(::kill(helper.Program(), SIGKILL), 0);
    static_cast<void>(helper.Wait());
  }
  ASSERT_FALSE(Names(drive_.path()).empty()) << "a killed helper leaves its filler";
  ASSERT_NE(RecordText().find(drive_.path() + "/unused1.tmp"), std::string::npos);
  // The next start reclaims it, even one that is then refused.
  Helper next("relative", User(), false);
  ASSERT_TRUE(next.Greet());
  ASSERT_TRUE(next.Until(HelperMessageKind::kError));
  EXPECT_EQ(next.Wait(), 2);
  EXPECT_TRUE(Names(drive_.path()).empty());
  EXPECT_EQ(RecordText().find(drive_.path()), std::string::npos);
}

// ---------------------------------------------------------------- the program's side

struct ClientRun {
  explicit ClientRun(const std::string& drive) : files(DriveMap({Drive{'D', drive}})) {}
  HostFileSystem files;
  testing::RecordingUi ui;
  testing::FixedClock clock;
  ByteSource source;
  StopFlag stop;
  CommandPorts Ports() { return {files, source, clock, ui, stop}; }
};

TEST_F(HelperTest, TheProgramsSideShowsTheHelpersTextsAndAnswersItsBox) {
  ClientRun run(drive_.path());
  testing::DirectHelperLauncher launcher(KW_HELPER, uid_);
  std::vector<std::string> atBox;
  run.ui.onMessage = [&](const std::string&) { atBox = Names(drive_.path()); };
  const auto result = RunFreeSpaceThroughHelper(launcher, drive_.path(), run.Ports());
  ASSERT_TRUE(result) << "the helper was used";
  EXPECT_TRUE(result->done);
  EXPECT_GT(result->written, 0);
  EXPECT_EQ(result->reservedMiBNotReached, 0);
  EXPECT_TRUE(result->trimmed);
  EXPECT_EQ(run.ui.messages, std::vector<std::string>{"Cleanup temp file"});
  EXPECT_FALSE(atBox.empty()) << "the box came while the fillers were there";
  EXPECT_TRUE(run.ui.DoneShown());
  EXPECT_FALSE(run.ui.progress.empty());
  EXPECT_TRUE(Names(drive_.path()).empty());
}

// What the user sees of a run through the helper, the progress figures left
// out: each status text with its repaint, each box, each cursor change.
std::vector<std::string> Shown(const testing::RecordingUi& ui) {
  std::vector<std::string> shown;
  for (const auto& e : ui.events) {
    const bool figure = e.kind == testing::UiEvent::kStatus && e.text.rfind("Wiping unused space...", 0) == 0 &&
                        e.text.size() > 22 && e.text[22] >= '0' && e.text[22] <= '9';
    if (figure) continue;
    shown.push_back(std::to_string(static_cast<int>(e.kind)) + (e.repaint ? " repaint " : " ") + e.text);
  }
  return shown;
}

// The same wipe in this process (as root, where everything is reached).
TEST_F(HelperTest, TheProgramsSideShowsWhatTheWipeInThisProcessShows) {
  ClientRun through(drive_.path());
  testing::DirectHelperLauncher launcher(KW_HELPER, uid_);
  ASSERT_TRUE(RunFreeSpaceThroughHelper(launcher, drive_.path(), through.Ports()));
  TmpfsMount other(8 << 20);
  ASSERT_TRUE(other.ok()) << other.why();
  ClientRun here(other.path());
  const FreeSpaceResult result = RunFreeSpaceCommand({'d', "D:"}, here.Ports());
  EXPECT_TRUE(result.done);
  EXPECT_EQ(Shown(through.ui), Shown(here.ui));
  EXPECT_EQ(through.ui.Cursors(), here.ui.Cursors());
  EXPECT_FALSE(here.ui.Cursors().empty());
}

TEST_F(HelperTest, WhereTheHelperCannotBeUsedTheWipeIsTheCallers) {
  ClientRun run(drive_.path());
  testing::NoHelperLauncher none;
  EXPECT_FALSE(RunFreeSpaceThroughHelper(none, drive_.path(), run.Ports()));
  // Refused or cancelled: pkexec ends without the helper's word.
  testing::DirectHelperLauncher refused("/bin/false", uid_);
  EXPECT_FALSE(RunFreeSpaceThroughHelper(refused, drive_.path(), run.Ports()));
  // The helper refuses a directory the user may not write.
  testing::DirectHelperLauncher helper(KW_HELPER, uid_);
  EXPECT_FALSE(RunFreeSpaceThroughHelper(helper, other_.path(), run.Ports()));
  EXPECT_TRUE(run.ui.messages.empty());
  EXPECT_TRUE(Names(drive_.path()).empty());
  // As root the wipe runs here, the helper not asked.
  testing::DirectHelperLauncher unused(KW_HELPER, uid_);
  const FreeSpaceResult here = RunFreeSpaceWhereItReaches({'d', "D:"}, run.Ports(), unused);
  EXPECT_EQ(unused.starts, 0);
  EXPECT_TRUE(here.done);
  EXPECT_TRUE(Names(drive_.path()).empty());
}

TEST_F(HelperTest, AStopOfTheProgramStopsTheHelperWhichDeletesItsFillers) {
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
  ClientRun run(drive_.path());
  testing::DirectHelperLauncher launcher(KW_HELPER, uid_, true);
  bool underWay = false;
  run.ui.onProgress = [&](long long written, long long, long long) {
    if (written < 1'000'000 || underWay) return;
    underWay = !Names(drive_.path()).empty();
    run.stop.Request();
  };
  const auto result = RunFreeSpaceThroughHelper(launcher, drive_.path(), run.Ports());
  ASSERT_TRUE(result);
  EXPECT_TRUE(underWay) << "the stop came while the helper filled";
  EXPECT_FALSE(result->done);
  EXPECT_TRUE(run.ui.messages.empty());
  EXPECT_TRUE(Names(drive_.path()).empty()) << "the helper deleted its fillers before it ended";
}

}  // namespace
}  // namespace kw
