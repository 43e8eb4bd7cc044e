#include "engine/wipe1.h"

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

Twipe::Twipe(FileSystem& files, UserInterface& ui, Clock& clock) : files_(files), ui_(ui), clock_(clock) {}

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
    for (int pass = passes; pass > 0; --pass) {
      std::int64_t written = 0;
      do {  // at least one block, also for an empty file
        FillBlock(source, *block);
        files_.WriteAt(file, written, block->data(), kBlockSize);
        written += static_cast<std::int64_t>(kBlockSize);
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
