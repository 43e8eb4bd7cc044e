#pragma once
// The file operations of the program, on its own Windows-style paths. One
// interface; HostFileSystem is the implementation over this machine's files,
// and tests wrap or replace it to count or fail operations.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "platform/drive_map.h"

namespace kw {

// Attribute bits as the program knows them.
enum Attribute : int {
  kAttrReadOnly = 1,  // the owner's write bit is clear
  kAttrHidden = 2,    // the name begins with "."
  kAttrSystem = 4,    // not a regular file: device, FIFO, socket
  kAttrDirectory = 16,
  kAttrArchive = 32,  // every regular file
};

using FileHandle = int;
inline constexpr FileHandle kNoFile = -1;

struct DirEntry {
  std::string name;
  int attributes;
};

// Which file is which: its device and inode.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

// Where a name leads now: the file it reaches through any links, its own
// directory entry (the link itself when it is one), and the directory that
// holds that entry.
struct NameIdentity {
  FileId file;
  FileId entry;
  FileId directory;
  bool operator==(const NameIdentity&) const = default;
};

// An entry of a directory as the walk of a folder sees it: the entry itself,
// never what a link leads to.
struct FolderEntry {
  enum class Kind { kFile, kDirectory, kLink, kFifo, kSocket, kDevice };
  std::string name;
  Kind kind = Kind::kFile;
  FileId id;  // the entry's own identity (a link's, not its target's)
  std::uint64_t links = 1;
  std::int64_t size = 0;
  bool readOnly = false;  // the owner's write bit is clear
};

// One run of a file's bytes on its device, as the file system maps it.
struct Extent {
  std::uint64_t logical = 0;   // offset in the file
  std::uint64_t physical = 0;  // offset on the device
  std::uint64_t length = 0;
  std::uint32_t flags = 0;  // ExtentFlag bits
};

// What the file system says of an extent (the bit values of Linux's FIEMAP).
enum ExtentFlag : std::uint32_t {
  kExtentLast = 0x1,
  kExtentUnknown = 0x2,   // where the data lies is not known
  kExtentDelalloc = 0x4,  // no place on the device chosen yet
  kExtentEncoded = 0x8,   // stored compressed or otherwise transformed
  kExtentEncrypted = 0x80,
  kExtentNotAligned = 0x100,
  kExtentInline = 0x200,     // kept among the file system's own metadata
  kExtentTail = 0x400,       // packed into a block with other files' data
  kExtentUnwritten = 0x800,  // allocated, reads as zeros
  kExtentMerged = 0x1000,
  kExtentShared = 0x2000,  // the same blocks belong to another file or a snapshot too
};

// How a filler file is opened: never through a link, and only a regular file
// with exactly one name is used.
enum class FillerOpen {
  kCreate,     // create it when missing; truncate it to length 0
  kReopen,     // it must exist; leave its contents alone
  kCreateNew,  // create it; a name already there is refused (EEXIST) and left alone
};

// What of a drive's free space this process cannot reach. A file system keeps
// blocks that only the administrator may write (ext4 reserves 5 % by
// default), and only the administrator may trim.
struct DriveReach {
  // Free bytes kept for the administrator that this process may not write:
  // 0 for root, who may.
  std::int64_t reservedBytes = 0;
  // Whether this process may ask the drive to discard its free blocks.
  bool trimAllowed = true;
};

// What a drive keeps of file names besides its live directories, as far as
// the free-space wipe reuses it: directory and inode slots, and the file
// system's own journal or log (ext4, XFS) or its free metadata space (btrfs).
struct MetadataSpace {
  enum class Kind { kOther, kExt4, kXfs, kBtrfs };
  Kind kind = Kind::kOther;
  std::int64_t blockSize = 4096;
  std::int64_t nameMax = 255;           // longest name of an entry, in bytes
  std::int64_t rootDirectoryBytes = 0;  // the root directory's size
  // Room left in the root directory's blocks for more names (its size less
  // what its entries take), and whether the directory gives blocks back when
  // its entries go (XFS, btrfs) or keeps every block it grew by (ext4).
  std::int64_t rootDirectoryFreeBytes = 0;
  bool directoryShrinks = false;
  std::int64_t freeInodeSlots = 0;     // free inodes in allocated inode chunks (XFS)
  std::int64_t logBytes = 0;           // the journal's or log's size; 0 when it has none
  bool logSizeRead = false;            // false: logBytes is a fixed amount assumed
  std::int64_t metadataFreeBytes = 0;  // free space in metadata chunks (btrfs)
  std::int64_t attributeBytes = 0;     // one extended attribute's value that goes into metadata; 0: none
  bool attributesAccumulate = false;   // fill metadata with new attributes rather than rewrite one
};

// Errors, one rule: an operation whose failure its caller handles in place
// (a file that cannot be opened is reported, a filler that will not go does
// not keep the others) returns a std::error_code, the system's error number
// in the system category (empty on success), or a std::optional when it
// answers with a value; the result may not be dropped unseen ([[nodiscard]];
// a caller that means to pass over it says so). The steps the program lets
// fail as a whole raise IoError, which reaches the default error handler.
// Clang diagnoses a dropped result also through the virtual call; the clang
// builds of the test script treat that as an error.
// The system's error number as an error_code.
inline std::error_code SystemError(int code) { return {code, std::system_category()}; }

// What the passes over one open file write through, from the first block of
// the first pass to the last block of the last; released before the file is
// closed. Every write lands as the layer's TryWriteAt would land it, the
// same bytes at the same offset.
class PassWriter {
 public:
  virtual ~PassWriter() = default;
  [[nodiscard]] virtual std::error_code TryWriteAt(std::int64_t offset, const void* data, std::size_t size) = 0;
  // Raises IoError.
  void WriteAt(std::int64_t offset, const void* data, std::size_t size);
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The drives its program paths name.
  virtual const DriveMap& Drives() const = 0;

  // A regular file, or a symbolic link to one.
  [[nodiscard]] virtual bool FileExists(const std::string& path) = 0;
  [[nodiscard]] virtual bool DirectoryExists(const std::string& path) = 0;

  [[nodiscard]] virtual std::error_code DeleteFile(const std::string& path) = 0;
  // Deletes the entry path names only where it is still the file picked
  // under that name (IsPickedEntry): its directory is looked up once, and the
  // entry is checked there, not through a link, and removed from that same
  // directory. Another file there now is left alone (ENOENT).
  [[nodiscard]] virtual std::error_code DeletePicked(const std::string& path, const NameIdentity& picked) = 0;

  // Opens an existing regular file for reading and writing, shared with other
  // processes. Never opens a device, FIFO, socket or directory; a read-only
  // file is refused with EACCES, also for root.
  [[nodiscard]] virtual std::error_code OpenExisting(const std::string& path, FileHandle& file) = 0;

  // Opens a filler file (see FillerOpen). Anything else at the path (a link, a
  // file with two names, a directory) is left untouched and refused.
  [[nodiscard]] virtual std::error_code OpenFiller(const std::string& path, FillerOpen mode, FileHandle& file) = 0;

  // Where path leads now (see NameIdentity).
  [[nodiscard]] virtual std::error_code IdentifyName(const std::string& path, NameIdentity& identity) = 0;

  // The open file's identity, and links its number of names.
  [[nodiscard]] virtual std::error_code IdentifyFile(FileHandle file, FileId& identity, std::uint64_t& links) = 0;
  // Raises IoError.
  virtual std::int64_t FileSize(FileHandle file) = 0;

  // Writing comes in two forms. The Try forms answer in place, for a caller
  // that goes on after some failures (the free-space wipe ends its writing on
  // a full drive); the plain forms raise IoError, for steps whose failure
  // ends the command. Both reach the same call of the file layer, so a layer
  // that watches or fails writes implements the Try form alone.
  // Writes all of data at offset, going on after a short write.
  [[nodiscard]] virtual std::error_code TryWriteAt(FileHandle file, std::int64_t offset, const void* data,
                                                   std::size_t size) = 0;
  // The writer of passes over the open file, whose size is `size` bytes as
  // they begin. This one writes by the layer's TryWriteAt, so a layer that
  // watches or fails writes sees every block; HostFileSystem writes a large
  // file held in memory through a mapping of its pages instead.
  virtual std::unique_ptr<PassWriter> OpenPassWriter(FileHandle file, std::int64_t size);
  // Writes data to the file's data blocks on the disk (fdatasync).
  [[nodiscard]] virtual std::error_code TrySync(FileHandle file) = 0;
  // The handle is released even when closing reports an error.
  [[nodiscard]] virtual std::error_code TryClose(FileHandle file) = 0;
  void WriteAt(FileHandle file, std::int64_t offset, const void* data, std::size_t size);
  void Sync(FileHandle file);
  void Close(FileHandle file);

  // Reading back what the drive holds of an open file, not what the page
  // cache remembers: a second descriptor on the same open file (never
  // looked up by its name again), with O_DIRECT, or where the file system
  // refuses that, one whose file's cached pages are dropped first
  // (posix_fadvise DONTNEED; the pages are clean once the file is synced).
  // reader is kNoFile, with no error, where there is nothing below the cache
  // to read (tmpfs, ramfs) or the layer keeps no bytes. Closed by TryClose.
  [[nodiscard]] virtual std::error_code OpenReadBack(FileHandle file, FileHandle& reader) = 0;
  // Reads size bytes at offset into data, going on after a short read;
  // bytes past the end of the file read as zeros. data is aligned to 4096
  // bytes, and offset and size are multiples of 4096, as O_DIRECT wants.
  [[nodiscard]] virtual std::error_code TryReadAt(FileHandle file, std::int64_t offset, void* data,
                                                  std::size_t size) = 0;
  // The kind of the open file's file system as the system names it ("ext4",
  // "btrfs", "tmpfs", "fuse.name"); empty when it cannot tell.
  [[nodiscard]] virtual std::string FileSystemName(FileHandle file) = 0;

  // Where the open file's bytes lie on its device, in the order of their
  // offsets in the file; what the file holds is written to the device first.
  // No list (std::nullopt) when the file system keeps no such map or will not
  // give it (tmpfs, many network file systems): that is never an I/O error.
  virtual std::optional<std::vector<Extent>> FileExtents(FileHandle file) = 0;

  // The drive's metadata as above; none (std::nullopt) when the drive keeps
  // nothing on a device (tmpfs) or cannot be asked.
  [[nodiscard]] virtual std::optional<MetadataSpace> DescribeMetadata(int drive) = 0;
  // Bytes the drive's file system has written to its journal or log since it
  // was mounted; none when it does not tell.
  [[nodiscard]] virtual std::optional<std::int64_t> LogBytesWritten(int drive) = 0;
  // Writes the drive's pending changes, its metadata included, to the disk
  // (one transaction of its file system's own).
  [[nodiscard]] virtual std::error_code CommitDrive(int drive) = 0;
  // Sets the open filler entry's extended attribute number `index` to data:
  // bytes that the file system keeps among its metadata.
  [[nodiscard]] virtual std::error_code SetFillerAttribute(FileHandle file, int index, const void* data,
                                                           std::size_t size) = 0;
  // Tells the drive's device which of its blocks are free (FITRIM over the
  // whole drive). No error where the file system, the device or the
  // process's rights do not allow it: there is nothing to tell then.
  [[nodiscard]] virtual std::error_code TrimFreeSpace(int drive) = 0;
  // Whether the open file's file system keeps its files in memory alone
  // (tmpfs, ramfs): a sync there waits for no device. False when it cannot
  // tell.
  [[nodiscard]] virtual bool HeldInMemory(FileHandle file) = 0;

  // Attribute bits; none (std::nullopt) when the path names nothing.
  [[nodiscard]] virtual std::optional<int> GetAttributes(const std::string& path) = 0;
  [[nodiscard]] virtual std::error_code SetAttributes(const std::string& path, int attributes) = 0;

  // Free bytes available to the caller on drive 1 (A) to 26 (Z), or on the
  // current drive for 0; none (std::nullopt) when they cannot be read.
  [[nodiscard]] virtual std::optional<std::int64_t> DiskFree(int drive) = 0;
  // What of drive's free space DiskFree leaves out for this process, and
  // whether it may trim; none when the drive cannot be read.
  [[nodiscard]] virtual std::optional<DriveReach> ReachOf(int drive) = 0;

  // The directory's entries that a program path can name, unsorted, in
  // entries (emptied first); the error when it cannot be read.
  [[nodiscard]] virtual std::error_code ListDirectory(const std::string& directory,
                                                      std::vector<DirEntry>& entries) = 0;
  // The names among those of the directory's files, regular ones and links
  // that lead to one, that are neither hidden nor system, unsorted, in names
  // (emptied first): what the file list shows. Built on ListDirectory; a
  // layer that tells an entry's kind without looking at its file (d_type)
  // answers it with no call a file.
  [[nodiscard]] virtual std::error_code ListFiles(const std::string& directory, std::vector<std::string>& names);

  // The walk of a folder works on directory handles alone, so that no name
  // is looked up twice and no directory swapped for a link is entered. A
  // directory handle is a FileHandle: IdentifyFile tells which directory it
  // is, TryClose releases it. A walk may list directories side by side:
  // OpenSubfolder, ListFolder, IdentifyFile and TryClose of several handles
  // are called from several threads at once.
  // Opens the directory path names, its last component never through a link.
  [[nodiscard]] virtual std::error_code OpenFolder(const std::string& path, FileHandle& folder) = 0;
  // Opens the directory name inside folder, never through a link (ELOOP or
  // ENOTDIR for anything that is no directory, which stays unopened).
  [[nodiscard]] virtual std::error_code OpenSubfolder(FileHandle folder, const std::string& name,
                                                      FileHandle& subfolder) = 0;
  // Every entry of the folder but "." and "..", unsorted, in entries
  // (emptied first), each looked at without following a link.
  [[nodiscard]] virtual std::error_code ListFolder(FileHandle folder, std::vector<FolderEntry>& entries) = 0;
  // Opens the regular file of listed's name inside folder as OpenExisting
  // does, never through a link, where it is still the file listed, with as
  // many names (ESTALE otherwise); anything else there stays unopened. size:
  // the open file's size, from the look that checked it (FileSize would be a
  // second one).
  [[nodiscard]] virtual std::error_code OpenInFolder(FileHandle folder, const FolderEntry& listed, FileHandle& file,
                                                     std::int64_t& size) = 0;
  // Clears the read-only attribute of the entry name inside folder where it
  // is still the file `file` (ENOENT otherwise), without following a link.
  [[nodiscard]] virtual std::error_code ClearReadOnlyInFolder(FileHandle folder, const std::string& name,
                                                              const FileId& file) = 0;
  // Removes the entry name from folder where it is still the entry `entry`
  // (ENOENT otherwise), never following a link: a directory (directory set)
  // only when it is empty, a read-only regular file never (EACCES).
  [[nodiscard]] virtual std::error_code RemoveFromFolder(FileHandle folder, const std::string& name,
                                                         const FileId& entry, bool directory) = 0;

  // The process's current directory as a program path ("C:\" for a root);
  // none (std::nullopt) when no drive holds it.
  [[nodiscard]] virtual std::optional<std::string> GetCurrentDir() = 0;
  // Raises IoError when the directory cannot be made current.
  virtual void SetCurrentDir(const std::string& directory) = 0;
};

}  // namespace kw
