#include "engine/wipe1.h"

#include <cerrno>
#include <memory>

#include "engine/byte_source.h"
#include "engine/desktop_trace_cleaning.h"
#include "engine/file_passes.h"
#include "engine/opened_overwrite.h"
#include "platform/io_error.h"
#include "platform/picked_file.h"

namespace kw {

namespace {
constexpr std::int64_t kPassBase = 11;
}  // namespace

const std::string Twipe::kStaleName = "C:\\\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF\xC3\xBF";

Twipe::Twipe(FileSystem& files, UserInterface& ui, Clock& clock, ByteSource& source, const StopFlag* stop)
    : files_(files), ui_(ui), clock_(clock), source_(source), stop_(stop) {}

std::string Twipe::ProgressText(const std::string& path, std::int64_t pass, std::int64_t passes, int percent) {
  return path + " \u2014 pass " + std::to_string(pass) + " of " + std::to_string(passes) + ", " +
         std::to_string(percent) + " %";
}

// In 64 bits: 11 - Multiplier does not fit in 32 for the lowest multipliers.
std::int64_t Twipe::PassesFor(std::int32_t multiplier) { return multiplier <= 10 ? kPassBase - multiplier : 0; }

void Twipe::Execute() {
  outcome_ = {};
  RemoveStaleName();
  source_.Seed(clock_.MillisecondsSinceMidnightUtc());
  FileHandle file = kNoFile;
  const std::error_code opened = files_.OpenExisting(FileName, file);
  Overwrite(opened, file);
}

std::error_code Twipe::Open(FileHandle& file) { return files_.OpenExisting(FileName, file); }

void Twipe::ExecuteOpened(std::error_code opened, FileHandle file) {
  outcome_ = {};
  RemoveStaleNameBefore(opened, file);
  source_.Seed(clock_.MillisecondsSinceMidnightUtc());
  Overwrite(opened, file);
}

void Twipe::RemoveStaleNameBefore(std::error_code opened, FileHandle file) {
  try {
    RemoveStaleName();
  } catch (...) {
    // The file opened for the run is not left open by its failure.
    if (!opened) Release(file);
    throw;
  }
}

void Twipe::Release(FileHandle file) {
  // Closed after an error, which is the one to report, or unwritten, when
  // nothing is lost with it.
  static_cast<void>(files_.TryClose(file));
}

void Twipe::RemoveStaleName() {
  // A map without a drive C has no such file: FileExists is false for it.
  if (files_.FileExists(kStaleName)) CheckIo(files_.DeleteFile(kStaleName));
}

bool Twipe::IsPicked(FileHandle file, std::optional<FileId>& identity) {
  if (!Picked) return true;
  FileId opened;
  if (!IsPickedOpenFile(files_, FileName, file, *Picked, opened)) return false;
  identity = opened;
  return true;
}

bool Twipe::Accessible(std::error_code opened, FileHandle file, std::optional<FileId>& identity) {
  // A picked name that leads to another file now is left like a file that
  // cannot be opened.
  if (!opened && !IsPicked(file, identity)) {
    Release(file);
    opened = SystemError(ENOENT);
  }
  if (opened && ShowBusy) ui_.ShowMessage("Cannot access " + FileName);
  return !opened;
}

void Twipe::Overwrite(std::error_code opened, FileHandle file) {
  std::optional<FileId> identity;
  if (!Accessible(opened, file, identity)) return;

  std::int64_t size = 0;
  try {
    size = files_.FileSize(file);
  } catch (...) {
    Release(file);
    throw;
  }
  FilePasses run{files_, ui_, clock_, source_, stop_};
  run.readBack = ReadBack;
  OverwriteOpenFile(run, FileName, PassesFor(Multiplier), size, file, outcome_);
  // The thumbnails are copies of what the passes destroyed.
  if (Traces != nullptr) DestroyThumbnailsOf(FileName, PassesFor(Multiplier), *Traces, files_.Drives(), run);
}

std::unique_ptr<InFlightOverwrite> Twipe::Prepare() {
  outcome_ = {};
  RemoveStaleName();
  FileHandle file = kNoFile;
  const std::error_code opened = files_.OpenExisting(FileName, file);
  return TakeOver(opened, file);
}

std::unique_ptr<InFlightOverwrite> Twipe::PrepareOpened(std::error_code opened, FileHandle file,
                                                        const std::optional<KnownFile>& known) {
  outcome_ = {};
  RemoveStaleNameBefore(opened, file);
  return TakeOver(opened, file, known);
}

bool Twipe::HeldInMemory(FileHandle file, const FileId& identity) {
  // Every file of a file system is kept alike: asked again only for a file
  // on another device than the last one's (a system call a file saved).
  if (!lastDevice_ || lastDevice_->device != identity.device) {
    lastDevice_ = DeviceKind{identity.device, files_.HeldInMemory(file)};
  }
  return lastDevice_->heldInMemory;
}

std::unique_ptr<InFlightOverwrite> Twipe::TakeOver(std::error_code opened, FileHandle file,
                                                   const std::optional<KnownFile>& known) {
  // The check of a picked file has looked at which file it is already, and
  // so has the open of a folder's file (known), which has its size too.
  std::optional<FileId> identity;
  if (!Accessible(opened, file, identity)) return nullptr;
  if (!identity && known) identity = known->id;
  try {
    if (!identity) {
      FileId id;
      std::uint64_t links = 0;
      CheckIo(files_.IdentifyFile(file, id, links));
      identity = id;
    }
    const bool heldInMemory = HeldInMemory(file, *identity);
    // Its bytes come from the stream of the thread that runs it.
    const std::int64_t size = known ? known->size : files_.FileSize(file);
    return std::make_unique<OpenedOverwrite>(files_, ui_, clock_, FileName, PassesFor(Multiplier), size, *identity,
                                             file, heldInMemory, ReadBack, Traces);
  } catch (...) {
    Release(file);
    throw;
  }
}

}  // namespace kw
