#include "engine/wipe1.h"

#include <algorithm>
#include <memory>

#include "engine/block_fill.h"
#include "engine/byte_source.h"
#include "engine/not_reached.h"
#include "platform/io_error.h"

namespace kw {

namespace {
constexpr std::int32_t kPassBase = 11;
}  // namespace

const std::string Twipe::kStaleName = "C:\\\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF";

Twipe::Twipe(FileSystem& files, UserInterface& ui, Clock& clock, const StopFlag* stop)
    : files_(files), ui_(ui), clock_(clock), stop_(stop) {}

std::string Twipe::ProgressText(const std::string& path, int pass, int passes, int percent) {
  return path + " \u2014 pass " + std::to_string(pass) + " of " + std::to_string(passes) + ", " +
         std::to_string(percent) + " %";
}

int Twipe::PassesFor(std::int32_t multiplier) { return multiplier <= 10 ? kPassBase - multiplier : 0; }

void Twipe::Execute() {
  notReached_ = false;
  if (files_.FileExists(kStaleName)) CheckIo(files_.DeleteFile(kStaleName));

  ByteSource& source = ByteSource::Process();
  source.Seed(clock_.MillisecondsSinceMidnightUtc());

  // One descriptor serves the size and every pass: each pass rewrites the
  // file's own blocks from offset 0, never a truncated or re-created file whose
  // new bytes could land on fresh blocks and leave the old ones readable.
  FileHandle file = kNoFile;
  if (files_.OpenExisting(FileName, file) != 0) {
    if (ShowBusy) ui_.ShowMessage("Cannot access " + FileName);
    return;
  }

  try {
    const std::int64_t size = files_.FileSize(file);
    const int passes = PassesFor(Multiplier);
    // Where the old bytes lie, to see afterwards whether the passes went there.
    const auto before = passes > 0 ? files_.FileExtents(file) : std::nullopt;
    // Not zeroed first: every block is filled before it is written.
    const auto block = std::make_unique_for_overwrite<Block>();
    // A long file shows how far its overwrite has come, once it has taken
    // long enough for the plain path to leave the user guessing.
    const std::int64_t blockBytes = static_cast<std::int64_t>(kBlockSize);
    const std::int64_t perPass = std::max<std::int64_t>(1, (size + blockBytes - 1) / blockBytes) * blockBytes;
    const std::int64_t started = clock_.ElapsedMilliseconds();
    std::int64_t done = 0;  // over all passes
    int shownPass = 0;
    int shownPercent = -1;
    for (int pass = 1; pass <= passes; ++pass) {
      std::int64_t written = 0;
      do {  // at least one block, also for an empty file
        if (stop_ != nullptr && stop_->Requested()) throw Stopped{};
        FillBlock(source, *block);
        files_.WriteAt(file, written, block->data(), kBlockSize);
        written += blockBytes;
        done += blockBytes;
        if (clock_.ElapsedMilliseconds() - started > kProgressAfterMs) {
          const int percent = static_cast<int>(done * 100 / (perPass * passes));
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
    try {
      files_.Close(file);
    } catch (const IoError&) {
      // The first error is the one to report.
    }
    throw;
  }
  files_.Close(file);
}

}  // namespace kw
