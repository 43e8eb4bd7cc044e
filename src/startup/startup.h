#pragma once
// Start-up: what the process knew when it began, the main window's creation
// steps and the command-line wipe. No widgets here: the same steps run with
// the main window, and on a machine without a display without one.

#include <functional>
#include <string>
#include <vector>

namespace kw {

class FileSystem;
class Twipe;

struct StartupInfo {
  std::vector<std::string> arguments;  // argv, the program's name first
  std::string startDirectory;          // host directory current at start; empty if unknown
  std::string programFile;             // host path of the program file
};

// Reads the current directory and /proc/self/exe. Call it first thing, before
// anything changes the current directory.
StartupInfo CaptureStartup(int argc, char** argv);
void SetStartupInfo(StartupInfo info);
// Until set: no arguments, no start directory, this process's program file.
const StartupInfo& Startup();

// What the creation steps need of the main window.
class StartupWindow {
 public:
  virtual ~StartupWindow() = default;
  // The file layer the window works on; its drives name the program's paths.
  virtual FileSystem& Files() = 0;
  virtual void ClearPathList() = 0;
  virtual void SetExeDir(const std::string& directory) = 0;
  // Shows directory in the directory list, which makes it the process's
  // current directory; raises IoError when it cannot.
  virtual void ShowDirectory(const std::string& directory) = 0;
  virtual Twipe& Wipe() = 0;
  // Runs the overwrite's work so that a close or a signal can stop it; false
  // when it was stopped (the application has been told to end). By default
  // it simply runs it.
  virtual bool RunCommand(const std::function<void()>& work) {
    work();
    return true;
  }
};

// The main window's creation steps: an empty path list, the program's
// directory, the directory list on "c:\", and the first argument, which when
// present runs CommandLineWipe. An error leaves at once (the caller's default
// error handler reports it), and the window then serves interactively.
void RunFormCreate(StartupWindow& window);

// Asks to confirm, overwrites the file named by the first argument, and asks
// the application to terminate. A missing file is reported as not found.
// files is the layer wipe works on; run, when given, runs the overwrite
// (StartupWindow::RunCommand).
void CommandLineWipe(FileSystem& files, Twipe& wipe,
                     const std::function<bool(const std::function<void()>&)>& run = {});

// The start without a display: the same creation steps over the terminal, on
// files. Returns the exit status: 0 after a command-line wipe, 2 otherwise
// (the window cannot be shown).
int RunWithoutDisplay(FileSystem& files);

}  // namespace kw
