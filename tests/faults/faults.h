#pragma once
// What the fault tests share: running a program (a driver or the built
// program; common/child_process.h) bounded by timeout(1), optionally under strace with a fault
// injected, with no display and a drive map of the test's own; snapshots of
// the files of a directory tree; the filler files left in a drive's root.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/file_snapshot.h"
#include "common/fixtures.h"

extern char** environ;

namespace kw::faults {

// Every run ends within this many seconds, or timeout(1) kills it.
inline constexpr int kRunSeconds = 60;
// timeout(1)'s status when it had to kill the program.
inline constexpr int kKilledByTimeout = 137;

using testing::Child;
using testing::Environment;
using testing::Outcome;

// argv bounded by timeout(1).
inline std::vector<std::string> Bounded(std::vector<std::string> argv, int seconds = kRunSeconds) {
  argv.insert(argv.begin(), {"timeout", "-s", "KILL", std::to_string(seconds)});
  return argv;
}

// A fault that strace injects: "-e trace=<syscalls> -e inject=<each>:<how>",
// limited to calls on paths when they are given (strace -P).
struct Injection {
  std::string syscalls;            // "pwrite64" or "unlink,unlinkat"
  std::string how;                 // "error=EIO:when=3"
  std::vector<std::string> paths;  // none: every call
};

// The injections with every path given as placeholder ("%F") made path.
inline std::vector<Injection> WithPath(std::vector<Injection> injections, const std::string& placeholder,
                                       const std::string& path) {
  for (auto& injection : injections)
    for (auto& each : injection.paths)
      if (each == placeholder) each = path;
  return injections;
}

// argv under strace with the injections, its own output discarded (or
// written to traceFile).
inline std::vector<std::string> Straced(std::vector<std::string> argv, const std::vector<Injection>& injections,
                                        const std::string& traceFile = "/dev/null") {
  std::vector<std::string> strace{"strace", "-f", "-qq", "-o", traceFile};
  std::string traced;
  for (const auto& injection : injections) traced += (traced.empty() ? "" : ",") + injection.syscalls;
  if (!traced.empty()) strace.insert(strace.end(), {"-e", "trace=" + traced});
  for (const auto& injection : injections) {
    if (!injection.how.empty())
      strace.insert(strace.end(), {"-e", "inject=" + injection.syscalls + ":" + injection.how});
    for (const auto& path : injection.paths) strace.insert(strace.end(), {"-P", path});
  }
  strace.push_back("--");
  argv.insert(argv.begin(), strace.begin(), strace.end());
  return argv;
}

inline Outcome RunBounded(const std::vector<std::string>& argv, const std::string& input, const std::string& drives,
                          const std::string& cwd = "/") {
  Child child(Bounded(argv), drives, cwd);
  child.Input(input);
  return child.Wait();
}

// ---------------------------------------------------------------- files

using testing::AllFiller;
using testing::FileState;
using testing::Snapshot;

// The files of before that changed in after (or vanished, or came).
inline std::vector<std::string> Changed(const std::map<std::string, FileState>& before,
                                        const std::map<std::string, FileState>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, state] : before) {
    const auto it = after.find(name);
    if (it == after.end() || !(it->second == state)) changed.push_back(name);
  }
  for (const auto& [name, state] : after)
    if (!before.count(name)) changed.push_back(name);
  std::sort(changed.begin(), changed.end());
  changed.erase(std::unique(changed.begin(), changed.end()), changed.end());
  return changed;
}

// Checks that every name in wiped was overwritten in place (same inode, a
// whole number of blocks of filler) and that nothing else changed.
inline void ExpectOnlyWiped(const std::map<std::string, FileState>& before,
                            const std::map<std::string, FileState>& after, const std::vector<std::string>& wiped) {
  std::vector<std::string> expected = wiped;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Changed(before, after), expected);
  for (const auto& name : wiped) {
    SCOPED_TRACE(name);
    const auto old = before.find(name);
    const auto now = after.find(name);
    ASSERT_NE(old, before.end());
    ASSERT_NE(now, after.end()) << "the file is gone";
    EXPECT_EQ(now->second.inode, old->second.inode);
    EXPECT_EQ(now->second.mode, old->second.mode);
    const std::size_t blocks = std::max<std::size_t>(1, (old->second.contents.size() + 32767) / 32768);
    EXPECT_EQ(now->second.contents.size(), blocks * 32768);
    EXPECT_TRUE(AllFiller(now->second.contents)) << "not every byte lies in 1..240";
  }
}

// The names in the directory (not below it) that look like filler files.
inline std::vector<std::string> FillerFiles(const std::string& root) {
  static const std::regex filler("unused[0-9]+\\.tmp");
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(root, ec)) {
    const std::string name = entry.path().filename().string();
    if (std::regex_match(name, filler)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Free blocks of the filesystem that holds path.
inline std::uint64_t FreeBlocks(const std::string& path) {
  struct statvfs vfs {};
  ::statvfs(path.c_str(), &vfs);
  return vfs.f_bfree;
}

// Runs a command through the shell; its exit status.
inline int Shell(const std::string& command) { return std::system(command.c_str()); }

}  // namespace kw::faults
