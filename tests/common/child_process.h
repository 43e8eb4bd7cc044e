#pragma once
// A program run by a test: its standard input, output and error on pipes, no
// display and a drive map of the test's own in its environment.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

extern char** environ;

namespace kw::testing {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// A state directory of the test program's own for the programs it runs, so
// that what runs of the program elsewhere recorded (under the user's
// ~/.local/state) is not theirs to reclaim, and theirs is not left there. It
// does not exist until a program creates it; removed when the test ends.
inline const std::string& ProgramStateHome() {
  struct Home {
    std::string top;
    Home() {
      char pattern[] = "/tmp/kw-test-state-XXXXXX";
      if (::mkdtemp(pattern) != nullptr) top = pattern;
    }
    ~Home() {
      std::error_code ignored;
      if (!top.empty()) std::filesystem::remove_all(top, ignored);
    }
  };
  static const Home home;
  static const std::string state = home.top.empty() ? std::string("/nonexistent") : home.top + "/state";
  return state;
}

// The environment of this process without a display and without a drive map,
// plus KESTRANE_DRIVES=drives and the test's own XDG_STATE_HOME. In the
// sanitizer build the leak check is off for the programs run: it cannot work
// under strace (ptrace).
inline std::vector<std::string> Environment(const std::string& drives) {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" || name == "KESTRANE_DRIVES" ||
        name == "XDG_STATE_HOME")
      continue;
    if (name == "ASAN_OPTIONS") {
      asan = entry + ":detect_leaks=0";
      continue;
    }
    env.push_back(entry);
  }
  env.push_back(asan);
  env.push_back("KESTRANE_DRIVES=" + drives);
  env.push_back("XDG_STATE_HOME=" + ProgramStateHome());
  return env;
}

// A program started with its standard input, output and error on pipes;
// extraEnvironment ("NAME=value") is added to Environment(drives).
class Child {
 public:
  Child(std::vector<std::string> argv, const std::string& drives, const std::string& cwd = "/",
        const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> env = Environment(drives);
    env.insert(env.end(), extraEnvironment.begin(), extraEnvironment.end());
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
    // A program may end before it reads its input: writing that input must
    // then fail with EPIPE here rather than end the test. The program itself
    // starts with SIGPIPE's default action.
    static const bool pipeSignalIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
    static_cast<void>(pipeSignalIgnored);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    const int spawned = ::posix_spawnp(&pid_, argv[0].c_str(), &actions, &attributes, argp.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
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
    if (!input.empty() && ::write(in_, input.data(), input.size()) != static_cast<ssize_t>(input.size()) &&
        errno != EPIPE)
      ADD_FAILURE() << "cannot write the input";
    ::close(in_);
    in_ = -1;
  }

  // Reads standard error until it holds text; false when it ends first or
  // nothing comes for a minute. What was read stays part of Wait()'s outcome.
  bool ReadErrorUntil(const std::string& text) {
    while (outcome_.err.find(text) == std::string::npos) {
      pollfd ready{err_, POLLIN, 0};
      if (err_ < 0 || ::poll(&ready, 1, 60000) != 1) return false;
      char buffer[4096];
      const ssize_t n = ::read(err_, buffer, sizeof buffer);
      if (n > 0) {
        outcome_.err.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        return false;
      }
    }
    return true;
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

}  // namespace kw::testing
