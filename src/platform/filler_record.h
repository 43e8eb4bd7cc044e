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
};

}  // namespace kw
