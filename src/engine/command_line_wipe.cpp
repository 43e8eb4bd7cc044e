#include "engine/command_line_wipe.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/delete_command.h"
#include "engine/desktop_trace_cleaning.h"
#include "engine/folder_plan.h"
#include "engine/not_reached.h"
#include "engine/overwrites_in_flight.h"
#include "engine/pick_list.h"
#include "engine/wipe1.h"
#include "platform/folder_tree.h"
#include "platform/paths.h"

namespace kw {

namespace {

// What the log names a file by.
struct LogNames {
  std::string host;
  std::string fileSystem;
};

// A file's overwrite handed over with the log's names of it, which go with
// it to the thread that ends it and are freed there with it. Names kept for
// the whole run, each made among the memory of its file's overwrite, fenced
// that memory off from the files after it once freed: each took fresh
// pages, a page fault apiece, on the thread that asks the user.
class NamedOverwrite final : public InFlightOverwrite {
 public:
  NamedOverwrite(std::unique_ptr<InFlightOverwrite> overwrite, LogNames names)
      : overwrite_(std::move(overwrite)), names_(std::move(names)) {}
  const LogNames& names() const { return names_; }
  std::int64_t Bytes() const override { return overwrite_->Bytes(); }
  FileId File() const override { return overwrite_->File(); }
  bool WaitsOnDevice() const override { return overwrite_->WaitsOnDevice(); }
  void Run(const StopFlag& stop, StartTurn& turn, ByteSource& source, OverwriteOutcome& outcome) override {
    overwrite_->Run(stop, turn, source, outcome);
  }
  void Release() noexcept override { overwrite_->Release(); }

 private:
  const std::unique_ptr<InFlightOverwrite> overwrite_;
  const LogNames names_;
};

// The command-line wipe's file arguments, each in turn: resolved, opened,
// asked for, then overwritten. With threads, a file's passes run beside the
// next question, so that the syncs of many small files overlap; without, each
// file is overwritten before the next is asked for. With -r a directory
// argument is a folder: walked, asked for once, then its files in the walk's
// order; with -u what was overwritten and reached is removed at the end. With
// a log, each file's line is written as the file ends.
class ArgumentWipe {
 public:
  ArgumentWipe(const CommandLineWipeSettings& settings, const CommandPorts& ports, const CommandStepRun& run,
               ArgumentLog* log)
      : settings_(settings),
        ports_(ports),
        files_(ports.files),
        wipe_(ports.files, ports.ui, ports.clock, ports.source, &ports.stop),
        run_(run),
        log_(log) {
    // Each file's thumbnails go with its contents: the cache's folders looked
    // at once, then one look-up a folder for each file.
    if (ports.traces != nullptr) ports.traces->LookAtThumbnailFolders();
    wipe_.Traces = ports.traces;
    wipe_.ReadBack = settings.verify;
    if (ports.threads != nullptr) inFlight_.emplace(*ports.threads, ports.stop, ports.source);
    if (inFlight_ && log_ != nullptr) {
      inFlight_->OnEnded([this](std::size_t, const InFlightOverwrite& overwrite, const OverwriteOutcome& outcome,
                                OverwritesInFlight::FileEnd end) { RecordEnded(overwrite, outcome, end); });
    }
  }

  // False when a stop ended the run.
  bool Wipe(const std::string& argument);
  // Waits for the files under way and names in one message those whose
  // passes did not reach their old bytes, removes what -u removes; false as
  // for Wipe.
  bool Finish();
  bool AllWiped() const { return allWiped_; }

 private:
  static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
  // A file overwritten or under way.
  struct Handed {
    std::string path;
    std::size_t folder = kNoFolder;    // its folder among folders_, or none
    FileId id;                         // a folder's file: which file
    std::int64_t size = 0;             // a folder's file: its size as its open found it
    std::optional<NameIdentity> name;  // a file argument: where its name led
    // Why its old bytes may remain, once its passes are done.
    NotReachedReason notReached = NotReachedReason::kNone;
  };
  struct Folder {
    std::string path;
    std::optional<NameIdentity> identity;
  };

  // A long step runs through run_, where a close or a signal can stop it;
  // one inside another (a folder's files, all run at once) is a plain call
  // within it.
  bool Run(const std::function<void()>& work) {
    if (!run_) {
      work();
      return true;
    }
    if (inRun_) {
      // Stopped as run_ would have been: the stop ends the outer run too.
      try {
        work();
      } catch (const Stopped&) {
        return false;
      }
      return true;
    }
    inRun_ = true;
    struct Leave {
      bool& inRun;
      ~Leave() { inRun = false; }
    } leave{inRun_};
    return run_(work);
  }
  bool Overwrite(std::error_code opened, FileHandle file, Handed handed);
  bool OverwriteHere(std::error_code opened, FileHandle file, Handed handed);
  bool WipeFolder(const std::string& argument, const std::string& path);
  bool Remove();
  // The log's line of a file (nothing without a log).
  void Record(ArgumentEnd end, const OverwriteOutcome& outcome = {});
  void RecordEnded(const InFlightOverwrite& overwrite, const OverwriteOutcome& outcome,
                   OverwritesInFlight::FileEnd end);
  // The log's name of the file at hand: this machine's name of its program
  // path (the path itself when it names none). Its file system is named
  // once the file is open (NameFileSystem).
  void Name(const std::string& path) {
    if (log_ == nullptr) return;
    current_.host = files_.Drives().ToHost(path).value_or(path);
    current_.fileSystem.clear();
  }
  // The log's name of the file system of file (open), when it names them.
  void NameFileSystem(FileHandle file) {
    if (log_ != nullptr && log_->NamesFileSystems()) current_.fileSystem = files_.FileSystemName(file);
  }
  // The same for a file about to be handed over, whose identity the
  // overwrite has looked at already: asked of the file layer once for each
  // device (a look at the file each time cost the line a system call on the
  // thread that asks the user and hands the files over).
  void NameFileSystem(FileHandle file, std::uint64_t device);

  const CommandLineWipeSettings& settings_;
  const CommandPorts& ports_;
  FileSystem& files_;
  Twipe wipe_;
  const CommandStepRun& run_;
  ArgumentLog* log_;
  std::optional<OverwritesInFlight> inFlight_;
  bool inRun_ = false;          // inside run_
  std::vector<Handed> handed_;  // the files under way or done, in turn
  std::vector<Folder> folders_;
  std::vector<std::string> left_;  // what of the folders was left
  bool allWiped_ = true;
  // The log's names of the file at hand.
  LogNames current_;
  // The file systems named so far, by device (files of a run lie on a few).
  std::vector<std::pair<std::uint64_t, std::string>> fileSystems_;
};

void ArgumentWipe::NameFileSystem(FileHandle file, std::uint64_t device) {
  if (log_ == nullptr || !log_->NamesFileSystems()) return;
  const auto known = std::find_if(fileSystems_.begin(), fileSystems_.end(),
                                  [device](const auto& named) { return named.first == device; });
  if (known != fileSystems_.end()) {
    current_.fileSystem = known->second;
    return;
  }
  current_.fileSystem = files_.FileSystemName(file);
  fileSystems_.emplace_back(device, current_.fileSystem);
}

void ArgumentWipe::Record(ArgumentEnd end, const OverwriteOutcome& outcome) {
  if (log_ != nullptr) log_->File(current_.host, current_.fileSystem, end, outcome);
}

void ArgumentWipe::RecordEnded(const InFlightOverwrite& overwrite, const OverwriteOutcome& outcome,
                               OverwritesInFlight::FileEnd end) {
  // With a log, every file is handed over with its names.
  const LogNames& named = static_cast<const NamedOverwrite&>(overwrite).names();
  ArgumentEnd ended = ArgumentEnd::kStopped;
  switch (end) {
    case OverwritesInFlight::FileEnd::kDone:
      ended = ArgumentEnd::kDone;
      break;
    case OverwritesInFlight::FileEnd::kFailed:
      ended = ArgumentEnd::kFailed;
      break;
    case OverwritesInFlight::FileEnd::kStopped:
    case OverwritesInFlight::FileEnd::kNotBegun:
      break;
  }
  log_->File(named.host, named.fileSystem, ended, outcome);
}

bool ArgumentWipe::Wipe(const std::string& argument) {
  const std::optional<std::string> path = settings_.resolve ? settings_.resolve(argument) : std::nullopt;
  if (path && settings_.recursive && !files_.FileExists(*path) && files_.DirectoryExists(*path))
    return WipeFolder(argument, *path);
  if (path) Name(*path);
  else if (log_ != nullptr) current_ = {argument, {}};
  if (!path || !files_.FileExists(*path)) {
    ports_.ui.ShowMessage(argument + " not found");
    allWiped_ = false;
    Record(ArgumentEnd::kNotFound);
    return true;
  }
  wipe_.Multiplier = 2;
  wipe_.FileName = *path;
  wipe_.Picked.reset();
  // A file that cannot be opened is reported, not passed over in silence.
  wipe_.ShowBusy = true;
  // Opened before the question and overwritten after it as it was opened:
  // the name swapped for a link meanwhile does not choose what is written.
  FileHandle file = kNoFile;
  const std::error_code opened = wipe_.Open(file);
  Handed handed{*path, kNoFolder, {}, 0, std::nullopt};
  bool ok = false;
  try {
    // Where the name leads as it is opened: -u removes it only while it
    // still leads there.
    if (settings_.remove && !opened) handed.name = PickFile(files_, *path).identity;
    // An error of a file under way ends the run before the next question
    // (Finish raises it); one that comes while the question is open ends it
    // once the question is answered, the file asked for left as it was.
    if (inFlight_ && inFlight_->Ended() && !Run([this] { static_cast<void>(inFlight_->Finish()); })) {
      if (!opened) wipe_.Release(file);
      return false;
    }
    ok = ports_.ui.Confirm("Vorlent " + ExtractFileName(*path));
  } catch (...) {
    if (!opened) wipe_.Release(file);
    throw;
  }
  if (!ok) {
    if (!opened) {
      NameFileSystem(file);
      wipe_.Release(file);
    }
    allWiped_ = false;
    Record(ArgumentEnd::kCancelled);
    return true;
  }
  return Overwrite(opened, file, std::move(handed));
}

bool ArgumentWipe::WipeFolder(const std::string& argument, const std::string& path) {
  const std::optional<NameIdentity> identity = PickFolder(files_, path).identity;
  const std::optional<FileId> expected = identity ? std::optional<FileId>(identity->entry) : std::nullopt;
  std::optional<FolderPlan> plan;
  // Listed inside a run: a large tree takes a while, and a signal stops it.
  if (!Run([&] { plan = ListFolderToWipe(files_, path, expected, ports_.ui, ports_.stop, ports_.threads); }))
    return false;
  if (!plan) {
    ports_.ui.ShowMessage(argument + " not found");
    allWiped_ = false;
    return true;
  }
  if (!ports_.ui.Confirm(FolderQuestion(plan->toWipe.size(), plan->bytes, 1))) {
    allWiped_ = false;
    return true;
  }
  const std::size_t folder = folders_.size();
  folders_.push_back({path, identity});
  left_.insert(left_.end(), plan->left.begin(), plan->left.end());
  wipe_.Multiplier = 2;
  wipe_.Picked.reset();
  wipe_.ShowBusy = true;
  // The folder's files in one run, as the Wipe command runs its files: a run
  // for each small file's hand-over (a worker thread, the signal handlers)
  // would cost more than its passes. A stop ends it at the next block.
  bool handedAll = true;
  const bool finished = Run([&] {
    FolderCursor cursor(files_, plan->tree);
    for (const std::size_t k : plan->toWipe) {
      const FolderTree::Entry& entry = plan->tree.files[k];
      const std::string filePath = plan->tree.PathOf(entry.directory, entry.entry.name);
      FileHandle file = kNoFile;
      std::int64_t size = 0;
      if (const std::error_code error = OpenListedFile(files_, cursor, entry, false, file, size)) {
        left_.push_back(filePath + OpenFailure(error));
        continue;
      }
      wipe_.FileName = filePath;
      Name(filePath);
      if (!Overwrite({}, file, Handed{filePath, folder, entry.entry.id, size, std::nullopt})) {
        handedAll = false;
        return;
      }
    }
  });
  return finished && handedAll;
}

bool ArgumentWipe::OverwriteHere(std::error_code opened, FileHandle file, Handed handed) {
  if (!opened) NameFileSystem(file);
  bool finished = false;
  try {
    finished = Run([&] { wipe_.ExecuteOpened(opened, file); });
  } catch (...) {
    Record(ArgumentEnd::kFailed, wipe_.Outcome());
    throw;
  }
  // Stopped: the run has closed the file.
  if (!finished) {
    Record(ArgumentEnd::kStopped, wipe_.Outcome());
    return false;
  }
  // Not accessible: the overwrite has said "Cannot access".
  if (opened) {
    allWiped_ = false;
    Record(ArgumentEnd::kNotAccessible);
    return true;
  }
  handed.notReached = wipe_.Outcome().notReached;
  handed_.push_back(std::move(handed));
  Record(ArgumentEnd::kDone, wipe_.Outcome());
  return true;
}

bool ArgumentWipe::Overwrite(std::error_code opened, FileHandle file, Handed handed) {
  if (!inFlight_) return OverwriteHere(opened, file, std::move(handed));
  // Checked and handed over here when there is room at once: a run of its
  // own for each file (a worker thread, a pipe and the signal handlers) costs
  // more than a small file's passes on tmpfs. Waiting for room, and the error
  // of a file under way that a hand-over raises, happen inside the run,
  // which a stop can end.
  // A folder's file was checked as its walk listed it: which file it is, and
  // its size, are known.
  const std::optional<Twipe::KnownFile> known =
      handed.folder != kNoFolder ? std::optional<Twipe::KnownFile>({handed.id, handed.size}) : std::nullopt;
  std::unique_ptr<InFlightOverwrite> overwrite = wipe_.PrepareOpened(opened, file, known);
  if (!overwrite) {
    allWiped_ = false;  // "Cannot access" was shown
    Record(ArgumentEnd::kNotAccessible);
    return true;
  }
  // Its names for the log go with it, there before its passes can end.
  if (log_ != nullptr) {
    NameFileSystem(file, overwrite->File().device);
    overwrite = std::make_unique<NamedOverwrite>(std::move(overwrite), std::move(current_));
  }
  // Left unhanded (a stop before the run got to it), it is dropped: not
  // begun, the file stays as it was and is closed.
  if (!inFlight_->TryHand(overwrite) && !Run([&] { inFlight_->Hand(std::move(overwrite)); })) return false;
  handed_.push_back(std::move(handed));
  return true;
}

bool ArgumentWipe::Finish() {
  if (inFlight_) {
    std::vector<OverwriteOutcome> outcomes;
    if (!Run([&] { outcomes = inFlight_->Finish(); })) return false;
    for (std::size_t k = 0; k < handed_.size(); ++k) handed_[k].notReached = outcomes[k].notReached;
  }
  if (!left_.empty()) {
    ports_.ui.ShowMessage(LeftMessage(left_));
    allWiped_ = false;
  }
  std::vector<NotReachedFile> notReached;
  for (const Handed& handed : handed_) {
    if (handed.notReached != NotReachedReason::kNone) notReached.push_back({handed.path, handed.notReached});
  }
  if (!notReached.empty()) {
    ports_.ui.ShowMessage(NotReachedMessage(notReached));
    allWiped_ = false;
  }
  return !settings_.remove || Remove();
}

bool ArgumentWipe::Remove() {
  // Only what was overwritten and reached: a file whose old bytes may remain
  // keeps its name, so that it can still be found and wiped again.
  std::vector<OverwrittenFiles> overwritten(folders_.size());
  // The names removed lose their recent-files entries too, as after Delete,
  // also those removed before a stop.
  std::vector<std::string> removed;
  const auto forgetRemoved = [&] { ForgetRemovedNames(removed, ports_.traces, files_.Drives(), ports_.ui); };
  for (const Handed& handed : handed_) {
    if (handed.notReached != NotReachedReason::kNone) continue;
    if (handed.folder != kNoFolder) {
      overwritten[handed.folder].insert(Key(handed.id));
      continue;
    }
    if (!handed.name || files_.DeletePicked(handed.path, *handed.name)) {
      ports_.ui.ShowMessage("error: file " + handed.path + " not found. not deleted.");
      allWiped_ = false;
    } else {
      removed.push_back(handed.path);
    }
  }
  std::vector<std::string> stays;
  for (std::size_t f = 0; f < folders_.size(); ++f) {
    FolderDeletion deletion;
    if (!Run([&] {
          deletion = DeleteFolderTree(files_, ports_.ui, ports_.stop, folders_[f].path, folders_[f].identity,
                                      overwritten[f], ports_.threads);
        })) {
      forgetRemoved();
      return false;
    }
    removed.insert(removed.end(), deletion.removedFiles.begin(), deletion.removedFiles.end());
    if (!deletion.found) stays.push_back(folders_[f].path + "\\");
    stays.insert(stays.end(), deletion.stays.begin(), deletion.stays.end());
  }
  forgetRemoved();
  if (!stays.empty()) {
    ports_.ui.ShowMessage(StaysMessage(stays));
    allWiped_ = false;
  }
  return true;
}

}  // namespace

CommandLineWipeResult RunCommandLineWipe(const CommandLineWipeSettings& settings, const CommandPorts& ports,
                                         const CommandStepRun& run, ArgumentLog* log) {
  CommandLineWipeResult result;
  ArgumentWipe walk(settings, ports, run, log);
  // Each argument as the first one: a shell or a file manager hands several
  // files at once, and none is passed over without a word.
  for (const std::string& argument : settings.arguments) {
    if (!walk.Wipe(argument)) {
      result.stopped = true;
      return result;
    }
  }
  if (!walk.Finish()) {
    result.stopped = true;
    return result;
  }
  result.allWiped = walk.AllWiped();
  return result;
}

}  // namespace kw
