#pragma once
// The program's record of the free-space wipe's filler files: one line per
// file (device, inode, host path) in "fillers" under the state directory.
// Every change is written to a temporary file, synced, renamed over the
// record and the directory synced, so that the record on the disk is always
// whole: the old one or the new one.

#include <string>

#include "platform/drive_map.h"
#include "platform/filler_record.h"

namespace kw {

class FillerStateFile final : public FillerRecord {
 public:
  // In directory (created when first needed); drives turns the filler files'
  // program paths into the host paths recorded.
  FillerStateFile(const DriveMap& drives, std::string directory);
  // In DirectoryFromEnvironment().
  explicit FillerStateFile(const DriveMap& drives);

  void Add(const std::string& path, FileHandle file) override;
  std::error_code Reclaim() override;

  // $XDG_STATE_HOME/kestrane-wipe when XDG_STATE_HOME is an absolute path,
  // else $HOME/.local/state/kestrane-wipe; empty when neither is known.
  static std::string DirectoryFromEnvironment();
  // The record's host path.
  std::string RecordPath() const;

 private:
  const DriveMap& drives_;
  std::string directory_;
};

}  // namespace kw
