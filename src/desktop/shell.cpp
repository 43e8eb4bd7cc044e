#include "desktop/shell.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/drive_map.h"
#include "process/program_file.h"

namespace kw {

namespace {

// The executable a bare program name stands for, searched on PATH as execvp
// would; resolved before forking, so that the child only calls what is safe
// after fork in a program with threads.
std::string FindProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return {};
}

std::string ProgramFileDirectory() {
  const std::string& path = ProgramFile();
  if (path.empty()) return {};
  std::size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

std::string HostShell::HostDirectory(const std::string& directory) const {
  if (drives_ != nullptr)
    if (auto host = drives_->ToHost(directory)) return *host;
  return ProgramFileDirectory();
}

void HostShell::OpenDocument(const std::string& document, const std::string& directory) {
  const std::string program = FindProgram(opener_);
  if (program.empty()) return;
  const std::string hostDir = HostDirectory(directory);
  std::vector<std::string> args{opener_, document};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const pid_t child = ::fork();
  if (child == 0) {
    // The child only forks the opener and leaves, so the opener is not our
    // child and is reaped by the system when it ends.
    const pid_t grandchild = ::fork();
    if (grandchild == 0) {
      if (!hostDir.empty() && ::chdir(hostDir.c_str()) != 0) ::_exit(127);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::_exit(0);
  }
  if (child > 0) {
    while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace kw
