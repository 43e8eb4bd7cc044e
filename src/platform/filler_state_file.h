#pragma once
// The program's record of the free-space wipe's filler files: one line per
// file (device, inode, the run that made it, host path) in "fillers" under
// the state directory. Every change is written to a temporary file, synced,
// renamed over the record and the directory synced, so that the record on
// the disk is always whole: the old one or the new one.
//
// A run is one record object from its first Add until nothing of its own is
// left recorded (or it ends). It holds an flock on a lock file of its own,
// "run-<id>.lock" beside the record, for that whole time; a reclaim takes a
// run for ended exactly when it can take that lock (or the file is gone).
// The kernel drops the lock however the process ends (closed, killed,
// crashed), so no guess is needed; a process id with its start time and
// the boot id would name a run too, but it is read from /proc, which a
// second program in another process namespace sharing the same home does not
// see. Ids are made unique by creating the lock file exclusively, so a
// reused process id never takes over an earlier run's entries.

#include <string>
#include <vector>

#include "platform/drive_map.h"
#include "platform/filler_record.h"

namespace kw {

class FillerStateFile final : public FillerRecord {
 public:
  // How a reclaim reaches a recorded filler's directory.
  enum class Reach {
    // As its path leads: the record is the user's own, and so are the
    // directories it names.
    kThroughLinks,
    // Only where no component of its path is a link: a record kept by root
    // for directories that an ordinary user may write, who could otherwise
    // swap a directory for a link between the look and the removal.
    kWithoutLinks,
  };
  // In directory (created when first needed); drives turns the filler files'
  // program paths into the host paths recorded. The runs still under way
  // in the records of alsoHeldBy (other directories, only read) hold their
  // fillers' names too.
  FillerStateFile(const DriveMap& drives, std::string directory, Reach reach = Reach::kThroughLinks,
                  std::vector<std::string> alsoHeldBy = {});
  // In DirectoryFromEnvironment(); the privileged helper's runs
  // (kHelperDirectory) hold their names too: the helper works as root in
  // the same directories, on a record of its own.
  explicit FillerStateFile(const DriveMap& drives);

  // The privileged free-space helper's record.
  static constexpr const char* kHelperDirectory = "/var/lib/kestrane-wipe";
  // Ends the run: its lock file goes and its lock is given up.
  ~FillerStateFile() override;
  FillerStateFile(const FillerStateFile&) = delete;
  FillerStateFile& operator=(const FillerStateFile&) = delete;

  void Add(const std::string& path, FileHandle file) override;
  // Reclaims this run's entries and those of runs that have ended; the
  // entries of a run still under way elsewhere are left as they are.
  std::error_code Reclaim() override;
  bool HeldElsewhere(const std::string& path) override;

  // $XDG_STATE_HOME/kestrane-wipe when XDG_STATE_HOME is an absolute path,
  // else $HOME/.local/state/kestrane-wipe; empty when neither is known.
  static std::string DirectoryFromEnvironment();
  // The record's host path.
  std::string RecordPath() const;
  // This run's id; empty while it holds nothing recorded.
  const std::string& RunId() const { return runId_; }

 private:
  // With the record's lock held.
  void StartRun();
  void EndRun();

  const DriveMap& drives_;
  std::string directory_;
  Reach reach_;
  std::vector<std::string> alsoHeldBy_;
  std::string runId_;
  int runLock_ = -1;
};

}  // namespace kw
