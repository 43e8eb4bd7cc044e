#include "startup/startup.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "engine/delete_command.h"
#include "engine/desktop_trace_cleaning.h"
#include "engine/folder_plan.h"
#include "engine/not_reached.h"
#include "engine/overwrites_in_flight.h"
#include "engine/pick_list.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/desktop_traces.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/folder_tree.h"
#include "platform/paths.h"
#include "process/command_runner.h"
#include "process/program_file.h"
#include "process/signal_wait.h"
#include "startup/command_line.h"
#include "startup/wipe_report.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"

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
  WindowlessStart(FileSystem& files, Twipe& wipe, StopFlag& stop, Threads* threads, DesktopTraces* traces)
      : files_(files), wipe_(wipe), stop_(stop), threads_(threads), traces_(traces) {}
  FileSystem& Files() override { return files_; }
  void ClearPathList() override {}
  void SetExeDir(const std::string&) override {}
  void ShowDirectory(const std::string& directory) override { files_.SetCurrentDir(directory); }
  Twipe& Wipe() override { return wipe_; }
  Threads* CommandThreads() override { return threads_; }
  DesktopTraces* Traces() override { return traces_; }
  void EndWith(int status) override { status_ = status; }
  int Status() const { return status_; }
  // The overwrite runs on a worker of threads; this thread waits for it or
  // for SIGINT, SIGTERM or SIGHUP, which stops it at its next block. Before
  // and after, a signal has its default action. Without threads it runs
  // here, as a plain call.
  bool RunCommand(const std::function<void()>& work) override {
    SignalWait waiting;
    if (!waiting.Ready() || threads_ == nullptr) {
      work();
      return true;
    }
    CommandRunner runner(*threads_, waiting, [this] { stop_.Request(); });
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
  DesktopTraces* traces_;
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
        [&window](const std::function<void()>& work) { return window.RunCommand(work); }, window.CommandThreads(),
        window.Traces());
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
// order; with -u what was overwritten and reached is removed at the end. With
// a report, each file's line is written as the file ends.
class ArgumentWipe {
 public:
  ArgumentWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads, const CommandLine& command,
               WipeReport* report)
      : files_(files), wipe_(wipe), run_(run), command_(command), report_(report) {
    if (threads != nullptr) inFlight_.emplace(*threads, Stop());
    if (inFlight_ && report_ != nullptr) {
      inFlight_->OnEnded([this](std::size_t index, const OverwriteOutcome& outcome, OverwritesInFlight::FileEnd end) {
        RecordEnded(index, outcome, end);
      });
    }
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
    // Why its old bytes may remain, once its passes are done.
    NotReachedReason notReached = NotReachedReason::kNone;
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
  bool OverwriteHere(std::error_code opened, FileHandle file, Handed handed);
  bool WipeFolder(const std::string& argument, const std::string& path);
  bool Remove();
  // The report's line of a file (nothing without a report).
  void Record(FileResult result, const OverwriteOutcome& outcome = {});
  void RecordEnded(std::size_t index, const OverwriteOutcome& outcome, OverwritesInFlight::FileEnd end);
  // This machine's name of a program path, for the report.
  std::string HostName(const std::string& path) const { return files_.Drives().ToHost(path).value_or(path); }
  // The report's names of a file about to be overwritten.
  void Name(const std::string& path, FileHandle file) {
    current_ = {HostName(path), report_ != nullptr ? files_.FileSystemName(file) : std::string()};
  }

  FileSystem& files_;
  Twipe& wipe_;
  const RunWork& run_;
  const CommandLine& command_;
  WipeReport* report_;
  const StopFlag neverStopped_;
  TerminalUserInterface ui_;
  std::optional<OverwritesInFlight> inFlight_;
  std::vector<Handed> handed_;  // the files under way or done, in turn
  std::vector<Folder> folders_;
  std::vector<std::string> left_;  // what of the folders was left
  bool allWiped_ = true;
  // The report's names of the file at hand and of those handed over, in turn
  // (read by the threads that end them).
  struct Named {
    std::string host;
    std::string fileSystem;
  };
  Named current_;
  std::mutex namedMutex_;
  std::vector<Named> named_;
};

// What a file whose passes all ran came to.
FileResult DoneResult(const OverwriteOutcome& outcome) {
  return outcome.NotReached() ? FileResult::kNotReached : FileResult::kWiped;
}

void ArgumentWipe::Record(FileResult result, const OverwriteOutcome& outcome) {
  if (report_ != nullptr) report_->File({current_.host, current_.fileSystem, result, outcome});
}

void ArgumentWipe::RecordEnded(std::size_t index, const OverwriteOutcome& outcome, OverwritesInFlight::FileEnd end) {
  Named named;
  {
    const std::lock_guard lock(namedMutex_);
    named = named_.at(index);
  }
  FileResult result = FileResult::kStopped;
  switch (end) {
    case OverwritesInFlight::FileEnd::kDone:
      result = DoneResult(outcome);
      break;
    case OverwritesInFlight::FileEnd::kFailed:
      result = FileResult::kFailed;
      break;
    case OverwritesInFlight::FileEnd::kStopped:
    case OverwritesInFlight::FileEnd::kNotBegun:
      break;
  }
  report_->File({named.host, named.fileSystem, result, outcome});
}

bool ArgumentWipe::Wipe(const std::string& argument) {
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, files_.Drives(), ResolveHostDirectory);
  if (path && command_.recursive && !files_.FileExists(*path) && files_.DirectoryExists(*path))
    return WipeFolder(argument, *path);
  current_ = {path ? HostName(*path) : argument, {}};
  if (!path || !files_.FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
    allWiped_ = false;
    Record(FileResult::kNotFound);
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
  if (!opened) Name(*path, file);
  Handed handed{*path, kNoFolder, {}, std::nullopt};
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
    Record(FileResult::kCancelled);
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
    Name(filePath, file);
    if (!Overwrite({}, file, Handed{filePath, folder, entry.entry.id, std::nullopt})) return false;
  }
  return true;
}

bool ArgumentWipe::OverwriteHere(std::error_code opened, FileHandle file, Handed handed) {
  bool finished = false;
  try {
    finished = Run([&] { wipe_.ExecuteOpened(opened, file); });
  } catch (...) {
    Record(FileResult::kFailed, wipe_.Outcome());
    throw;
  }
  // Stopped: the run has closed the file.
  if (!finished) {
    Record(FileResult::kStopped, wipe_.Outcome());
    return false;
  }
  // Not accessible: the overwrite has said "Cannot access".
  if (opened) {
    allWiped_ = false;
    Record(FileResult::kNotAccessible);
    return true;
  }
  handed.notReached = wipe_.Outcome().notReached;
  handed_.push_back(std::move(handed));
  Record(DoneResult(wipe_.Outcome()), wipe_.Outcome());
  return true;
}

bool ArgumentWipe::Overwrite(std::error_code opened, FileHandle file, Handed handed) {
  if (!inFlight_) return OverwriteHere(opened, file, std::move(handed));
  // Checked and handed over here when there is room at once: a run of its
  // own for each file (a worker thread, a pipe and the signal handlers) cost
  // more than a small file's passes on tmpfs, two thirds of the time of 2,000
  // files. Waiting for room, and the error of a file under way that a
  // hand-over raises, happen inside the run, which a stop can end.
  std::unique_ptr<InFlightOverwrite> overwrite = wipe_.PrepareOpened(opened, file);
  if (!overwrite) {
    allWiped_ = false;  // "Cannot access" was shown
    Record(FileResult::kNotAccessible);
    return true;
  }
  // Its name for the report is there before its passes can end.
  {
    const std::lock_guard lock(namedMutex_);
    named_.push_back(current_);
  }
  const auto unnamed = [this] {
    const std::lock_guard lock(namedMutex_);
    named_.pop_back();
  };
  // Left unhanded (a stop before the run got to it), it is dropped: not
  // begun, the file stays as it was and is closed.
  if (!inFlight_->TryHand(overwrite)) {
    bool given = false;
    try {
      given = Run([&] { inFlight_->Hand(std::move(overwrite)); });
    } catch (...) {
      unnamed();
      throw;
    }
    if (!given) {
      unnamed();
      return false;
    }
  }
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
    Dialogs::Current().ShowMessage(LeftMessage(left_));
    allWiped_ = false;
  }
  std::vector<NotReachedFile> notReached;
  for (const Handed& handed : handed_) {
    if (handed.notReached != NotReachedReason::kNone) notReached.push_back({handed.path, handed.notReached});
  }
  if (!notReached.empty()) {
    Dialogs::Current().ShowMessage(NotReachedMessage(notReached));
    allWiped_ = false;
  }
  return !command_.remove || Remove();
}

bool ArgumentWipe::Remove() {
  // Only what was overwritten and reached: a file whose old bytes may remain
  // keeps its name, so that it can still be found and wiped again.
  std::vector<OverwrittenFiles> overwritten(folders_.size());
  // The names removed lose their recent-files entries too, as after Delete,
  // also those removed before a stop.
  std::vector<std::string> removed;
  const auto forgetRemoved = [&] { ForgetRemovedNames(removed, wipe_.Traces, files_.Drives(), ui_); };
  for (const Handed& handed : handed_) {
    if (handed.notReached != NotReachedReason::kNone) continue;
    if (handed.folder != kNoFolder) {
      overwritten[handed.folder].insert(Key(handed.id));
      continue;
    }
    if (!handed.name || files_.DeletePicked(handed.path, *handed.name)) {
      Dialogs::Current().ShowMessage("error: file " + handed.path + " not found. not deleted.");
      allWiped_ = false;
    } else {
      removed.push_back(handed.path);
    }
  }
  std::vector<std::string> stays;
  for (std::size_t f = 0; f < folders_.size(); ++f) {
    FolderDeletion deletion;
    if (!Run([&] {
          deletion = DeleteFolderTree(files_, ui_, Stop(), folders_[f].path, folders_[f].identity, overwritten[f]);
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
    Dialogs::Current().ShowMessage(StaysMessage(stays));
    allWiped_ = false;
  }
  return true;
}

// The host path an argument of the command line names, made absolute
// against the directory the program started in.
std::string AbsoluteHostPath(const std::string& argument) {
  if (argument.empty() || argument[0] == '/' || Startup().startDirectory.empty()) return argument;
  return Startup().startDirectory + "/" + argument;
}

// The directories that hold the host path, from its own up to the root, as
// the path resolves now: each as its device and inode.
std::vector<std::pair<dev_t, ino_t>> DirectoriesHolding(const std::string& hostPath) {
  std::vector<std::pair<dev_t, ino_t>> holding;
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return holding;
  const auto directory = ResolveHostDirectory(slash == 0 ? "/" : hostPath.substr(0, slash));
  if (!directory) return holding;
  for (std::string up = *directory;;) {
    struct stat st;
    if (::stat(up.c_str(), &st) == 0) holding.emplace_back(st.st_dev, st.st_ino);
    if (up == "/") return holding;
    const std::size_t last = up.rfind('/');
    up = last == 0 ? "/" : up.substr(0, last);
  }
}

// Whether the report's path is one of the files the run wipes, by any of its
// names or links (the report would then be written over them, or they over
// it), or lies inside a folder of the run (-r), whose walk would wipe it with
// its other files.
bool ReportIsAFileOfTheRun(const std::string& report, const CommandLine& command, const DriveMap& drives) {
  struct stat reportFile;
  const bool exists = ::stat(report.c_str(), &reportFile) == 0;  // none yet: no file of the run
  const auto holding = command.recursive ? DirectoriesHolding(report) : std::vector<std::pair<dev_t, ino_t>>{};
  if (!exists && holding.empty()) return false;
  // Many arguments share a directory: each is resolved once (resolving every
  // argument's directory anew cost a third of the time of 10,000 small files).
  std::map<std::string, std::optional<std::string>> resolved;
  const DirectoryResolver resolve = [&resolved](const std::string& directory) {
    const auto found = resolved.find(directory);
    if (found != resolved.end()) return found->second;
    return resolved[directory] = ResolveHostDirectory(directory);
  };
  for (const std::string& argument : command.files) {
    const auto path = ResolveArgument(argument, Startup().startDirectory, drives, resolve);
    const auto host = path ? drives.ToHost(*path) : std::nullopt;
    struct stat named;
    if (!host || ::stat(host->c_str(), &named) != 0) continue;
    if (exists && named.st_dev == reportFile.st_dev && named.st_ino == reportFile.st_ino) return true;
    if (S_ISDIR(named.st_mode) &&
        std::find(holding.begin(), holding.end(), std::pair{named.st_dev, named.st_ino}) != holding.end())
      return true;
  }
  return false;
}

std::string ThisHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The report's last line, and its error named, once the run has ended.
void EndReport(WipeReport* report, const std::string& reportPath, Clock& clock, int status,
               std::optional<int> stoppedBy, const std::string& error = {}) {
  if (report == nullptr) return;
  report->Last(clock.MillisecondsSinceEpochUtc(), status, stoppedBy, error);
  // The wipe's own outcome stands: the report is its record, not its result.
  if (const std::error_code failed = report->error())
    Dialogs::Current().ShowMessage("The report " + reportPath + " could not be written: " + failed.message());
}

}  // namespace

void CommandLineWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads, DesktopTraces* traces) {
  // Each file's thumbnails go with its contents: the cache's folders looked
  // at once, then one look-up a folder for each file.
  if (traces != nullptr) traces->LookAtThumbnailFolders();
  wipe.Traces = traces;
  const CommandLine command = ParseCommandLine(Startup().arguments);
  wipe.ReadBack = command.verify;
  std::unique_ptr<HostReportFile> reportFile;
  std::unique_ptr<WipeReport> report;
  Clock& clock = wipe.TimeSource();
  if (!command.report.empty()) {
    const std::string reportPath = AbsoluteHostPath(command.report);
    // Refused before anything is written, the report itself included.
    if (ReportIsAFileOfTheRun(reportPath, command, files.Drives())) {
      std::fputs(UsageProblemText("the report '" + command.report + "' is one of the files to wipe").c_str(), stderr);
      Application::Terminate(kExitUsage);
      return;
    }
    reportFile = std::make_unique<HostReportFile>(reportPath);
    if (const std::error_code failed = reportFile->error()) {
      // Nothing has been wiped yet: the user can mend the path first.
      Dialogs::Current().ShowMessage("The report " + command.report + " cannot be written: " + failed.message());
      Application::Terminate(kExitNotAllWiped);
      return;
    }
    report = std::make_unique<WipeReport>(*reportFile, RandomSalt(), command.reportNames);
    report->First(kProgramName, kProgramVersion, ThisHostName(), clock.MillisecondsSinceEpochUtc(), command.verify);
  }
  // Each argument as the first one: a shell or a file manager hands several
  // files at once, and none is passed over without a word.
  try {
    ArgumentWipe walk(files, wipe, run, threads, command, report.get());
    for (const std::string& argument : command.files) {
      if (!walk.Wipe(argument)) break;
    }
    if (!Application::Terminated() && walk.Finish()) {
      const int status = walk.AllWiped() ? kExitAllWiped : kExitNotAllWiped;
      EndReport(report.get(), command.report, clock, status, std::nullopt);
      Application::Terminate(status);
      return;
    }
  } catch (const std::exception& error) {
    EndReport(report.get(), command.report, clock, kExitNotAllWiped, std::nullopt, error.what());
    throw;
  }
  // Stopped by a close (status 0) or a signal (128 + its number).
  const int status = Application::ExitStatus();
  EndReport(report.get(), command.report, clock, status, status > 128 ? status - 128 : 0);
}

int RunWithoutDisplay(FileSystem& files, Clock& clock, ByteSource& source, Threads* threads, DesktopTraces* traces) {
  TerminalUserInterface ui;
  StopFlag stop;
  Twipe wipe(files, ui, clock, source, &stop);
  WindowlessStart start(files, wipe, stop, threads, traces);
  const bool created = Guard([&] { RunFormCreate(start); });
  if (Application::Terminated()) return Application::ExitStatus();
  // After an I/O error of the command-line wipe there is no window to go on
  // with: the run ends there.
  if (!created && start.Status() != kExitUsage) return start.Status();
  Dialogs::Current().ShowMessage("no display; the window needs X11 or Wayland");
  return kExitUsage;
}

}  // namespace kw
