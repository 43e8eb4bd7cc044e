#pragma once
// The free-space wipe: fills the root directory of one drive with filler files
// of pseudo-random bytes until 99.9 % of the drive's free space has been
// written, announces the clean-up and deletes the filler files again, so that
// data left behind by earlier deletions is overwritten.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/block_fill.h"
#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/filler_record.h"

namespace kw {

class FreeSpaceWipe {
 public:
  // stop, when given, is looked at before every block: once set, the writing
  // ends, the filler files are deleted and Stopped is raised. record, when
  // given, holds every filler file from before its first block until it is
  // deleted; the wipe first reclaims what an earlier run left in it. source
  // fills the filler files, reseeded from clock at the start of every wipe;
  // it serves this wipe alone while it runs.
  FreeSpaceWipe(FileSystem& files, UserInterface& ui, Clock& clock, ByteSource& source,
                const StopFlag* stop = nullptr, FillerRecord* record = nullptr);
  ~FreeSpaceWipe();

  // The letter of the drive being wiped, as the drive box holds it (lower
  // case), or '\0' when no drive is selected. Set at the start of every wipe.
  std::string WipeDrive;
  // How many bytes the wipe writes at least; -1 when the drive's free space
  // cannot be read. Set at the start of every wipe.
  std::int64_t WipeTarget = 0;
  // The paths of this wipe's filler files, in the order of creation, each
  // once. Emptied at the start and at the end of every wipe; when deleting
  // them at the end fails, it keeps the ones still on the drive.
  std::vector<std::string> FillerList;

  // Runs the whole wipe on the drive the drive box holds: driveChar is its
  // letter (lower case) or '\0' when none is selected. Raises IoError when a
  // filler file cannot be created, written, synced, closed or deleted; a full
  // drive is no error. Before an error or a stop leaves the writing, every
  // filler file written so far is deleted again. "done." is shown only when
  // no recorded filler file is left.
  void WipeFreeSpace(char driveChar);

  // The file layer the wipe works on.
  FileSystem& Files() const { return files_; }
  // The filler bytes the last wipe wrote.
  std::int64_t Written() const { return written_; }

  // The status text while the wipe writes: kProgressText and the megabytes
  // written; once it has written for more than kProgressAfterMs, followed by
  // " of T M — X %, about M min left" (the target, the whole percentage, the
  // time left from the average rate so far; under a minute "less than a
  // minute left"). A target that is not known adds nothing.
  static std::string ProgressText(std::int64_t written, std::int64_t target, std::int64_t elapsedMs);
  // "about M min left" or "less than a minute left" at the average rate of
  // written bytes (> 0) in elapsedMs (> 0): the window's and the terminal's
  // progress end with it.
  static std::string TimeLeftText(std::int64_t written, std::int64_t target, std::int64_t elapsedMs);

  // Sets WipeTarget from the free space of WipeDrive, under the busy cursor.
  void ProbeFreeSpace();

  // free - free * 0.001 in extended precision, to the nearest integer, halves
  // to even; -1 (free space unknown) stays -1.
  static std::int64_t TargetFor(std::int64_t freeBytes);

  // "<drive>:\unused<number>.tmp" in the root of the drive.
  static std::string FillerPath(char drive, std::int32_t number);

  static constexpr std::int64_t kFillerFileCap = 2'000'000'000;
  static constexpr std::int64_t kMinimumTotal = 1'000'000;
  static constexpr std::int64_t kProgressUnit = 1'000'000;
  // A filler file that cannot be opened again is tried again this many times
  // in a row (after its first try) before the wipe gives up on it and cleans up.
  static constexpr int kOpenRetries = 8;
  // The figures of the progress text join it after this long.
  static constexpr std::int64_t kProgressAfterMs = 1000;

  static constexpr std::string_view kProgressText = "Wiping unused space...";
  static constexpr std::string_view kCannotAccessText = "Cannot access file";
  static constexpr std::string_view kCleanupText = "Cleanup temp file";
  static constexpr std::string_view kDoneText = "done.";

 private:
  // Writes the filler cycles; returns when the target is reached, the drive
  // is full or a filler file could not be opened again.
  void WriteFillers();
  // Fills one opened filler file; returns false when the drive became full.
  bool FillFile(FileHandle file, std::int64_t& total);
  void ShowProgress(std::int64_t total);
  // Deletes what this wipe has written after an error ended it.
  void DeleteFillersAfterError();
  void CleanUp();

  FileSystem& files_;
  UserInterface& ui_;
  Clock& clock_;
  ByteSource& source_;
  const StopFlag* stop_;
  FillerRecord* record_;
  std::unique_ptr<Block> block_;
  std::int64_t shownFigure_ = -1;
  std::int64_t written_ = 0;
  std::int64_t writingStarted_ = 0;  // the clock's elapsed milliseconds
  std::string progress_;
};

}  // namespace kw
