#pragma once
// What depends on rights, run as an ordinary account: a desktop user is not
// root, and root reads, lists and writes everything. In a child process, as
// user nobody (this process's own account when it is not root already).

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kw::testing {

// Runs check in a child as user nobody; what it returns (empty: all held)
// comes back, or why the child could not run it.
inline std::string AsNobody(const std::function<std::string()>& check) {
  int pipe[2];
  if (::pipe(pipe) != 0) return "no pipe";
  const pid_t child = ::fork();
  if (child < 0) return "no child";
  if (child == 0) {
    ::close(pipe[0]);
    if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0))
      ::_exit(100);
    const std::string failed = check();
    static_cast<void>(!::write(pipe[1], failed.data(), failed.size()));
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string failed;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;)
    failed.append(buffer, static_cast<std::size_t>(got));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status)) return "the child did not end: " + std::to_string(status) + "; " + failed;
  if (WEXITSTATUS(status) == 100) return "cannot become user nobody";
  return failed;
}

}  // namespace kw::testing
