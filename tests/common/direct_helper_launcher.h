#pragma once
// Starts the free-space helper as pkexec would once the user is authorised:
// as this (root) process, PKEXEC_UID naming the calling user, its standard
// input and output on pipes; optionally traced with strace, its writes from
// the 20th on held 0.2 s each, so that a test can act while it fills. Or,
// as pkexec refused, a program that ends at once without a word.

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "startup/free_space_helper_client.h"

extern char** environ;

namespace kw::testing {

class DirectHelperLauncher final : public HelperLauncher {
 public:
  DirectHelperLauncher(std::string helper, uid_t user, bool held = false)
      : DirectHelperLauncher(std::move(helper), std::to_string(user), held) {}
  // callingUser is PKEXEC_UID as given, also one pkexec would never set.
  DirectHelperLauncher(std::string helper, std::string callingUser, bool held)
      : helper_(std::move(helper)), callingUser_(std::move(callingUser)), held_(held) {}

  // Started as this account instead (setpriv), as pkexec never would: what
  // the helper does without root's rights.
  void StartAs(uid_t uid, gid_t gid) { account_ = {uid, gid}; }

  std::optional<StartedHelper> Start(const std::string& hostDirectory) override {
    ++starts;
    std::vector<std::string> argv;
    if (account_)
      argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(account_->first),
              "--regid=" + std::to_string(account_->second), "--clear-groups", "--"};
    if (held_)
      argv.insert(argv.end(), {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=pwrite64", "-e",
                               "inject=pwrite64:delay_enter=200000:when=20+"});
    argv.push_back(helper_);
    argv.push_back(hostDirectory);
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
      if (std::string(*e).rfind("PKEXEC_UID=", 0) != 0 && std::string(*e).rfind("ASAN_OPTIONS=", 0) != 0)
        env.emplace_back(*e);
    // The sanitizer build's leak check cannot work under strace (ptrace).
    const char* asan = std::getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan != nullptr ? std::string(asan) + ":" : "") + "detect_leaks=0");
    env.push_back("PKEXEC_UID=" + callingUser_);
    auto pointers = [](std::vector<std::string>& strings) {
      std::vector<char*> p;
      for (auto& s : strings) p.push_back(s.data());
      p.push_back(nullptr);
      return p;
    };
    auto argp = pointers(argv);
    auto envp = pointers(env);
    int to[2], from[2];
    if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from[1], 1);
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(to[0]);
    ::close(from[1]);
    if (spawned != 0) return std::nullopt;
    return StartedHelper{to[1], from[0], pid};
  }

  int starts = 0;

 private:
  std::string helper_;
  std::string callingUser_;
  bool held_;
  std::optional<std::pair<uid_t, gid_t>> account_;
};

// No helper can be started (no pkexec).
class NoHelperLauncher final : public HelperLauncher {
 public:
  std::optional<StartedHelper> Start(const std::string&) override { return std::nullopt; }
};

}  // namespace kw::testing
