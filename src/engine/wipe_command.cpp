#include "engine/wipe_command.h"

#include <cerrno>
#include <optional>
#include <set>

#include "engine/desktop_trace_cleaning.h"
#include "engine/overwrites_in_flight.h"
#include "engine/wipe1.h"
#include "platform/folder_tree.h"
#include "platform/picked_file.h"

namespace kw {

bool ClearPickedReadOnly(FileSystem& files, const PickedFile& picked) {
  // Neither result is examined: for a file that is not there nothing
  // changes. A file that is not read-only has nothing to clear, and its name
  // needs no looking at.
  const std::optional<int> attributes = files.GetAttributes(picked.path);
  if (attributes && (*attributes & kAttrReadOnly) == 0) return false;
  // The read-only bit of another file the name leads to now is not the
  // user's to clear.
  if (!NameLeadsToPickedFile(files, picked.path, picked.identity)) return false;
  return !files.SetAttributes(picked.path, attributes.value_or(0) & ~kAttrReadOnly);
}

namespace {

// The walk at a pick, on its own thread and in walk order: the overwrite
// aimed at it, its path in the status line.
void ShowPick(Twipe& wipe, const PickedFile& picked, const CommandPorts& ports) {
  wipe.FileName = picked.path;
  wipe.Picked = picked.identity;
  ports.ui.SetStatus(picked.path, true);
}

// What the walk does before a file's overwrite: its read-only attribute,
// then the pick shown.
void BeforeOverwrite(Twipe& wipe, const PickedFile& picked, const WipeSettings& settings, const CommandPorts& ports) {
  if (settings.clearReadOnly) ClearPickedReadOnly(ports.files, picked);
  ShowPick(wipe, picked, ports);
}

// The same for a file handed over to run beside the walk, one path look-up
// a file fewer: the file is opened first, and only a file that the open
// refuses as read-only has its attribute looked at and cleared, then is
// opened again. The outcome is the one of clearing first: a file that is
// not read-only has nothing to clear, and the open refuses a read-only one.
std::unique_ptr<InFlightOverwrite> PrepareOverwrite(Twipe& wipe, const PickedFile& picked,
                                                    const WipeSettings& settings, const CommandPorts& ports) {
  ShowPick(wipe, picked, ports);
  FileHandle file = kNoFile;
  std::error_code opened = wipe.Open(file);
  if (opened == std::errc::permission_denied && settings.clearReadOnly && ClearPickedReadOnly(ports.files, picked))
    opened = wipe.Open(file);
  return wipe.PrepareOpened(opened, file);
}

}  // namespace

namespace {

// The walk over the pick list, last to first, each file either overwritten
// here or handed over to run beside the walk.
class PickWalk {
 public:
  PickWalk(const PickList& picks, const WipeSettings& settings, const CommandPorts& ports)
      : picks_(picks),
        settings_(settings),
        ports_(ports),
        wipe_(ports.files, ports.ui, ports.clock, ports.source, &ports.stop) {
    wipe_.Multiplier = settings.multiplier;
    // A file that cannot be opened is reported, not passed over while the
    // command goes on to report that it finished.
    wipe_.ShowBusy = true;
    // Each file's thumbnails go with its contents: the cache's folders looked
    // at once, then one look-up a folder for each file.
    if (ports.traces != nullptr) ports.traces->LookAtThumbnailFolders();
    wipe_.Traces = ports.traces;
    if (ports.threads != nullptr) inFlight_.emplace(*ports.threads, ports.stop, ports.source);
  }

  WipeResult Run();

 private:
  struct Handed {
    std::string path;
    std::size_t folder;  // kNoFolder for a picked file
    FileId id;
  };
  static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);

  // Lists the picked folders; false when the question was answered Cancel.
  bool ListFolders();
  void WipePick(std::size_t index);
  void WipeFolder(std::size_t index, const FolderPlan& plan);
  void Overwritten(std::size_t folder, const FileId& id);
  void NotReached(const std::string& path, NotReachedReason reason) {
    if (listed_.insert(path).second) result_.notReached.push_back({path, reason});
  }

  const PickList& picks_;
  const WipeSettings& settings_;
  const CommandPorts& ports_;
  Twipe wipe_;
  std::optional<OverwritesInFlight> inFlight_;
  std::vector<std::optional<FolderPlan>> plans_;
  std::vector<std::size_t> folderOf_;  // pick -> index in result_.folders
  std::vector<Handed> handed_;
  std::set<std::string> listed_;
  WipeResult result_;
};

bool PickWalk::ListFolders() {
  plans_.resize(picks_.size());
  folderOf_.assign(picks_.size(), kNoFolder);
  std::size_t folders = 0, files = 0;
  std::int64_t bytes = 0;
  for (std::size_t i = picks_.size(); i-- > 0;) {
    const PickedFile& picked = picks_[i];
    if (!picked.folder) continue;
    const std::optional<FileId> expected =
        picked.identity ? std::optional<FileId>(picked.identity->entry) : std::nullopt;
    plans_[i] = ListFolderToWipe(ports_.files, picked.path, expected, ports_.ui, ports_.stop, ports_.threads);
    if (!plans_[i]) {
      ports_.ui.ShowMessage("Cannot access " + picked.path);
      continue;
    }
    ++folders;
    files += plans_[i]->toWipe.size();
    bytes += plans_[i]->bytes;
  }
  if (folders == 0) return true;
  return ports_.ui.Confirm(FolderQuestion(files, bytes, folders));
}

WipeResult PickWalk::Run() {
  if (!ListFolders()) {
    result_.cancelled = true;
    return result_;
  }
  for (std::size_t i = picks_.size(); i-- > 0;) {
    if (!picks_[i].folder) {
      WipePick(i);
    } else if (plans_[i]) {
      folderOf_[i] = result_.folders.size();
      result_.folders.push_back({picks_[i].path, {}});
      WipeFolder(i, *plans_[i]);
    }
  }
  if (inFlight_) {
    const std::vector<OverwriteOutcome> outcomes = inFlight_->Finish();
    for (std::size_t k = 0; k < handed_.size(); ++k) {
      if (outcomes[k].NotReached()) NotReached(handed_[k].path, outcomes[k].notReached);
      Overwritten(handed_[k].folder, handed_[k].id);
    }
  }
  if (!result_.left.empty()) ports_.ui.ShowMessage(LeftMessage(result_.left));
  return result_;
}

void PickWalk::Overwritten(std::size_t folder, const FileId& id) {
  if (folder != kNoFolder) result_.folders[folder].overwritten.insert(Key(id));
}

void PickWalk::WipePick(std::size_t index) {
  const PickedFile& picked = picks_[index];
  if (!inFlight_) {
    BeforeOverwrite(wipe_, picked, settings_, ports_);
    wipe_.Execute();
    if (wipe_.NotReached()) NotReached(picked.path, wipe_.Outcome().notReached);
    return;
  }
  // Each file is opened, checked and, when it cannot be accessed, reported
  // here in walk order; its passes then run beside the walk. An error or a
  // stop ends them all at their next block.
  if (auto overwrite = PrepareOverwrite(wipe_, picked, settings_, ports_)) {
    inFlight_->Hand(std::move(overwrite));
    handed_.push_back({picked.path, kNoFolder, {}});
  }
}

void PickWalk::WipeFolder(std::size_t index, const FolderPlan& plan) {
  const std::size_t folder = folderOf_[index];
  for (const std::string& left : plan.left) result_.left.push_back(left);
  FolderCursor cursor(ports_.files, plan.tree);
  for (const std::size_t k : plan.toWipe) {
    if (ports_.stop.Requested()) throw Stopped{};
    const FolderTree::Entry& file = plan.tree.files[k];
    const std::string path = plan.tree.PathOf(file.directory, file.entry.name);
    ports_.ui.SetStatus(path, true);
    FileHandle handle = kNoFile;
    std::int64_t size = 0;
    if (const std::error_code error =
            OpenListedFile(ports_.files, cursor, file, settings_.clearReadOnly, handle, size)) {
      result_.left.push_back(path + OpenFailure(error));
      continue;
    }
    // Checked above: the walk's own check of a picked name does not apply.
    wipe_.FileName = path;
    wipe_.Picked.reset();
    if (!inFlight_) {
      wipe_.ExecuteOpened({}, handle);
      if (wipe_.NotReached()) NotReached(path, wipe_.Outcome().notReached);
      Overwritten(folder, file.entry.id);
      continue;
    }
    // OpenListedFile has checked that it is the file listed.
    if (auto overwrite = wipe_.PrepareOpened({}, handle, Twipe::KnownFile{file.entry.id, size})) {
      inFlight_->Hand(std::move(overwrite));
      handed_.push_back({path, folder, file.entry.id});
    }
  }
}

}  // namespace

WipeResult WipePickedFiles(const PickList& picks, const WipeSettings& settings, const CommandPorts& ports) {
  return PickWalk(picks, settings, ports).Run();
}

}  // namespace kw
