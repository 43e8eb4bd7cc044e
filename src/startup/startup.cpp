#include "startup/startup.h"

#include <unistd.h>

#include <climits>
#include <memory>
#include <optional>
#include <vector>

#include "engine/not_reached.h"
#include "engine/overwrites_in_flight.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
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
// file is overwritten before the next is asked for.
class ArgumentWipe {
 public:
  ArgumentWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads)
      : files_(files), wipe_(wipe), run_(run) {
    if (threads != nullptr) inFlight_.emplace(*threads, wipe.Stop() != nullptr ? *wipe.Stop() : neverStopped_);
  }

  // False when a stop ended the run (the application has been told to end
  // with the stop's status).
  bool Wipe(const std::string& argument);
  // Waits for the files under way and names in one message those whose
  // passes did not reach their old bytes; false as for Wipe.
  bool Finish();
  // Every file named was overwritten and reached.
  bool AllWiped() const { return allWiped_; }

 private:
  bool Run(const std::function<void()>& work) {
    if (run_) return run_(work);
    work();
    return true;
  }
  bool Overwrite(std::error_code opened, FileHandle file, const std::string& path);

  FileSystem& files_;
  Twipe& wipe_;
  const RunWork& run_;
  const StopFlag neverStopped_;
  std::optional<OverwritesInFlight> inFlight_;
  std::vector<std::string> handed_;  // the files under way or done, in turn
  std::vector<std::string> notReached_;
  bool allWiped_ = true;
};

bool ArgumentWipe::Wipe(const std::string& argument) {
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, files_.Drives(), ResolveHostDirectory);
  if (!path || !files_.FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
    allWiped_ = false;
    return true;
  }
  wipe_.Multiplier = 2;
  wipe_.FileName = *path;
  // A file that cannot be opened is reported, not passed over in silence.
  wipe_.ShowBusy = true;
  // Opened before the question and overwritten after it as it was opened:
  // the name swapped for a link meanwhile does not choose what is written.
  FileHandle file = kNoFile;
  const std::error_code opened = wipe_.Open(file);
  bool ok = false;
  try {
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
  return Overwrite(opened, file, *path);
}

bool ArgumentWipe::Overwrite(std::error_code opened, FileHandle file, const std::string& path) {
  if (!inFlight_) {
    // Stopped: the run has closed the file.
    if (!Run([&] { wipe_.ExecuteOpened(opened, file); })) return false;
    // Not accessible: the overwrite has said "Cannot access".
    if (opened) allWiped_ = false;
    if (wipe_.NotReached()) notReached_.push_back(path);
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
  handed_.push_back(path);
  return true;
}

bool ArgumentWipe::Finish() {
  if (inFlight_) {
    std::vector<bool> missed;
    if (!Run([&] { missed = inFlight_->Finish(); })) return false;
    for (std::size_t k = 0; k < handed_.size(); ++k) {
      if (missed[k]) notReached_.push_back(handed_[k]);
    }
  }
  if (!notReached_.empty()) {
    Dialogs::Current().ShowMessage(NotReachedMessage(notReached_));
    allWiped_ = false;
  }
  return true;
}

}  // namespace

void CommandLineWipe(FileSystem& files, Twipe& wipe, const RunWork& run, Threads* threads) {
  // Each argument as the first one: a shell or a file manager hands several
  // files at once, and none is passed over without a word.
  ArgumentWipe walk(files, wipe, run, threads);
  for (const std::string& argument : ParseCommandLine(Startup().arguments).files) {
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
