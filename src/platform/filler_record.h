#pragma once
// Where the free-space wipe records its filler files, so that one left behind
// by a run that was killed is found and deleted again later.

#include <string>
#include <system_error>

#include "platform/file_system.h"

namespace kw {

class FillerRecord {
 public:
  virtual ~FillerRecord() = default;
  // Records the open filler file at path; the record is on the disk when this
  // returns. Raises IoError when it cannot be.
  virtual void Add(const std::string& path, FileHandle file) = 0;
  // Deletes every recorded filler file of this run, or of a run that has
  // ended, that is still the same file (a regular file with one name);
  // forgets the others of those runs without touching them. The fillers of a
  // run still under way elsewhere are its own: kept, and recorded still.
  // No error when none of those runs' fillers is left, else the error that
  // kept one on the drive.
  [[nodiscard]] virtual std::error_code Reclaim() = 0;
  // Whether a run still under way elsewhere has a filler recorded at path:
  // that file is its run's own, and a wipe beside it takes another name.
  [[nodiscard]] virtual bool HeldElsewhere(const std::string& path) = 0;
};

}  // namespace kw
