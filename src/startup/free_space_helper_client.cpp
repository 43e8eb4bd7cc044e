#include "startup/free_space_helper_client.h"

#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/drive_map.h"
#include "platform/helper_channel.h"
#include "platform/io_error.h"

extern char** environ;

namespace kw {

namespace {

// The stop flag is looked at this often while the helper works.
constexpr int kStopLookMs = 50;

void Reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// "I/O error N: ..." as the helper's error text reads; 0 for another text.
int ErrorNumberOf(const std::string& text) {
  constexpr std::string_view prefix = "I/O error ";
  if (text.rfind(prefix, 0) != 0) return 0;
  return std::atoi(text.c_str() + prefix.size());
}

}  // namespace

std::optional<StartedHelper> PkexecLauncher::Start(const std::string& hostDirectory) {
  if (::access(kPkexec, X_OK) != 0 || ::access(kHelper, X_OK) != 0) return std::nullopt;
  int to[2], from[2];
  if (::pipe2(to, O_CLOEXEC) != 0) return std::nullopt;
  if (::pipe2(from, O_CLOEXEC) != 0) {
    ::close(to[0]);
    ::close(to[1]);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from[1], 1);
  // pkexec's own complaints (no agent, no terminal) are no text of the
  // program's: where it cannot ask, the wipe runs as the user and says what
  // it did not reach. Its password prompt on a terminal goes to /dev/tty.
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args{kPkexec, kHelper, hostDirectory};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  const int spawned = ::posix_spawn(&pid, kPkexec, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(to[0]);
  ::close(from[1]);
  if (spawned != 0) {
    ::close(to[1]);
    ::close(from[0]);
    return std::nullopt;
  }
  return StartedHelper{to[1], from[0], pid};
}

bool HelperWanted(const std::string& hostRoot) {
  if (::geteuid() == 0) return false;
  struct stat st;
  struct statfs fs;
  if (::stat(hostRoot.c_str(), &st) != 0 || ::statfs(hostRoot.c_str(), &fs) != 0) return false;
  // btrfs names its subvolumes by devices of its own, not by its disk's.
  return major(st.st_dev) != 0 || static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC;
}

std::optional<FreeSpaceResult> RunFreeSpaceThroughHelper(HelperLauncher& launcher, const std::string& hostDirectory,
                                                         const CommandPorts& ports) {
  const auto started = launcher.Start(hostDirectory);
  if (!started) return std::nullopt;
  struct Closer {
    const StartedHelper& helper;
    ~Closer() {
      ::close(helper.toHelper);
      ::close(helper.fromHelper);
      Reap(helper.pid);
    }
  } closer{*started};

  HelperChannel channel(started->fromHelper, started->toHelper);
  // Refused or cancelled by polkit, or no agent: pkexec ends without the
  // helper's hello, and the wipe is the caller's.
  const auto hello = channel.Receive();
  if (!hello || hello->kind != HelperMessageKind::kHello || hello->numbers[0] != HelperChannel::kVersion)
    return std::nullopt;
  HelperMessage mine(HelperMessageKind::kHello);
  mine.numbers[0] = HelperChannel::kVersion;
  if (!channel.Send(mine)) return std::nullopt;

  FreeSpaceResult result;
  bool begun = false;  // the helper has accepted the directory and works
  bool stopSent = false;
  for (;;) {
    if (!stopSent && ports.stop.Requested()) {
      static_cast<void>(channel.Send(HelperMessage(HelperMessageKind::kStop)));
      stopSent = true;
    }
    pollfd ready{started->fromHelper, POLLIN, 0};
    const int n = ::poll(&ready, 1, kStopLookMs);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    const auto message = channel.Receive();
    if (!message) break;
    switch (message->kind) {
      case HelperMessageKind::kStatus:
        begun = true;
        ports.ui.SetStatus(message->text, message->flag);
        break;
      case HelperMessageKind::kCursor:
        ports.ui.SetBusyCursor(message->flag);
        break;
      case HelperMessageKind::kProgress:
        begun = true;
        ports.ui.ShowProgress(message->numbers[0], message->numbers[1], message->numbers[2]);
        break;
      case HelperMessageKind::kMessage:
        ports.ui.ShowMessage(message->text);
        static_cast<void>(channel.Send(HelperMessage(HelperMessageKind::kAnswer)));
        break;
      case HelperMessageKind::kError: {
        // The helper refused the directory before it began: the wipe is
        // the caller's; an error of its run is this run's.
        const int error = ErrorNumberOf(message->text);
        if (!begun && error == 0) return std::nullopt;
        throw IoError(error != 0 ? error : EIO);
      }
      case HelperMessageKind::kEnd:
        result.done = message->flag;
        result.written = message->numbers[0];
        result.target = message->numbers[1];
        result.reservedMiBNotReached = message->numbers[2];
        result.trimmed = message->flag2;
        result.reachKnown = true;  // as the helper's run knew it
        return result;
      default:
        break;  // nothing the program is sent
    }
  }
  // The helper ended without its end: the run did not finish.
  if (ports.stop.Requested()) return result;
  throw IoError(EPIPE);
}

FreeSpaceResult RunFreeSpaceWhereItReaches(const FreeSpaceTarget& target, const CommandPorts& ports,
                                           HelperLauncher& launcher) {
  const Drive* drive = ports.files.Drives().Find(target.drive);
  if (drive != nullptr && HelperWanted(drive->root)) {
    if (auto result = RunFreeSpaceThroughHelper(launcher, drive->root, ports)) return *result;
  }
  return RunFreeSpaceCommand(target, ports);
}

}  // namespace kw
