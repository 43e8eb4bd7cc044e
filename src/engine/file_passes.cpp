#include "engine/file_passes.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>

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

// What is read back at a time, past the page cache: O_DIRECT wants the
// buffer aligned to the device's blocks, and reads of a few blocks at once
// keep a long file's reading near the drive's speed (one 32 KiB read at a
// time took a third as long again as the passes' writes of 512 MiB).
constexpr std::int64_t kReadBlocks = 32;
constexpr std::size_t kReadAlignment = 4096;
struct AlignedFree {
  void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};

// Whether every block of the last pass reads back from the drive as it was
// written (replay: the run's stream as it stood when the pass began; each
// block made again in expected, the passes' own block); none where there is
// no drive below the cache to read. A stop ends it at its next block.
std::optional<bool> ReadBackLastPass(const FilePasses& run, FileHandle file, std::int64_t size, ByteSource& replay,
                                     Block& expected) {
  FileHandle reader = kNoFile;
  CheckIo(run.files.OpenReadBack(file, reader));
  if (reader == kNoFile) return std::nullopt;
  bool matched = true;
  try {
    const std::int64_t blockBytes = static_cast<std::int64_t>(kBlockSize);
    // The blocks of the last pass, as it wrote them: at least one.
    const std::int64_t blocks = std::max<std::int64_t>(1, (size + blockBytes - 1) / blockBytes);
    // No larger than the file needs: a small file reads one block.
    const auto chunkBytes = static_cast<std::size_t>(std::min(blocks, kReadBlocks)) * kBlockSize;
    const std::unique_ptr<std::uint8_t, AlignedFree> got(
        static_cast<std::uint8_t*>(std::aligned_alloc(kReadAlignment, chunkBytes)));
    if (!got) throw std::bad_alloc();
    for (std::int64_t first = 0; first < blocks && matched; first += kReadBlocks) {
      const std::int64_t count = std::min<std::int64_t>(kReadBlocks, blocks - first);
      if (run.stop != nullptr && run.stop->Requested()) throw Stopped{};
      CheckIo(
          run.files.TryReadAt(reader, first * blockBytes, got.get(), static_cast<std::size_t>(count) * kBlockSize));
      for (std::int64_t k = 0; k < count; ++k) {
        if (run.stop != nullptr && run.stop->Requested()) throw Stopped{};
        FillBlock(replay, expected);
        if (std::memcmp(expected.data(), got.get() + k * blockBytes, kBlockSize) != 0) {
          matched = false;
          break;
        }
      }
    }
  } catch (...) {
    static_cast<void>(run.files.TryClose(reader));
    throw;
  }
  run.files.Close(reader);
  return matched;
}

void WritePasses(const FilePasses& run, const std::string& path, std::int64_t passes, std::int64_t size,
                 FileHandle file, OverwriteOutcome& outcome) {
  if (passes <= 0) return;
  // Where the old bytes lie, to see afterwards whether the passes went there.
  const auto before = run.mapsExtents ? run.files.FileExtents(file) : std::nullopt;
  // Not zeroed first: every block is filled before it is written.
  const auto block = std::make_unique_for_overwrite<Block>();
  // Released at the end of the passes, before the file is closed.
  std::unique_ptr<PassWriter> writer = run.files.OpenPassWriter(file, size);
  // A file kept in memory alone has no drive below its cache to read back.
  const bool readBack = run.readBack && run.mapsExtents;
  // A copy of the stream as the last pass begins: the pass is made again
  // from it when it is read back, instead of kept.
  std::unique_ptr<ByteSource> replay;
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
  try {
    for (std::int64_t pass = 1; pass <= passes; ++pass) {
      if (readBack && pass == passes) replay = std::make_unique<ByteSource>(run.source);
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
      outcome.passesDone = pass;
    }
  } catch (...) {
    outcome.bytesWritten = done;  // how far a stop or an error let it come
    throw;
  }
  outcome.bytesWritten = done;
  // Its stores are in the file's pages before they are read back.
  writer.reset();
  // A file system that keeps no map of its extents is not reported.
  if (before) {
    if (const auto after = run.files.FileExtents(file))
      outcome.notReached = OldBytesNotReached(size, *before, *after);
  }
  if (readBack) {
    if (const auto matched = ReadBackLastPass(run, file, size, *replay, *block)) {
      outcome.readBack = true;
      outcome.matched = *matched;
      // Whatever the extents said, the old bytes may be there still.
      if (!*matched) outcome.notReached = NotReachedReason::kNotKept;
    }
  }
}

}  // namespace

void OverwriteOpenFile(const FilePasses& run, const std::string& path, std::int64_t passes, std::int64_t size,
                       FileHandle file, OverwriteOutcome& outcome) {
  outcome.size = size;
  outcome.passes = std::max<std::int64_t>(passes, 0);
  outcome.startedMs = run.clock.MillisecondsSinceEpochUtc();
  try {
    WritePasses(run, path, passes, size, file, outcome);
  } catch (...) {
    // Closed after the error or the stop, which is what is reported.
    static_cast<void>(run.files.TryClose(file));
    outcome.endedMs = run.clock.MillisecondsSinceEpochUtc();
    throw;
  }
  run.files.Close(file);
  outcome.endedMs = run.clock.MillisecondsSinceEpochUtc();
}

}  // namespace kw
