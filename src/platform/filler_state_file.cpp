#include "platform/filler_state_file.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <tuple>
#include <vector>

#include "platform/file_system.h"
#include "platform/io_error.h"

namespace kw {

namespace {

constexpr const char* kRecordName = "fillers";

struct Entry {
  unsigned long long device;
  unsigned long long inode;
  std::string run;  // empty: written before entries named their run, which has ended since
  std::string hostPath;
};

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Paths are written with "\" and newline escaped, one entry a line.
std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else out += c;
  }
  return out;
}

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      ++i;
      out += text[i] == 'n' ? '\n' : text[i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Creates directory and its missing parents, for the owner only.
int MakeDirectories(const std::string& directory) {
  struct stat st;
  if (::stat(directory.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  const std::size_t slash = directory.find_last_of('/');
  if (slash != std::string::npos && slash > 0)
    if (const int error = MakeDirectories(directory.substr(0, slash))) return error;
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) return errno;
  return 0;
}

std::vector<Entry> ReadEntries(const std::string& record) {
  std::vector<Entry> entries;
  std::FILE* in = std::fopen(record.c_str(), "re");
  if (in == nullptr) return entries;
  std::string line;
  int c;
  auto take = [&] {
    unsigned long long device = 0, inode = 0;
    int used = 0;
    if (std::sscanf(line.c_str(), "%llu %llu %n", &device, &inode, &used) >= 2 && used > 0 &&
        static_cast<std::size_t>(used) < line.size()) {
      std::string rest = line.substr(static_cast<std::size_t>(used));
      // Host paths are absolute: a word before one is the run's id.
      std::string run;
      if (rest[0] != '/') {
        const std::size_t space = rest.find(' ');
        run = rest.substr(0, space);
        rest = space == std::string::npos ? std::string() : rest.substr(space + 1);
      }
      if (!rest.empty()) entries.push_back({device, inode, run, Unescape(rest)});
    }
    line.clear();
  };
  while ((c = std::fgetc(in)) != EOF) {
    if (c == '\n') take();
    else line.push_back(static_cast<char>(c));
  }
  if (!line.empty()) take();
  std::fclose(in);
  return entries;
}

// Writes entries over the record, whole or not at all; 0 or the error.
int WriteEntries(const std::string& directory, const std::vector<Entry>& entries) {
  const std::string record = directory + "/" + kRecordName;
  const std::string temporary = record + ".new" + std::to_string(::getpid());
  std::string text;
  for (const Entry& entry : entries)
    text += std::to_string(entry.device) + " " + std::to_string(entry.inode) + " " +
            (entry.run.empty() ? std::string() : entry.run + " ") + Escape(entry.hostPath) + "\n";
  {
    Fd out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (out.get() < 0) return errno;
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(out.get(), text.data() + done, text.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        const int error = errno;
        ::unlink(temporary.c_str());
        return error;
      }
      done += static_cast<std::size_t>(n);
    }
    if (::fsync(out.get()) != 0) {
      const int error = errno;
      ::unlink(temporary.c_str());
      return error;
    }
  }
  if (::rename(temporary.c_str(), record.c_str()) != 0) {
    const int error = errno;
    ::unlink(temporary.c_str());
    return error;
  }
  Fd dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return errno;
  if (::fsync(dir.get()) != 0) return errno;
  return 0;
}

// Held while the record is read and written again, so that two runs of the
// program do not lose each other's changes.
class RecordLock {
 public:
  explicit RecordLock(const std::string& directory)
      : fd_(::open((directory + "/" + kRecordName + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                   0600)) {
    if (fd_.get() >= 0)
      while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
      }
  }

 private:
  Fd fd_;
};

std::string RunLockPath(const std::string& directory, const std::string& run) {
  return directory + "/run-" + run + ".lock";
}

// Whether the run is over: its lock file is gone, or its lock can be taken.
// lock is then the taken lock (or -1), to be held until the run's entries
// are dealt with. A lock file that cannot be looked at is taken for a run
// still under way: its fillers are not deleted on a guess.
bool RunHasEnded(const std::string& directory, const std::string& run, int& lock) {
  lock = -1;
  if (run.empty()) return true;
  const int fd = ::open(RunLockPath(directory, run).c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  int result;
  while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
  }
  if (result != 0) {
    ::close(fd);
    return false;
  }
  lock = fd;
  return true;
}

// Whether a run other than ownRun, still under way, has a filler recorded at
// hostPath in the record in directory.
bool HeldByLiveRun(const std::string& directory, const std::string& hostPath, const std::string& ownRun) {
  struct stat dirStat;
  if (::stat(directory.c_str(), &dirStat) != 0) return false;  // nothing recorded yet
  RecordLock lock(directory);
  for (const Entry& entry : ReadEntries(directory + "/" + kRecordName)) {
    if (entry.hostPath != hostPath || entry.run.empty() || entry.run == ownRun) continue;
    int taken = -1;
    const bool ended = RunHasEnded(directory, entry.run, taken);
    if (taken >= 0) ::close(taken);
    if (!ended) return true;
  }
  return false;
}

}  // namespace

FillerStateFile::FillerStateFile(const DriveMap& drives, std::string directory, Reach reach,
                                 std::vector<std::string> alsoHeldBy)
    : drives_(drives), directory_(std::move(directory)), reach_(reach), alsoHeldBy_(std::move(alsoHeldBy)) {}

FillerStateFile::FillerStateFile(const DriveMap& drives)
    : FillerStateFile(drives, DirectoryFromEnvironment(), Reach::kThroughLinks, {kHelperDirectory}) {}

std::string FillerStateFile::DirectoryFromEnvironment() {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state != nullptr && state[0] == '/') return std::string(state) + "/kestrane-wipe";
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::string(home) + "/.local/state/kestrane-wipe";
  return {};
}

std::string FillerStateFile::RecordPath() const { return directory_ + "/" + kRecordName; }

void FillerStateFile::Add(const std::string& path, FileHandle file) {
  if (directory_.empty()) throw IoError(ENOENT);
  const auto host = drives_.ToHost(path);
  if (!host || host->empty()) throw IoError(ENOENT);
  struct stat st;
  if (::fstat(file, &st) != 0) throw IoError(errno);
  if (const int error = MakeDirectories(directory_)) throw IoError(error);
  RecordLock lock(directory_);
  // The run's lock is taken before its first entry is written, under the
  // record's lock, so that no reclaim sees an entry of a run not yet locked.
  if (runId_.empty()) StartRun();
  std::vector<Entry> entries = ReadEntries(RecordPath());
  const Entry added{static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino), runId_,
                    *host};
  for (const Entry& entry : entries)
    if (entry.device == added.device && entry.inode == added.inode && entry.hostPath == added.hostPath &&
        entry.run == added.run)
      return;
  entries.push_back(added);
  if (const int error = WriteEntries(directory_, entries)) throw IoError(error);
}

bool FillerStateFile::HeldElsewhere(const std::string& path) {
  const auto host = drives_.ToHost(path);
  if (!host || host->empty()) return false;
  if (!directory_.empty() && HeldByLiveRun(directory_, *host, runId_)) return true;
  for (const std::string& other : alsoHeldBy_)
    if (other != directory_ && HeldByLiveRun(other, *host, {})) return true;
  return false;
}

namespace {

// The directory that holds hostPath's last component, opened to look at and
// remove that entry through it (so that what is looked at is what is
// removed, whatever happens to the path meanwhile); name is the component.
// Without links: no component of the directory's path may be a link (ELOOP).
int OpenHoldingDirectory(const std::string& hostPath, FillerStateFile::Reach reach, std::string& name) {
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos || slash + 1 == hostPath.size()) {
    errno = ENOENT;
    return -1;
  }
  name = hostPath.substr(slash + 1);
  const std::string directory = slash == 0 ? "/" : hostPath.substr(0, slash);
  if (reach == FillerStateFile::Reach::kThroughLinks)
    return ::open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  return static_cast<int>(::syscall(SYS_openat2, AT_FDCWD, directory.c_str(), &how, sizeof how));
}

}  // namespace

std::error_code FillerStateFile::Reclaim() {
  if (directory_.empty()) return {};
  struct stat dirStat;
  if (::stat(directory_.c_str(), &dirStat) != 0) return {};  // nothing recorded yet
  RecordLock lock(directory_);
  const std::vector<Entry> entries = ReadEntries(RecordPath());
  // Per run met: whether it has ended, and its lock, held while its entries
  // are dealt with.
  struct RunState {
    bool ended;
    Fd lock;
  };
  std::map<std::string, RunState> runs;
  auto ended = [&](const std::string& run) {
    if (run == runId_ && !run.empty()) return true;  // this run's own: nothing of it is being written now
    auto found = runs.find(run);
    if (found == runs.end()) {
      int fd = -1;
      const bool over = RunHasEnded(directory_, run, fd);
      found = runs.emplace(std::piecewise_construct, std::forward_as_tuple(run), std::forward_as_tuple()).first;
      found->second.ended = over;
      found->second.lock.reset(fd);
    }
    return found->second.ended;
  };
  std::vector<Entry> kept;
  int firstError = 0;
  for (const Entry& entry : entries) {
    if (!ended(entry.run)) {
      kept.push_back(entry);  // a run under way: its fillers are its own
      continue;
    }
    std::string name;
    const Fd directory(OpenHoldingDirectory(entry.hostPath, reach_, name));
    struct stat st;
    if (directory.get() < 0 || ::fstatat(directory.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT || errno == ENOTDIR) continue;  // gone already
      // A link on the way where none may be: whatever it leads to is not
      // the filler recorded, and is not touched.
      if (errno == ELOOP && reach_ == Reach::kWithoutLinks) continue;
      if (firstError == 0) firstError = errno;
      kept.push_back(entry);
      continue;
    }
    // Only the file this program made: anything else now at that name (a
    // link, another file, one with a second name) is not touched.
    const bool same = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                      static_cast<unsigned long long>(st.st_dev) == entry.device &&
                      static_cast<unsigned long long>(st.st_ino) == entry.inode;
    if (!same) continue;
    if (::unlinkat(directory.get(), name.c_str(), 0) != 0 && errno != ENOENT) {
      if (firstError == 0) firstError = errno;
      kept.push_back(entry);
    }
  }
  if (kept.size() != entries.size()) {
    if (const int error = WriteEntries(directory_, kept); error != 0 && firstError == 0) firstError = error;
  }
  // The lock files of ended runs that have nothing recorded any more go,
  // while their locks are still held here.
  std::set<std::string> stillRecorded;
  for (const Entry& entry : kept) stillRecorded.insert(entry.run);
  for (auto& [run, state] : runs)
    if (state.ended && state.lock.get() >= 0 && stillRecorded.count(run) == 0)
      ::unlink(RunLockPath(directory_, run).c_str());
  if (!runId_.empty() && stillRecorded.count(runId_) == 0) EndRun();
  return SystemError(firstError);
}

void FillerStateFile::StartRun() {
  // Unique by the exclusive create: a lock file of an earlier process with
  // the same id (killed, its entries not yet reclaimed) is never reused.
  const std::string pid = std::to_string(::getpid());
  for (unsigned n = 0;; ++n) {
    const std::string run = pid + "-" + std::to_string(n);
    const int fd =
        ::open(RunLockPath(directory_, run).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw IoError(errno);
    }
    int result;
    while ((result = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
    }
    if (result != 0) {
      const int error = errno;
      ::unlink(RunLockPath(directory_, run).c_str());
      ::close(fd);
      throw IoError(error);
    }
    runId_ = run;
    runLock_ = fd;
    return;
  }
}

void FillerStateFile::EndRun() {
  if (runLock_ < 0) return;
  // Removed before the lock is given up: a reclaim that opened it meanwhile
  // takes the lock of a run that has ended, which is what it is.
  ::unlink(RunLockPath(directory_, runId_).c_str());
  ::close(runLock_);
  runLock_ = -1;
  runId_.clear();
}

FillerStateFile::~FillerStateFile() {
  if (runLock_ < 0) return;
  RecordLock lock(directory_);
  EndRun();
}

}  // namespace kw
