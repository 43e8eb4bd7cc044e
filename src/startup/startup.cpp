#include "startup/startup.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <exception>
#include <thread>

#include "engine/not_reached.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/program_file.h"
#include "platform/signal_pipe.h"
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
  // The overwrite runs on a worker; this thread waits for it or for SIGINT,
  // SIGTERM or SIGHUP, which stops it at its next block. Before and after,
  // a signal has its default action.
  bool RunCommand(const std::function<void()>& work) override {
    SignalPipe signals;
    const int done = ::eventfd(0, EFD_CLOEXEC);
    if (done < 0 || signals.ReadFd() < 0) {
      if (done >= 0) ::close(done);
      work();
      return true;
    }
    std::exception_ptr error;
    std::thread worker([&] {
      try {
        work();
      } catch (...) {
        error = std::current_exception();
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(done, &one, sizeof one);
    });
    int signo = 0;
    for (;;) {
      pollfd fds[2] = {{done, POLLIN, 0}, {signals.ReadFd(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if ((fds[0].revents & POLLIN) != 0) break;
      if ((fds[1].revents & POLLIN) != 0) {
        const int taken = signals.Take();
        if (taken != 0 && signo == 0) {
          signo = taken;
          SignalPipe::RestoreDefaults();
          stop_.Request();
        }
      }
    }
    worker.join();
    ::close(done);
    if (stop_.Requested()) {
      Application::Terminate(128 + signo);
      return false;
    }
    if (error) std::rethrow_exception(error);
    return true;
  }

 private:
  FileSystem& files_;
  Twipe& wipe_;
  StopFlag& stop_;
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
  window.ClearPathList();
  window.SetExeDir(ExeDirFor(Startup().programFile, window.Files().Drives()));
  window.ShowDirectory("c:\\");
  if (FirstArgument(Startup().arguments).empty()) return;
  CommandLineWipe(window.Files(), window.Wipe(),
                  [&window](const std::function<void()>& work) { return window.RunCommand(work); });
  // The window has not been shown; the termination asked for above ends the
  // program before it is.
}

void CommandLineWipe(FileSystem& files, Twipe& wipe, const std::function<bool(const std::function<void()>&)>& run) {
  const std::string argument = FirstArgument(Startup().arguments);
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, files.Drives(), ResolveHostDirectory);
  if (!path || !files.FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
  } else {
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
    } else {
      if (run) {
        // Stopped: the run has closed the file; the program ends with the stop's status.
        if (!run([&wipe, opened, file] { wipe.ExecuteOpened(opened, file); })) return;
      } else {
        wipe.ExecuteOpened(opened, file);
      }
      if (wipe.NotReached()) Dialogs::Current().ShowMessage(NotReachedMessage({*path}));
    }
  }
  Application::Terminate();
}

int RunWithoutDisplay(FileSystem& files) {
  TerminalUserInterface ui;
  SystemClock clock;
  StopFlag stop;
  Twipe wipe(files, ui, clock, &stop);
  WindowlessStart start(files, wipe, stop);
  Guard([&] { RunFormCreate(start); });
  if (Application::Terminated()) return Application::ExitStatus();
  Dialogs::Current().ShowMessage("no display; the window needs X11 or Wayland");
  return 2;
}

}  // namespace kw
