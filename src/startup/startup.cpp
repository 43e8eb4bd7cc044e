#include "startup/startup.h"

#include <unistd.h>

#include <climits>
#include <optional>

#include "engine/not_reached.h"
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
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}
};

// The creation steps without a main window: the directory list's one effect
// that matters here is the current directory.
class WindowlessStart final : public StartupWindow {
 public:
  WindowlessStart(FileSystem& files, Twipe& wipe, StopFlag& stop) : files_(files), wipe_(wipe), stop_(stop) {}
  FileSystem& Files() override { return files_; }
  void ClearPathList() override {}
  void SetExeDir(const std::string&) override {}
  void ShowDirectory(const std::string& directory) override { files_.SetCurrentDir(directory); }
  Twipe& Wipe() override { return wipe_; }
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
    CommandLineWipe(window.Files(), window.Wipe(),
                    [&window](const std::function<void()>& work) { return window.RunCommand(work); });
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

// One file argument of the command-line wipe: true when it was overwritten
// and its passes reached its old bytes. Nothing when a stop ended the run
// (the application has been told to end with the stop's status).
std::optional<bool> WipeOneArgument(const std::string& argument, FileSystem& files, Twipe& wipe,
                                    const std::function<bool(const std::function<void()>&)>& run) {
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, files.Drives(), ResolveHostDirectory);
  if (!path || !files.FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
    return false;
  }
  wipe.Multiplier = 2;
  wipe.FileName = *path;
  // A file that cannot be opened is reported, not passed over in silence.
  wipe.ShowBusy = true;
  // Opened before the question and overwritten after it as it was opened:
  // the name swapped for a link meanwhile does not choose what is written.
  FileHandle file = kNoFile;
  const std::error_code opened = wipe.Open(file);
  bool ok = false;
  try {
    ok = Dialogs::Current().Confirm("Vorlent " + ExtractFileName(*path));
  } catch (...) {
    if (!opened) wipe.Release(file);
    throw;
  }
  if (!ok) {
    if (!opened) wipe.Release(file);
    return false;
  }
  if (run) {
    // Stopped: the run has closed the file; the program ends with the stop's status.
    if (!run([&wipe, opened, file] { wipe.ExecuteOpened(opened, file); })) return std::nullopt;
  } else {
    wipe.ExecuteOpened(opened, file);
  }
  if (wipe.NotReached()) {
    Dialogs::Current().ShowMessage(NotReachedMessage({*path}));
    return false;
  }
  // Not accessible: the overwrite has said "Cannot access".
  return !opened;
}

}  // namespace

void CommandLineWipe(FileSystem& files, Twipe& wipe, const std::function<bool(const std::function<void()>&)>& run) {
  // Each argument as the first one: a shell or a file manager hands several
  // files at once, and none is passed over without a word.
  bool allWiped = true;
  for (const std::string& argument : ParseCommandLine(Startup().arguments).files) {
    const std::optional<bool> wiped = WipeOneArgument(argument, files, wipe, run);
    if (!wiped) return;
    allWiped = allWiped && *wiped;
  }
  Application::Terminate(allWiped ? kExitAllWiped : kExitNotAllWiped);
}

int RunWithoutDisplay(FileSystem& files, Clock& clock, ByteSource& source) {
  TerminalUserInterface ui;
  StopFlag stop;
  Twipe wipe(files, ui, clock, source, &stop);
  WindowlessStart start(files, wipe, stop);
  const bool created = Guard([&] { RunFormCreate(start); });
  if (Application::Terminated()) return Application::ExitStatus();
  // After an I/O error of the command-line wipe there is no window to go on
  // with: the run ends there.
  if (!created && start.Status() != kExitUsage) return start.Status();
  Dialogs::Current().ShowMessage("no display; the window needs X11 or Wayland");
  return kExitUsage;
}

}  // namespace kw
