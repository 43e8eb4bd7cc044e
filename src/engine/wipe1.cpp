#include "engine/wipe1.h"

#include <algorithm>
#include <cerrno>
#include <memory>

#include "engine/block_fill.h"
#include "engine/byte_source.h"
#include "engine/not_reached.h"
#include "platform/picked_file.h"
#include "platform/io_error.h"

namespace kw {

namespace {
constexpr std::int64_t kPassBase = 11;
}  // namespace

const std::string Twipe::kStaleName = "C:\\\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF";

Twipe::Twipe(FileSystem& files, UserInterface& ui, Clock& clock, ByteSource& source, const StopFlag* stop)
    : files_(files), ui_(ui), clock_(clock), source_(source), stop_(stop) {}

std::string Twipe::ProgressText(const std::string& path, std::int64_t pass, std::int64_t passes, int percent) {
  return path + " \u2014 pass " + std::to_string(pass) + " of " + std::to_string(passes) + ", " +
         std::to_string(percent) + " %";
}

// In 64 bits: 11 - Multiplier does not fit in 32 for the lowest multipliers.
std::int64_t Twipe::PassesFor(std::int32_t multiplier) { return multiplier <= 10 ? kPassBase - multiplier : 0; }

void Twipe::Execute() {
  notReached_ = false;
  RemoveStaleName();
  source_.Seed(clock_.MillisecondsSinceMidnightUtc());
  FileHandle file = kNoFile;
  const std::error_code opened = files_.OpenExisting(FileName, file);
  Overwrite(opened, file);
}

std::error_code Twipe::Open(FileHandle& file) { return files_.OpenExisting(FileName, file); }

void Twipe::ExecuteOpened(std::error_code opened, FileHandle file) {
  notReached_ = false;
  try {
    RemoveStaleName();
  } catch (...) {
    if (!opened) Release(file);
    throw;
  }
  source_.Seed(clock_.MillisecondsSinceMidnightUtc());
  Overwrite(opened, file);
}

void Twipe::Release(FileHandle file) {
  // Closed after an error, which is the one to report, or unwritten, when
  // nothing is lost with it.
  static_cast<void>(files_.TryClose(file));
}

void Twipe::RemoveStaleName() {
  // A map without a drive C has no such file: FileExists is false for it.
  if (files_.FileExists(kStaleName)) CheckIo(files_.DeleteFile(kStaleName));
}

bool Twipe::IsPicked(FileHandle file) { return !Picked || IsPickedOpenFile(files_, FileName, file, *Picked); }

void Twipe::Overwrite(std::error_code opened, FileHandle file) {
  // A picked name that leads to another file now is left like a file that
  // cannot be opened.
  if (!opened && !IsPicked(file)) {
    Release(file);
    opened = SystemError(ENOENT);
  }
  if (opened) {
    if (ShowBusy) ui_.ShowMessage("Cannot access " + FileName);
    return;
  }

  try {
    const std::int64_t size = files_.FileSize(file);
    const std::int64_t passes = PassesFor(Multiplier);
    // Where the old bytes lie, to see afterwards whether the passes went there.
    const auto before = passes > 0 ? files_.FileExtents(file) : std::nullopt;
    // Not zeroed first: every block is filled before it is written.
    const auto block = std::make_unique_for_overwrite<Block>();
    ByteSource& source = source_;
    // A long file shows how far its overwrite has come, once it has taken
    // long enough for the plain path to leave the user guessing.
    const std::int64_t blockBytes = static_cast<std::int64_t>(kBlockSize);
    const std::int64_t perPass = std::max<std::int64_t>(1, (size + blockBytes - 1) / blockBytes) * blockBytes;
    // In floating point: a pass count near 2^31 times a large file does not
    // fit in 64 bits.
    const long double allBytes = static_cast<long double>(perPass) * static_cast<long double>(passes);
    const std::int64_t started = clock_.ElapsedMilliseconds();
    std::int64_t done = 0;  // over all passes
    std::int64_t shownPass = 0;
    int shownPercent = -1;
    // One descriptor serves the size and every pass: each pass rewrites the
    // file's own blocks from offset 0, never a truncated or re-created file
    // whose new bytes could land on fresh blocks and leave the old ones readable.
    for (std::int64_t pass = 1; pass <= passes; ++pass) {
      std::int64_t written = 0;
      do {  // at least one block, also for an empty file
        if (stop_ != nullptr && stop_->Requested()) throw Stopped{};
        FillBlock(source, *block);
        files_.WriteAt(file, written, block->data(), kBlockSize);
        written += blockBytes;
        done += blockBytes;
        if (clock_.ElapsedMilliseconds() - started > kProgressAfterMs) {
          const int percent = static_cast<int>(static_cast<long double>(done) * 100 / allBytes);
          if (pass != shownPass || percent != shownPercent) {
            shownPass = pass;
            shownPercent = percent;
            ui_.SetStatus(ProgressText(FileName, pass, passes, percent), true);
          }
        }
      } while (written < size);
      // The pass reaches the disk before the next one begins; otherwise the
      // passes would merge in the page cache.
      files_.Sync(file);
    }
    // A file system that keeps no map of its extents is not reported.
    if (before) {
      if (const auto after = files_.FileExtents(file)) notReached_ = OldBytesNotReached(size, *before, *after);
    }
  } catch (...) {
    Release(file);
    throw;
  }
  files_.Close(file);
}

}  // namespace kw
