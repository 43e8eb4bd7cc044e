#include "engine/free_space_wipe.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include "engine/byte_source.h"
#include "engine/name_reuse.h"
#include "platform/io_error.h"
#include "platform/paths.h"

namespace kw {

namespace {

// The drive has no room left for the filler files.
bool IsFull(int error) { return error == ENOSPC || error == EDQUOT; }
bool IsFull(std::error_code error) { return IsFull(error.value()); }

// An open filler file; closed when left by an exception, whatever closing
// reports then.
class FillerHandle {
 public:
  FillerHandle(FileSystem& files, FileHandle file) : files_(files), file_(file) {}
  FillerHandle(const FillerHandle&) = delete;
  FillerHandle& operator=(const FillerHandle&) = delete;
  ~FillerHandle() {
    // The error that leaves the writing is the one to report.
    if (file_ != kNoFile) static_cast<void>(files_.TryClose(file_));
  }

  FileHandle get() const { return file_; }

  // Closes the file; what closing reports (the handle is gone either way).
  [[nodiscard]] std::error_code Close() {
    const FileHandle file = file_;
    file_ = kNoFile;
    return files_.TryClose(file);
  }

 private:
  FileSystem& files_;
  FileHandle file_;
};

// Closes a filler file; false when closing reports a full drive. Other
// failures raise IoError.
bool CloseLeavesRoom(FillerHandle& file) {
  const auto error = file.Close();
  if (error && !IsFull(error)) throw IoError(error);
  return !error;
}

}  // namespace

FreeSpaceWipe::FreeSpaceWipe(FileSystem& files, UserInterface& ui, Clock& clock, ByteSource& source,
                             const StopFlag* stop, FillerRecord* record)
    : files_(files),
      ui_(ui),
      clock_(clock),
      source_(source),
      stop_(stop),
      record_(record),
      block_(std::make_unique<Block>()) {}

FreeSpaceWipe::~FreeSpaceWipe() = default;

std::int64_t FreeSpaceWipe::TargetFor(std::int64_t freeBytes) {
  // Extended precision (a 64-bit mantissa on x86), rounded in the default
  // mode: to the nearest integer, halves to the even one.
  const long double free = static_cast<long double>(freeBytes);
  return static_cast<std::int64_t>(std::llrint(free - free * 0.001L));
}

std::string FreeSpaceWipe::FillerPath(char drive, std::int32_t number) {
  // Without a drive letter (no drive selected) there is no root to put the
  // file in.
  if (DriveNumber(drive) == 0) throw IoError(ENOENT);
  std::string path(1, drive);
  path += ":\\unused";
  path += std::to_string(number);
  path += ".tmp";
  return path;
}

void FreeSpaceWipe::ProbeFreeSpace() {
  ui_.SetBusyCursor(true);
  // DriveNumber takes the letter in either case: 'c' and 'C' are both drive 3.
  const char letter = WipeDrive.empty() ? '\0' : WipeDrive[0];
  // The blocks of files deleted just before are what the wipe is for, but a
  // file system may count them as used until it has committed their release
  // (btrfs does): it commits first, so that the target covers them. A commit
  // that fails leaves the figure as the file system gives it.
  static_cast<void>(files_.CommitDrive(DriveNumber(letter)));
  // Free space that cannot be read counts as -1 bytes: the wipe then writes
  // its minimum.
  WipeTarget = TargetFor(files_.DiskFree(DriveNumber(letter)).value_or(-1));
  ui_.SetBusyCursor(false);
}

void FreeSpaceWipe::WipeFreeSpace(char driveChar) {
  WipeDrive.assign(1, driveChar);
  // Filler files that a killed run left behind go first, so that their room
  // counts as free; one that cannot go keeps "done." from being shown (the
  // clean-up asks again).
  if (record_ != nullptr) static_cast<void>(record_->Reclaim());
  ProbeFreeSpace();
  FillerList.clear();
  source_.Seed(clock_.MillisecondsSinceMidnightUtc());
  shownFigure_ = -1;
  written_ = 0;
  writingStarted_ = clock_.ElapsedMilliseconds();
  try {
    WriteFillers();
  } catch (...) {
    // A wipe that ends with an error does not leave the drive filled up.
    DeleteFillersAfterError();
    throw;
  }
  CleanUp();
}

void FreeSpaceWipe::WriteFillers() {
  std::int64_t total = 0;
  std::int32_t number = 1;
  int failedTries = 0;  // cycles in a row that could not open the same file again
  const char drive = WipeDrive.empty() ? '\0' : WipeDrive[0];
  for (;;) {
    const std::string path = FillerPath(drive, number);
    const bool listed = std::find(FillerList.begin(), FillerList.end(), path) != FillerList.end();
    // A filler of a Go still under way in another copy of the program (on the
    // same drive) is that run's own: this one writes beside it.
    if (!listed && record_ != nullptr && record_->HeldElsewhere(path)) {
      ++number;
      continue;
    }
    if (!listed) FillerList.push_back(path);

    FileHandle handle = kNoFile;
    if (const auto error = files_.OpenFiller(path, FillerOpen::kCreate, handle)) {
      // Whatever stands at a path this wipe has not created yet (a link, a
      // file with a second name) is not ours: it stays as it is, off the list.
      if (!listed) FillerList.pop_back();
      // A drive with no room for one more file (blocks or inodes) is full.
      if (IsFull(error)) return;
      // A file this process may not open at a name it has not made yet is
      // another account's (root's filler beside an ordinary user's run,
      // whose record the user cannot read): neither ours nor reusable, so
      // the wipe writes beside it, as beside a live run's filler.
      if (!listed && (error == std::errc::permission_denied || error == std::errc::operation_not_permitted) &&
          files_.FileExists(path)) {
        ++number;
        continue;
      }
      throw IoError(error);
    }
    FillerHandle file(files_, handle);
    if (!CloseLeavesRoom(file)) return;

    // The file must open again as the same kind of file before it is filled.
    std::error_code error = files_.OpenFiller(path, FillerOpen::kReopen, handle);
    if (!error) {
      FillerHandle reopened(files_, handle);
      if (!CloseLeavesRoom(reopened)) return;
      error = files_.OpenFiller(path, FillerOpen::kCreate, handle);
    }
    if (IsFull(error)) return;
    if (error) {
      // Nothing written; the next cycle takes up the same path again, a few
      // times at most.
      if (total >= WipeTarget) return;
      if (++failedTries > kOpenRetries) {
        ui_.ShowMessage(std::string(kCannotAccessText));
        return;
      }
      continue;
    }
    failedTries = 0;

    FillerHandle filler(files_, handle);
    // On the disk before the file's first block: a run killed from here on
    // leaves a filler file that the next start finds.
    if (record_ != nullptr) record_->Add(path, filler.get());
    // A full drive ends the writing as if the target were reached. What was
    // written still goes to the disk before the file is closed, and a close
    // that fails on the full drive changes nothing.
    bool full = !FillFile(filler.get(), total);
    if (const auto synced = files_.TrySync(filler.get())) {
      if (!IsFull(synced)) throw IoError(synced);
      full = true;
    }
    if (const auto closed = filler.Close()) {
      if (!full && !IsFull(closed)) throw IoError(closed);
      full = true;
    }
    ++number;
    if (full || total >= WipeTarget) return;
  }
}

bool FreeSpaceWipe::FillFile(FileHandle file, std::int64_t& total) {
  ByteSource& source = source_;
  Block& block = *block_;
  std::int64_t inFile = 0;
  for (;;) {
    if (stop_ != nullptr && stop_->Requested()) throw Stopped{};
    FillBlock(source, block);
    if (const auto error = files_.TryWriteAt(file, inFile, block.data(), kBlockSize)) {
      if (IsFull(error)) return false;
      throw IoError(error);
    }
    inFile += static_cast<std::int64_t>(kBlockSize);
    total += static_cast<std::int64_t>(kBlockSize);
    written_ = total;
    ShowProgress(total);
    if (inFile >= kFillerFileCap) return true;
    if (total < WipeTarget) continue;
    if (total <= kMinimumTotal) continue;  // at least this much, whatever the target
    return true;
  }
}

void FreeSpaceWipe::ShowProgress(std::int64_t total) {
  // The figure changes about every 30 blocks; an unchanged text is neither
  // set nor repainted again.
  const std::int64_t figure = total / kProgressUnit;
  if (figure == shownFigure_) return;
  shownFigure_ = figure;
  const std::int64_t elapsed = clock_.ElapsedMilliseconds() - writingStarted_;
  progress_ = ProgressText(total, WipeTarget, elapsed);
  ui_.SetStatus(progress_, true);
  ui_.ShowProgress(total, WipeTarget, elapsed);
}

std::string FreeSpaceWipe::ProgressText(std::int64_t written, std::int64_t target, std::int64_t elapsedMs) {
  std::string text(kProgressText);
  text += std::to_string(written / kProgressUnit);
  text += " M";
  if (elapsedMs <= kProgressAfterMs || target <= 0 || written <= 0) return text;
  const std::int64_t percent = std::min<std::int64_t>(100, written * 100 / target);
  text += " of " + std::to_string(target / kProgressUnit) + " M \u2014 " + std::to_string(percent) + " %, ";
  return text + TimeLeftText(written, target, elapsedMs);
}

std::string FreeSpaceWipe::TimeLeftText(std::int64_t written, std::int64_t target, std::int64_t elapsedMs) {
  // At the run's average rate so far.
  const double leftMs = static_cast<double>(std::max<std::int64_t>(0, target - written)) *
                        static_cast<double>(elapsedMs) / static_cast<double>(written);
  if (leftMs < 60'000.0) return "less than a minute left";
  return "about " + std::to_string(std::llround(leftMs / 60'000.0)) + " min left";
}

void FreeSpaceWipe::DeleteFillersAfterError() {
  // A file that is gone already, or will not go, does not stop the rest; the
  // error that ended the writing is the one to report.
  for (auto path = FillerList.rbegin(); path != FillerList.rend(); ++path)
    static_cast<void>(files_.DeleteFile(*path));
  FillerList.clear();
  if (record_ != nullptr) static_cast<void>(record_->Reclaim());
}

void FreeSpaceWipe::CleanUp() {
  ui_.SetBusyCursor(false);
  ui_.ShowMessage(std::string(kCleanupText));
  ui_.SetBusyCursor(true);
  // Last to first; a file that cannot be deleted does not keep the others on
  // the drive, and the first failure is reported once all were tried.
  std::error_code firstError;
  std::vector<std::string> left;
  for (auto path = FillerList.rbegin(); path != FillerList.rend(); ++path) {
    if (const auto error = files_.DeleteFile(*path)) {
      if (!firstError) firstError = error;
      left.push_back(*path);
    }
  }
  if (firstError) {
    // The files still on the drive stay listed, in the order of creation.
    FillerList.assign(left.rbegin(), left.rend());
    throw IoError(firstError);
  }
  FillerList.clear();
  if (record_ != nullptr) {
    if (const auto error = record_->Reclaim()) throw IoError(error);
  }
  // Names of deleted files are reached too; then the drive is told which of
  // its blocks are free, so that a solid-state drive drops their old pages.
  const char drive = WipeDrive.empty() ? '\0' : WipeDrive[0];
  NameReuse names(files_, source_, *block_, stop_, record_);
  names.Run(drive);
  // The file system trims only blocks whose release it has committed.
  if (const auto error = files_.CommitDrive(DriveNumber(drive)); error && !IsFull(error)) throw IoError(error);
  if (const auto error = files_.TrimFreeSpace(DriveNumber(drive))) throw IoError(error);
  ui_.SetBusyCursor(false);
  ui_.SetStatus(std::string(kDoneText), false);
}

}  // namespace kw
