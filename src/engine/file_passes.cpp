#include "engine/file_passes.h"

#include <algorithm>
#include <memory>

#include "engine/block_fill.h"
#include "engine/not_reached.h"
#include "engine/wipe1.h"
#include "platform/io_error.h"

namespace kw {

std::int64_t PassBytes(std::int64_t size) {
  const std::int64_t blockBytes = static_cast<std::int64_t>(kBlockSize);
  return std::max<std::int64_t>(1, (size + blockBytes - 1) / blockBytes) * blockBytes;
}

namespace {

void WritePasses(const FilePasses& run, const std::string& path, std::int64_t passes, std::int64_t size,
                 FileHandle file, bool& notReached) {
  if (passes <= 0) return;
  // Where the old bytes lie, to see afterwards whether the passes went there.
  const auto before = run.mapsExtents ? run.files.FileExtents(file) : std::nullopt;
  // Not zeroed first: every block is filled before it is written.
  const auto block = std::make_unique_for_overwrite<Block>();
  // Released at the end of the passes, before the file is closed.
  const std::unique_ptr<PassWriter> writer = run.files.OpenPassWriter(file, size);
  // A long file shows how far its overwrite has come, once it has taken
  // long enough for the plain path to leave the user guessing.
  const std::int64_t blockBytes = static_cast<std::int64_t>(kBlockSize);
  const std::int64_t perPass = PassBytes(size);
  // In floating point: a pass count near 2^31 times a large file does not
  // fit in 64 bits.
  const long double allBytes = static_cast<long double>(perPass) * static_cast<long double>(passes);
  const std::int64_t started = run.clock.ElapsedMilliseconds();
  std::int64_t done = 0;  // over all passes
  std::int64_t shownPass = 0;
  int shownPercent = -1;
  // One descriptor serves the size and every pass: each pass rewrites the
  // file's own blocks from offset 0, never a truncated or re-created file
  // whose new bytes could land on fresh blocks and leave the old ones readable.
  for (std::int64_t pass = 1; pass <= passes; ++pass) {
    std::int64_t written = 0;
    do {  // at least one block, also for an empty file
      if (run.turn != nullptr && done == 0) run.turn->Await();
      if (run.stop != nullptr && run.stop->Requested()) throw Stopped{};
      FillBlock(run.source, *block);
      writer->WriteAt(written, block->data(), kBlockSize);
      if (run.turn != nullptr && done == 0) run.turn->Began();
      written += blockBytes;
      done += blockBytes;
      if (run.clock.ElapsedMilliseconds() - started > Twipe::kProgressAfterMs) {
        const int percent = static_cast<int>(static_cast<long double>(done) * 100 / allBytes);
        if (pass != shownPass || percent != shownPercent) {
          shownPass = pass;
          shownPercent = percent;
          run.ui.SetStatus(Twipe::ProgressText(path, pass, passes, percent), true);
        }
      }
    } while (written < size);
    // The pass reaches the disk before the next one begins; otherwise the
    // passes would merge in the page cache.
    run.files.Sync(file);
  }
  // A file system that keeps no map of its extents is not reported.
  if (before) {
    if (const auto after = run.files.FileExtents(file)) notReached = OldBytesNotReached(size, *before, *after);
  }
}

}  // namespace

bool OverwriteOpenFile(const FilePasses& run, const std::string& path, std::int64_t passes, std::int64_t size,
                       FileHandle file) {
  bool notReached = false;
  try {
    WritePasses(run, path, passes, size, file, notReached);
  } catch (...) {
    // Closed after the error or the stop, which is what is reported.
    static_cast<void>(run.files.TryClose(file));
    throw;
  }
  run.files.Close(file);
  return notReached;
}

}  // namespace kw
