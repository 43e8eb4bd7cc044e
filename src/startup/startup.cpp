#include "startup/startup.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/delete_command.h"
#include "engine/folder_plan.h"
#include "engine/not_reached.h"
#include "engine/overwrites_in_flight.h"
#include "engine/pick_list.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/paths.h"
#include "platform/program_file.h"
#include "platform/signal_wait.h"
#include "platform/window/application.h"
#include "platform/window/dialogs.h"
#include "startup/command_line.h"

namespace kw {

namespace {

StartupInfo& Info() {
  static StartupInfo info{{}, {}, ProgramFile()};
  return info;
}

// The engine's side of the user without a window: messages on the terminal,
// no status line, no cursor.
class TerminalUserInterface final : public UserInterface {
 public:
  void ShowMessage(const std::string& text) override { Dialogs::Current().ShowMessage(text); }
  bool Confirm(const std::string& text) override { return Dialogs::Current().Confirm(text); }
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}
};

// The creation steps without a main window: the directory list's one effect
// that matters here is the current directory.
class WindowlessStart final : public StartupWindow {
 public:
  WindowlessStart(FileSystem& files, Twipe& wipe, StopFlag& stop, Threads* threads)
      : files_(files), wipe_(wipe), stop_(stop), threads_(threads) {}
  FileSystem& Files() override { return files_; }
  void ClearPathList() override {}
  void SetExeDir(const std::string&) override {}
  void ShowDirectory(const std::string& directory) override { files_.SetCurrentDir(directory); }
  Twipe& Wipe() override { return wipe_; }
  Threads* CommandThreads() override { return threads_; }
  void EndWith(int status) override { status_ = status; }
  int Status() const { return status_; }
  // The overwrite runs on a worker; this thread waits for it or for SIGINT,
  // SIGTERM or SIGHUP, which stops it at its next block. Before and after,
  // a signal has its default action.
  bool RunCommand(const std::function<void()>& work) override {
    SignalWait waiting;
    if (!waiting.Ready()) {
      work();
      return true;
    }
    CommandRunner runner(waiting, [this] { stop_.Request(); });
    if (runner.Run(work)) return true;
    // Stopped: the file is left as the stop left it; the program ends.
    Application::Terminate(runner.ExitStatus());
    return false;
  }

 private:
  FileSystem& files_;
  Twipe& wipe_;
  StopFlag& stop_;
  Threads* threads_;
  int status_ = kExitUsage;
};

}  // namespace

StartupInfo CaptureStartup(int argc, char** argv) {
  StartupInfo info;
  for (int i = 0; i < argc; ++i) info.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) info.startDirectory = cwd;
  info.programFile = ProgramFile();
  return info;
}

void SetStartupInfo(StartupInfo info) { Info() = std::move(info); }

const StartupInfo& Startup() { return Info(); }

void RunFormCreate(StartupWindow& window) {
  const CommandLine command = ParseCommandLine(Startup().arguments);
  const bool wipesFiles = command.action == CommandLine::Action::kRun && !command.add && !command.files.empty();
  try {
    window.ClearPathList();
    window.SetExeDir(ExeDirFor(Startup().programFile, window.Files().Drives()));
    window.ShowDirectory("c:\\");
    if (command.action != CommandLine::Action::kRun) return;
    if (command.add) {
      window.AddHandedFiles(command.files);
      return;
    }
    if (command.files.empty()) return;
    CommandLineWipe(
        window.Files(), window.Wipe(),
        [&window](const std::function<void()>& work) { return window.RunCommand(work); }, window.CommandThreads());
  } catch (...) {
    // An error before the first file (no drive C to show) or at one of them:
    // the files from there on are left as they were, so not every file named
    // was wiped, whatever the window does next.
    if (wipesFiles) window.EndWith(kExitNotAllWiped);
    throw;
  }
  // The window has not been shown; the termination asked for above ends the
  // program before it is.
}

namespace {

using RunWork = std::function<bool(const std::function<void()>&)>;

// The command-line wipe's file arguments, each in turn: resolved, opened,
// asked for, then overwritten. With threads, a file's passes run beside the
// next question, so that the syncs of many small files overlap; without, each
// file is overwritten before the next is asked for. With -r a directory
// argument is a folder: walked, asked for once, then its files in the walk's
// order; with -u what was overwritten and reached is removed at the end.
class ArgumentWipe {
 public:
  ArgumentWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads, const CommandLine& command)
      : files_(files), wipe_(wipe), run_(run), command_(command) {
    if (threads != nullptr) inFlight_.emplace(*threads, Stop());
  }

  // False when a stop ended the run (the application has been told to end
  // with the stop's status).
  bool Wipe(const std::string& argument);
  // Waits for the files under way and names in one message those whose
  // passes did not reach their old bytes, removes what -u removes; false as
  // for Wipe.
  bool Finish();
  // Every file named was overwritten and reached (and removed with -u), and
  // nothing of a folder was left.
  bool AllWiped() const { return allWiped_; }

 private:
  static constexpr std::size_t kNoFolder = static_cast<std::size_t>(-1);
  // A file overwritten or under way.
  struct Handed {
    std::string path;
    std::size_t folder = kNoFolder;    // its folder among folders_, or none
    FileId id;                         // a folder's file: which file
    std::optional<NameIdentity> name;  // a file argument: where its name led
    bool reached = true;
  };
  struct Folder {
    std::string path;
    std::optional<NameIdentity> identity;
  };

  const StopFlag& Stop() const { return wipe_.Stop() != nullptr ? *wipe_.Stop() : neverStopped_; }
  bool Run(const std::function<void()>& work) {
    if (run_) return run_(work);
    work();
    return true;
  }
  bool Overwrite(std::error_code opened, FileHandle file, Handed handed);
  bool WipeFolder(const std::string& argument, const std::string& path);
  bool Remove();

  FileSystem& files_;
  Twipe& wipe_;
  const RunWork& run_;
  const CommandLine& command_;
  const StopFlag neverStopped_;
  TerminalUserInterface ui_;
  std::optional<OverwritesInFlight> inFlight_;
  std::vector<Handed> handed_;  // the files under way or done, in turn
  std::vector<Folder> folders_;
  std::vector<std::string> left_;  // what of the folders was left
  std::vector<std::string> notReached_;
  bool allWiped_ = true;
};

bool ArgumentWipe::Wipe(const std::string& argument) {
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, files_.Drives(), ResolveHostDirectory);
  if (path && command_.recursive && !files_.FileExists(*path) && files_.DirectoryExists(*path))
    return WipeFolder(argument, *path);
  if (!path || !files_.FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
    allWiped_ = false;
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
  Handed handed{*path, kNoFolder, {}, std::nullopt, true};
  bool ok = false;
  try {
    // Where the name leads as it is opened: -u removes it only while it
    // still leads there.
    if (command_.remove && !opened) handed.name = PickFile(files_, *path).identity;
    // An error of a file under way ends the run before the next question
    // (Finish raises it); one that comes while the question is open ends it
    // once the question is answered, the file asked for left as it was.
    if (inFlight_ && inFlight_->Ended() && !Run([this] { static_cast<void>(inFlight_->Finish()); })) {
      if (!opened) wipe_.Release(file);
      return false;
    }
    ok = Dialogs::Current().Confirm("Vorlent " + ExtractFileName(*path));
  } catch (...) {
    if (!opened) wipe_.Release(file);
    throw;
  }
  if (!ok) {
    if (!opened) wipe_.Release(file);
    allWiped_ = false;
    return true;
  }
  return Overwrite(opened, file, std::move(handed));
}

bool ArgumentWipe::WipeFolder(const std::string& argument, const std::string& path) {
  const std::optional<NameIdentity> identity = PickFolder(files_, path).identity;
  const std::optional<FileId> expected = identity ? std::optional<FileId>(identity->entry) : std::nullopt;
  std::optional<FolderPlan> plan;
  // Listed inside a run: a large tree takes a while, and a signal stops it.
  if (!Run([&] { plan = ListFolderToWipe(files_, path, expected, ui_, Stop()); })) return false;
  if (!plan) {
    Dialogs::Current().ShowMessage(argument + " not found");
    allWiped_ = false;
    return true;
  }
  if (!Dialogs::Current().Confirm(FolderQuestion(plan->toWipe.size(), plan->bytes, 1))) {
    allWiped_ = false;
    return true;
  }
  const std::size_t folder = folders_.size();
  folders_.push_back({path, identity});
  left_.insert(left_.end(), plan->left.begin(), plan->left.end());
  wipe_.Multiplier = 2;
  wipe_.Picked.reset();
  wipe_.ShowBusy = true;
  FolderCursor cursor(files_, plan->tree);
  for (const std::size_t k : plan->toWipe) {
    const FolderTree::Entry& entry = plan->tree.files[k];
    const std::string filePath = plan->tree.PathOf(entry.directory, entry.entry.name);
    FileHandle file = kNoFile;
    if (const std::error_code error = OpenListedFile(files_, cursor, entry, false, file)) {
      left_.push_back(filePath + OpenFailure(error));
      continue;
    }
    wipe_.FileName = filePath;
    if (!Overwrite({}, file, Handed{filePath, folder, entry.entry.id, std::nullopt, true})) return false;
  }
  return true;
}

bool ArgumentWipe::Overwrite(std::error_code opened, FileHandle file, Handed handed) {
  if (!inFlight_) {
    // Stopped: the run has closed the file.
    if (!Run([&] { wipe_.ExecuteOpened(opened, file); })) return false;
    // Not accessible: the overwrite has said "Cannot access".
    if (opened) {
      allWiped_ = false;
      return true;
    }
    handed.reached = !wipe_.NotReached();
    if (!handed.reached) notReached_.push_back(handed.path);
    handed_.push_back(std::move(handed));
    return true;
  }
  // Checked and handed over here when there is room at once: a run of its
  // own for each file (a worker thread, a pipe and the signal handlers) cost
  // more than a small file's passes on tmpfs, two thirds of the time of 2,000
  // files. Waiting for room, and the error of a file under way that a
  // hand-over raises, happen inside the run, which a stop can end.
  std::unique_ptr<InFlightOverwrite> overwrite = wipe_.PrepareOpened(opened, file);
  if (!overwrite) {
    allWiped_ = false;  // "Cannot access" was shown
    return true;
  }
  // Left unhanded (a stop before the run got to it), it is dropped: not
  // begun, the file stays as it was and is closed.
  if (!inFlight_->TryHand(overwrite) && !Run([&] { inFlight_->Hand(std::move(overwrite)); })) return false;
  handed_.push_back(std::move(handed));
  return true;
}

bool ArgumentWipe::Finish() {
  if (inFlight_) {
    std::vector<bool> missed;
    if (!Run([&] { missed = inFlight_->Finish(); })) return false;
    for (std::size_t k = 0; k < handed_.size(); ++k) {
      if (!missed[k]) continue;
      handed_[k].reached = false;
      notReached_.push_back(handed_[k].path);
    }
  }
  if (!left_.empty()) {
    Dialogs::Current().ShowMessage(LeftMessage(left_));
    allWiped_ = false;
  }
  if (!notReached_.empty()) {
    Dialogs::Current().ShowMessage(NotReachedMessage(notReached_));
    allWiped_ = false;
  }
  return !command_.remove || Remove();
}

bool ArgumentWipe::Remove() {
  // Only what was overwritten and reached: a file whose old bytes may remain
  // keeps its name, so that it can still be found and wiped again.
  std::vector<OverwrittenFiles> overwritten(folders_.size());
  for (const Handed& handed : handed_) {
    if (!handed.reached) continue;
    if (handed.folder != kNoFolder) {
      overwritten[handed.folder].insert(Key(handed.id));
      continue;
    }
    if (!handed.name || files_.DeletePicked(handed.path, *handed.name)) {
      Dialogs::Current().ShowMessage("error: file " + handed.path + " not found. not deleted.");
      allWiped_ = false;
    }
  }
  std::vector<std::string> stays;
  for (std::size_t f = 0; f < folders_.size(); ++f) {
    FolderDeletion deletion;
    if (!Run([&] {
          deletion = DeleteFolderTree(files_, ui_, Stop(), folders_[f].path, folders_[f].identity, overwritten[f]);
        }))
      return false;
    if (!deletion.found) stays.push_back(folders_[f].path + "\\");
    stays.insert(stays.end(), deletion.stays.begin(), deletion.stays.end());
  }
  if (!stays.empty()) {
    Dialogs::Current().ShowMessage(StaysMessage(stays));
    allWiped_ = false;
  }
  return true;
}

}  // namespace

void CommandLineWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads) {
  // Each argument as the first one: a shell or a file manager hands several
  // files at once, and none is passed over without a word.
  const CommandLine command = ParseCommandLine(Startup().arguments);
  ArgumentWipe walk(files, wipe, run, threads, command);
  for (const std::string& argument : command.files) {
    if (!walk.Wipe(argument)) return;
  }
  if (!walk.Finish()) return;
  Application::Terminate(walk.AllWiped() ? kExitAllWiped : kExitNotAllWiped);
}

int RunWithoutDisplay(FileSystem& files, Clock& clock, ByteSource& source, Threads* threads) {
  TerminalUserInterface ui;
  StopFlag stop;
  Twipe wipe(files, ui, clock, source, &stop);
  WindowlessStart start(files, wipe, stop, threads);
  const bool created = Guard([&] { RunFormCreate(start); });
  if (Application::Terminated()) return Application::ExitStatus();
  // After an I/O error of the command-line wipe there is no window to go on
  // with: the run ends there.
  if (!created && start.Status() != kExitUsage) return start.Status();
  Dialogs::Current().ShowMessage("no display; the window needs X11 or Wayland");
  return kExitUsage;
}

}  // namespace kw
