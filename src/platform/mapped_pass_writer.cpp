#include "platform/mapped_pass_writer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cerrno>

#include "platform/mapped_copy.h"

#ifndef MADV_POPULATE_READ
#define MADV_POPULATE_READ 22  // Linux 5.14
#endif

namespace kw {

std::unique_ptr<PassWriter> MappedPassWriter::Open(FileSystem& files, FileHandle file, std::int64_t size) {
  if (size < kSmallestMapped || !files.HeldInMemory(file)) return nullptr;
  const std::int64_t length = std::min(size, kMappedBytesAtMost);
  void* pages = ::mmap(nullptr, static_cast<std::size_t>(length), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (pages == MAP_FAILED) return nullptr;
  return std::unique_ptr<PassWriter>(new MappedPassWriter(files, file, static_cast<char*>(pages), length));
}

MappedPassWriter::MappedPassWriter(FileSystem& files, FileHandle file, char* pages, std::int64_t length)
    : files_(files), file_(file), pages_(pages), length_(length) {}

MappedPassWriter::~MappedPassWriter() { Unmap(); }

void MappedPassWriter::Unmap() {
  if (pages_ == nullptr) return;
  ::munmap(pages_, static_cast<std::size_t>(length_));
  pages_ = nullptr;
}

bool MappedPassWriter::LookUpTo(std::int64_t end) {
  while (lookedUp_ < end) {
    const std::int64_t step = std::min(kLookupBytes, length_ - lookedUp_);
    // Read faults: each maps the pages around it too, and in a file held in
    // memory, where no page's writing is tracked, the pages come writable
    // (three times as fast as write faults: bench/README.md).
    if (::madvise(pages_ + lookedUp_, static_cast<std::size_t>(step), MADV_POPULATE_READ) != 0) {
      // An older kernel: the stores fault the pages in one by one.
      if (errno == EINVAL) {
        lookedUp_ = length_;
        return true;
      }
      return false;  // a page the file cannot give (EFAULT), or no memory for the tables
    }
    lookedUp_ += step;
  }
  return true;
}

std::error_code MappedPassWriter::TryWriteAt(std::int64_t offset, const void* data, std::size_t size) {
  if (pages_ != nullptr && offset >= 0 &&
      static_cast<std::uint64_t>(offset) + size <= static_cast<std::uint64_t>(length_)) {
    const std::int64_t end = offset + static_cast<std::int64_t>(size);
    if (LookUpTo(end) && CopyIntoMapping(pages_ + offset, data, size)) return {};
    // The file lost pages under the mapping: the rest as the layer writes
    // it, this block again whole.
    Unmap();
  }
  return files_.TryWriteAt(file_, offset, data, size);
}

}  // namespace kw
