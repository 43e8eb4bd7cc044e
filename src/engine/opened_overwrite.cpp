/*
 * Holds one opened file and the settings of its overwrite until a worker thread runs it. Run takes
 * the handle over, seeds that thread's byte source from the clock and runs the passes through
 * OverwriteOpenFile. When traces are given, it then destroys the file's thumbnails. Release and
 * the destructor close the handle only when Run never took it.
 */
#include "engine/opened_overwrite.h"

#include <utility>

#include "engine/desktop_trace_cleaning.h"
#include "engine/file_passes.h"
#include "platform/io_error.h"

namespace kw {

OpenedOverwrite::OpenedOverwrite(FileSystem& files, UserInterface& ui, Clock& clock, std::string path,
                                 std::int64_t passes, std::int64_t size, FileId id, FileHandle file,
                                 bool heldInMemory, bool readBack, DesktopTraces* traces)
    : files_(files),
      ui_(ui),
      clock_(clock),
      path_(std::move(path)),
      passes_(passes),
      size_(size),
      id_(id),
      file_(file),
      heldInMemory_(heldInMemory),
      readBack_(readBack),
      traces_(traces) {}

OpenedOverwrite::~OpenedOverwrite() { Release(); }

std::int64_t OpenedOverwrite::Bytes() const { return PassBytes(size_); }

void OpenedOverwrite::Run(const StopFlag& stop, StartTurn& turn, ByteSource& source, OverwriteOutcome& outcome) {
  const FileHandle file = file_;
  // Cleared before the passes begin, so that Release, which the destructor calls afterwards,
  // returns early instead of closing the handle a second time.
  file_ = kNoFile;  // closed by the passes, whatever happens
  source.Seed(clock_.MillisecondsSinceMidnightUtc());
  const FilePasses run{files_, ui_, clock_, source, &stop, &turn, !heldInMemory_, readBack_};
  OverwriteOpenFile(run, path_, passes_, size_, file, outcome);
  // The thumbnails are copies of what the passes destroyed.
  if (traces_ != nullptr) DestroyThumbnailsOf(path_, passes_, *traces_, files_.Drives(), run);
}

void OpenedOverwrite::Release() noexcept {
  if (file_ == kNoFile) return;
  const FileHandle file = file_;
  file_ = kNoFile;
  // Unwritten: nothing is lost with it.
  static_cast<void>(files_.TryClose(file));
}

}  // namespace kw
