#pragma once
// The passes over a large file that lies in memory alone (tmpfs), written
// into the file's own pages through a shared mapping of them. A write()
// copies every block into the page cache page by page, finding and locking
// each page again in every pass; the mapping finds each page once, and the
// passes then store straight into it. The bytes land where the writes would
// have put them.
//
// The mapping covers the file's first bytes up to its size as the passes
// begin (at most kMappedBytesAtMost); writes beyond that, and every write
// after a page went missing under the mapping (the file truncated by another
// process), go by the file layer's TryWriteAt.

#include <cstdint>
#include <memory>

#include "platform/file_system.h"

namespace kw {

class MappedPassWriter final : public PassWriter {
 public:
  // Below this a mapping saves less than it costs (measured: bench/README.md).
  static constexpr std::int64_t kSmallestMapped = std::int64_t{256} << 10;
  // The page tables of a mapping take 1/512 of its length: at most 8 MiB.
  static constexpr std::int64_t kMappedBytesAtMost = std::int64_t{4} << 30;
  // Pages are looked up ahead of the stores this many bytes at a time, in
  // the first pass as it comes to them: no long wait before the first block,
  // and a stop is seen as soon as ever.
  static constexpr std::int64_t kLookupBytes = std::int64_t{8} << 20;

  // The writer of passes over file (size bytes); none when the file is
  // smaller than kSmallestMapped, is not held in memory (files answers; it
  // is asked only of a file large enough) or cannot be mapped. files writes
  // what the mapping does not take.
  static std::unique_ptr<PassWriter> Open(FileSystem& files, FileHandle file, std::int64_t size);
  ~MappedPassWriter() override;
  MappedPassWriter(const MappedPassWriter&) = delete;
  MappedPassWriter& operator=(const MappedPassWriter&) = delete;

  std::error_code TryWriteAt(std::int64_t offset, const void* data, std::size_t size) override;

  // Whether the writes still go into the mapping (false after a page went
  // missing): for tests.
  bool mapped() const { return pages_ != nullptr; }

 private:
  MappedPassWriter(FileSystem& files, FileHandle file, char* pages, std::int64_t length);
  // The pages up to end are mapped; false when the file cannot give them.
  bool LookUpTo(std::int64_t end);
  void Unmap();

  FileSystem& files_;
  FileHandle file_;
  char* pages_;
  std::int64_t length_;
  std::int64_t lookedUp_ = 0;
};

}  // namespace kw
