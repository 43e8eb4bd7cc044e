// kestrane-wipe-free-space: the privileged helper of the free-space wipe.
// Started through pkexec (the polkit action example.kestrane.wipe.free-space)
// by a program run by an ordinary user, it wipes the unused space of one
// directory as root, so that the fill reaches the blocks kept for the
// administrator and the drive may be trimmed. It talks to the program over
// its standard input and output (HelperChannel): the status texts, the
// message boxes and their answers, errors, the end; the program may ask it
// to stop, and when the program is gone (the pipe ends) or says anything
// this protocol does not know, it stops: its fillers are deleted first.
//
// It trusts neither its arguments nor its environment beyond this: the one
// argument is an absolute directory, reached without following any link
// and opened once; the user pkexec names (PKEXEC_UID) must be allowed to
// write into it; everything the wipe makes is made through that open
// directory (its /proc/self/fd entry), never by its name again. Its record
// of fillers is its own, under /var/lib/kestrane-wipe/, reclaimed at every
// start like the program's.
//
//   kestrane-wipe-free-space DIRECTORY     (as root, PKEXEC_UID set)
// Exit status 0 after "done.", 1 after an error (sent as kError), 2 when the
// start is refused (sent as kError too), 3 after a stop.

#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/byte_source.h"
#include "engine/command_ports.h"
#include "engine/free_space_command.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/helper_channel.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace kw {
namespace {

constexpr const char* kRecordDirectory = FillerStateFile::kHelperDirectory;
constexpr int kExitDone = 0;
constexpr int kExitError = 1;
constexpr int kExitRefused = 2;
constexpr int kExitStopped = 3;

// The user pkexec ran this for: PKEXEC_UID, digits only.
std::optional<uid_t> CallingUser() {
  const char* text = std::getenv("PKEXEC_UID");
  if (text == nullptr || *text == '\0' || std::strlen(text) > 10) return std::nullopt;
  unsigned long long value = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(*c - '0');
  }
  if (value >= 0xffffffffULL) return std::nullopt;
  return static_cast<uid_t>(value);
}

// The directory, absolute and reached without following any link, opened
// once; -1 with errno set otherwise.
int OpenDirectory(const std::string& path) {
  if (path.empty() || path[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  open_how how{};
  how.flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how));
}

// Whether user may write into the open directory: asked as that user (its
// groups too), in a child process that takes on the user's identity.
bool UserMayWrite(int directory, uid_t user) {
  const passwd* account = ::getpwuid(user);
  if (account == nullptr) return false;
  const gid_t group = account->pw_gid;
  const std::string name = account->pw_name;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const bool may = ::initgroups(name.c_str(), group) == 0 && ::setresgid(group, group, group) == 0 &&
                     ::setresuid(user, user, user) == 0 && ::faccessat(directory, ".", W_OK | X_OK, AT_EACCESS) == 0;
    ::_exit(may ? 0 : 1);
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The wipe's side of the user, carried to the program. A message box waits
// for the program's answer, or for a stop.
class ChannelUserInterface final : public UserInterface {
 public:
  ChannelUserInterface(HelperChannel& channel, const StopFlag& stop) : channel_(channel), stop_(stop) {}

  void ShowMessage(const std::string& text) override {
    std::unique_lock lock(mutex_);
    answered_ = false;
    HelperMessage message{HelperMessageKind::kMessage, text};
    if (!channel_.Send(message)) return;
    answer_.wait(lock, [this] { return answered_ || stop_.Requested(); });
  }
  void SetStatus(const std::string& text, bool repaintNow) override {
    HelperMessage message{HelperMessageKind::kStatus, text};
    message.flag = repaintNow;
    Send(message);
  }
  void SetBusyCursor(bool busy) override {
    HelperMessage message{HelperMessageKind::kCursor};
    message.flag = busy;
    Send(message);
  }
  void ShowProgress(long long written, long long target, long long elapsedMs) override {
    HelperMessage message{HelperMessageKind::kProgress};
    message.numbers[0] = written;
    message.numbers[1] = target;
    message.numbers[2] = elapsedMs;
    Send(message);
  }

  // Main thread: the program closed the box; or a stop, which ends the wait too.
  void Answered() {
    std::lock_guard lock(mutex_);
    answered_ = true;
    answer_.notify_all();
  }
  void Wake() {
    std::lock_guard lock(mutex_);
    answer_.notify_all();
  }

  void Send(const HelperMessage& message) {
    std::lock_guard lock(sendMutex_);
    static_cast<void>(channel_.Send(message));
  }

 private:
  HelperChannel& channel_;
  const StopFlag& stop_;
  std::mutex mutex_;
  std::mutex sendMutex_;
  std::condition_variable answer_;
  bool answered_ = false;
};

// The helper's record, for a helper that makes every file it fills itself:
// whatever stands at a filler's name that this run has not made (another
// run's filler, the program's or root's own, on a record this helper does
// not read; a file of the user's) is left as it is, and the wipe takes the
// next name. Reusing it would let root truncate a file it did not make.
class OwnFillersOnly final : public FillerRecord {
 public:
  OwnFillersOnly(FillerStateFile& record, const DriveMap& drives) : record_(record), drives_(drives) {}
  void Add(const std::string& path, FileHandle file) override { record_.Add(path, file); }
  std::error_code Reclaim() override { return record_.Reclaim(); }
  bool HeldElsewhere(const std::string& path) override {
    if (record_.HeldElsewhere(path)) return true;
    const auto host = drives_.ToHost(path);
    struct stat st;
    return host && (::lstat(host->c_str(), &st) == 0 || errno != ENOENT);
  }

 private:
  FillerStateFile& record_;
  const DriveMap& drives_;
};

void SendError(HelperChannel& channel, const std::string& text) {
  static_cast<void>(channel.Send(HelperMessage{HelperMessageKind::kError, text}));
}

int Run(int argc, char** argv) {
  HelperChannel channel(STDIN_FILENO, STDOUT_FILENO);
  HelperMessage hello{HelperMessageKind::kHello};
  hello.numbers[0] = HelperChannel::kVersion;
  if (!channel.Send(hello)) return kExitRefused;
  const auto theirs = channel.Receive();
  if (!theirs || theirs->kind != HelperMessageKind::kHello || theirs->numbers[0] != HelperChannel::kVersion) {
    SendError(channel, "kestrane-wipe-free-space: the program speaks another protocol");
    return kExitRefused;
  }
  if (::geteuid() != 0) {
    SendError(channel, "kestrane-wipe-free-space: not started as root");
    return kExitRefused;
  }
  // Fillers that a killed run left go first, whatever this run is asked:
  // the record names only what earlier runs made themselves.
  {
    const DriveMap none;
    // The directories recorded are ordinary users': reached without a link,
    // so that none swapped for one leads root's removal elsewhere.
    static_cast<void>(FillerStateFile(none, kRecordDirectory, FillerStateFile::Reach::kWithoutLinks).Reclaim());
  }
  const auto user = CallingUser();
  if (!user) {
    SendError(channel, "kestrane-wipe-free-space: no calling user (PKEXEC_UID)");
    return kExitRefused;
  }
  if (argc != 2) {
    SendError(channel, "kestrane-wipe-free-space: one DIRECTORY expected");
    return kExitRefused;
  }
  const std::string path = argv[1];
  const int directory = OpenDirectory(path);
  if (directory < 0) {
    SendError(channel, "kestrane-wipe-free-space: " + path + ": " + IoError(errno).what());
    return kExitRefused;
  }
  if (!UserMayWrite(directory, *user)) {
    SendError(channel, "kestrane-wipe-free-space: " + path + ": " + IoError(EACCES).what());
    return kExitRefused;
  }

  // Every filler is made through the open directory; the record names it by
  // the path it was opened as, for a later run's reclaim.
  HostFileSystem files(DriveMap({Drive{'D', "/proc/self/fd/" + std::to_string(directory)}}));
  std::string root = path;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  const DriveMap recorded({Drive{'D', root}});
  FillerStateFile record(recorded, kRecordDirectory, FillerStateFile::Reach::kWithoutLinks);
  OwnFillersOnly ownRecord(record, files.Drives());

  // SIGTERM, SIGINT, SIGHUP stop the wipe as a stop from the program does;
  // a program gone makes writes to the pipe fail instead of ending this.
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&signals, signo);
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  const int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);

  StopFlag stop;
  ChannelUserInterface ui(channel, stop);
  SystemClock clock;
  ByteSource source;
  CommandPorts ports{files, source, clock, ui, stop};
  ports.fillers = &ownRecord;
  FreeSpaceResult result;
  std::exception_ptr error;
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    SendError(channel, std::string("kestrane-wipe-free-space: ") + IoError(errno).what());
    return kExitError;
  }
  std::thread worker([&] {
    try {
      result = RunFreeSpaceCommand({'d', path}, ports);
    } catch (...) {
      error = std::current_exception();
    }
    const char done = 1;
    static_cast<void>(::write(wake[1], &done, 1));
  });
  for (;;) {
    pollfd ready[3] = {{wake[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}, {signalFd, POLLIN, 0}};
    // Once stopped, only the worker's end is waited for.
    const nfds_t watched = stop.Requested() ? 1 : 3;
    if (::poll(ready, watched, -1) < 0) {
      if (errno != EINTR) {
        stop.Request();
        ui.Wake();
      }
      continue;
    }
    if (ready[0].revents != 0) break;
    if (watched == 1) continue;
    if (ready[1].revents != 0) {
      const auto message = channel.Receive();
      if (message && message->kind == HelperMessageKind::kAnswer) {
        ui.Answered();
        continue;
      }
    } else if (ready[2].revents == 0) {
      continue;
    }
    // A signal, kStop, the end of the pipe, or anything outside the protocol.
    stop.Request();
    ui.Wake();
  }
  worker.join();
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const std::exception& e) {
      SendError(channel, e.what());
    } catch (...) {
      SendError(channel, "kestrane-wipe-free-space: the wipe failed");
    }
    return kExitError;
  }
  HelperMessage end{HelperMessageKind::kEnd};
  end.flag = result.done;
  end.numbers[0] = result.written;
  end.numbers[1] = result.target;
  end.numbers[2] = result.reservedMiBNotReached;
  end.flag2 = result.trimmed;
  ui.Send(end);
  return result.done ? kExitDone : kExitStopped;
}

}  // namespace
}  // namespace kw

int main(int argc, char** argv) { return kw::Run(argc, argv); }
