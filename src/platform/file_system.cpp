/*
 * Supplies the non-virtual parts of the file layer: the raising forms of writing, syncing and
 * closing, which pass each Try result to CheckIo, the default pass writer, and ListFiles built on
 * ListDirectory. Each goes through a virtual call, so a layer overriding only those calls still
 * sees every operation.
 */
#include "platform/file_system.h"

#include "platform/io_error.h"

namespace kw {

namespace {

// Sends each block to the layer's own TryWriteAt for the handle it was made with; it holds a
// reference, so the layer must outlive it.
class LayerPassWriter final : public PassWriter {
 public:
  LayerPassWriter(FileSystem& files, FileHandle file) : files_(files), file_(file) {}
  std::error_code TryWriteAt(std::int64_t offset, const void* data, std::size_t size) override {
    return files_.TryWriteAt(file_, offset, data, size);
  }

 private:
  FileSystem& files_;
  FileHandle file_;
};

}  // namespace

void PassWriter::WriteAt(std::int64_t offset, const void* data, std::size_t size) {
  CheckIo(TryWriteAt(offset, data, size));
}

std::unique_ptr<PassWriter> FileSystem::OpenPassWriter(FileHandle file, std::int64_t /*size*/) {
  return std::make_unique<LayerPassWriter>(*this, file);
}

void FileSystem::WriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size) {
  CheckIo(TryWriteAt(file, offset, data, size));
}

void FileSystem::Sync(FileHandle file) { CheckIo(TrySync(file)); }

void FileSystem::Close(FileHandle file) { CheckIo(TryClose(file)); }

std::error_code FileSystem::ListFiles(const std::string& directory, std::vector<std::string>& names) {
  names.clear();
  std::vector<DirEntry> entries;
  if (const std::error_code error = ListDirectory(directory, entries)) return error;
  names.reserve(entries.size());
  for (DirEntry& entry : entries) {
    // Directories, hidden and system entries are dropped by attribute bits, then empty names and
    // the dot entries.
    if (entry.attributes & (kAttrDirectory | kAttrHidden | kAttrSystem)) continue;
    if (entry.name.empty() || entry.name == "." || entry.name == "..") continue;
    names.push_back(std::move(entry.name));
  }
  return {};
}

}  // namespace kw
