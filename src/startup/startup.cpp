#include "startup/startup.h"

#include <unistd.h>

#include <climits>

#include "startup/command_line.h"
#include "engine/not_reached.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/window/application.h"
#include "platform/window/dialogs.h"

namespace kw {

namespace {

std::string ReadProgramFile() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

StartupInfo& Info() {
  static StartupInfo info{{}, {}, ReadProgramFile()};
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
  explicit WindowlessStart(Twipe& wipe) : wipe_(wipe) {}
  void ClearPathList() override {}
  void SetExeDir(const std::string&) override {}
  void ShowDirectory(const std::string& directory) override { HostFiles().SetCurrentDir(directory); }
  Twipe& Wipe() override { return wipe_; }

 private:
  Twipe& wipe_;
};

}  // namespace

StartupInfo CaptureStartup(int argc, char** argv) {
  StartupInfo info;
  for (int i = 0; i < argc; ++i) info.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) info.startDirectory = cwd;
  info.programFile = ReadProgramFile();
  return info;
}

void SetStartupInfo(StartupInfo info) { Info() = std::move(info); }

const StartupInfo& Startup() { return Info(); }

void RunFormCreate(StartupWindow& window) {
  window.ClearPathList();
  window.SetExeDir(ExeDirFor(Startup().programFile, CurrentDriveMap()));
  window.ShowDirectory("c:\\");
  if (FirstArgument(Startup().arguments).empty()) return;
  CommandLineWipe(window.Wipe());
  // The window has not been shown; the termination asked for above ends the
  // program before it is.
}

void CommandLineWipe(Twipe& wipe) {
  const std::string argument = FirstArgument(Startup().arguments);
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the directory list has made current since.
  const auto path = ResolveArgument(argument, Startup().startDirectory, CurrentDriveMap());
  if (!path || !HostFiles().FileExists(*path)) {
    Dialogs::Current().ShowMessage(argument + " not found");
  } else if (Dialogs::Current().Confirm("Vorlent " + ExtractFileName(*path))) {
    wipe.Multiplier = 2;
    wipe.FileName = *path;
    // A file that cannot be opened is reported, not passed over in silence.
    wipe.ShowBusy = true;
    wipe.Execute();
    if (wipe.NotReached()) Dialogs::Current().ShowMessage(NotReachedMessage({*path}));
  }
  Application::Terminate();
}

int RunWithoutDisplay() {
  TerminalUserInterface ui;
  SystemClock clock;
  Twipe wipe(HostFiles(), ui, clock);
  WindowlessStart start(wipe);
  Guard([&] { RunFormCreate(start); });
  if (Application::Terminated()) return 0;
  Dialogs::Current().ShowMessage("no display; the window needs X11 or Wayland");
  return 2;
}

}  // namespace kw
