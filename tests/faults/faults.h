#pragma once
// What the fault tests share: running a program (a driver or the built
// program) bounded by timeout(1), optionally under strace with a fault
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

#include "common/fixtures.h"

extern char** environ;

namespace kw::faults {

// Every run ends within this many seconds, or timeout(1) kills it.
inline constexpr int kRunSeconds = 60;
// timeout(1)'s status when it had to kill the program.
inline constexpr int kKilledByTimeout = 137;

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// The environment of this process without a display and without a drive map,
// plus KESTRANE_DRIVES=drives. In the sanitizer build the leak check is off
// for the programs run: it cannot work under strace (ptrace).
inline std::vector<std::string> Environment(const std::string& drives) {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "KESTRANE_DRIVES")
      continue;
    if (name == "ASAN_OPTIONS") {
      asan = entry + ":detect_leaks=0";
      continue;
    }
    env.push_back(entry);
  }
  env.push_back(asan);
  env.push_back("KESTRANE_DRIVES=" + drives);
  return env;
}

// A program started with its standard input, output and error on pipes.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& drives, const std::string& cwd = "/") {
    std::vector<std::string> env = Environment(drives);
    auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> p;
      for (auto& s : strings) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(env);
    int in[2], out[2], err[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe: " << std::strerror(errno);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    const int spawned = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      pid_ = -1;
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    for (int fd : {in_, out_, err_})
      if (fd >= 0) ::close(fd);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }

  // Writes input (small: it fits in the pipe) and ends the input.
  void Input(const std::string& input) {
    if (in_ < 0) return;
    if (!input.empty() && ::write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size()))
      ADD_FAILURE() << "cannot write the input";
    ::close(in_);
    in_ = -1;
  }

  // Reads the output until both pipes end, then waits for the program.
  Outcome Wait() {
    Input("");
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    std::string* sinks[2] = {&outcome_.out, &outcome_.err};
    int open = (out_ >= 0) + (err_ >= 0);
    while (open > 0) {
      if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd < 0 || fds[i].revents == 0) continue;
        char buffer[4096];
        const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
        if (n > 0) {
          sinks[i]->append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
          ::close(fds[i].fd);
          fds[i].fd = -1;
          --open;
        }
      }
    }
    out_ = err_ = -1;
    if (pid_ > 0) {
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      outcome_.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      pid_ = -1;
    }
    return outcome_;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1, err_ = -1;
  Outcome outcome_;
};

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

struct FileState {
  std::string contents;
  ino_t inode;
  mode_t mode;
  nlink_t links;
  bool operator==(const FileState&) const = default;
};

// Every regular file below root (links not followed), by its path relative to root.
inline std::map<std::string, FileState> Snapshot(const std::string& root) {
  std::map<std::string, FileState> files;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
    const std::string path = it->path().string();
    const struct stat st = testing::Stat(path);
    files[std::filesystem::relative(path, root).string()] = {testing::ReadFile(path), st.st_ino, st.st_mode,
                                                             st.st_nlink};
  }
  return files;
}

inline bool AllFiller(const std::string& data) {
  return std::all_of(data.begin(), data.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 1 && b <= 240;
  });
}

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
