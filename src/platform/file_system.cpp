#include "platform/file_system.h"

#include "platform/io_error.h"

namespace kw {

void FileSystem::WriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) {
  CheckIo(TryWriteAt(file, offset, data, size));
}

void FileSystem::Sync(FileHandle file) { CheckIo(TrySync(file)); }

void FileSystem::Close(FileHandle file) { CheckIo(TryClose(file)); }

}  // namespace kw
