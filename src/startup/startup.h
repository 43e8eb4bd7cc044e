#pragma once
// Start-up: what the process knew when it began, the main window's creation
// steps and the command-line wipe. No widgets here: the same steps run with
// the main window, and on a machine without a display without one.

#include <functional>
#include <string>
#include <vector>

namespace kw {

class ByteSource;
class Clock;
class DesktopTraces;
class FileSystem;
class Threads;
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
  // Threads for the files the command-line wipe keeps under way; none: one
  // file at a time.
  virtual Threads* CommandThreads() { return nullptr; }
  // The desktop's traces the command-line wipe cleans of its files; none:
  // they stay.
  virtual DesktopTraces* Traces() { return nullptr; }
  // --add: appends the files the arguments name to the pick list, each as Add
  // appends one, and names the others once the window is shown.
  virtual void AddHandedFiles(const std::vector<std::string>& /*arguments*/) {}
  // The status the program ends with once it ends in the ordinary way (after
  // an I/O error of the command-line wipe, the window still opens).
  virtual void EndWith(int /*status*/) {}
  // Runs the overwrite's work so that a close or a signal can stop it; false
  // when it was stopped (the application has been told to end). By default
  // it simply runs it.
  virtual bool RunCommand(const std::function<void()>& work) {
    work();
    return true;
  }
};

// The main window's creation steps: an empty path list, the program's
// directory, the directory list on "c:\", and the file arguments: with --add
// they go to the pick list, otherwise they run CommandLineWipe. An error
// leaves at once (the caller's default error handler reports it), and the
// window then serves interactively; the program then ends with status 1.
void RunFormCreate(StartupWindow& window);

// For each file argument in turn: asks to confirm, overwrites the file it
// names; then names in one message the files whose passes did not reach their
// old bytes, and asks the application to terminate, with status 0 when every
// file was overwritten and reached, 1 otherwise. A missing file is reported
// as not found and the next one goes on; an I/O error leaves at once, the
// files after it untouched.
// files is the layer wipe works on; run, when given, runs the overwrite
// (StartupWindow::RunCommand). With threads, the passes of the files
// confirmed run beside the questions that follow, several files at a time:
// an I/O error of one of them then ends the run at the next question or,
// when it comes while a question is open, once that is answered (its file
// left as it was). With traces, each file's thumbnails are overwritten and
// deleted once its passes are done.
void CommandLineWipe(FileSystem& files, Twipe& wipe,
                     const std::function<bool(const std::function<void()>&)>& run = {}, Threads* threads = nullptr,
                     DesktopTraces* traces = nullptr);

// The start without a display: the same creation steps over the terminal, on
// files. Returns the exit status: that of the command-line wipe (1 after an
// I/O error), 2 without file arguments (the window cannot be shown). clock,
// source, threads and traces serve the overwrite, as for the main window.
int RunWithoutDisplay(FileSystem& files, Clock& clock, ByteSource& source, Threads* threads = nullptr,
                      DesktopTraces* traces = nullptr);

}  // namespace kw
