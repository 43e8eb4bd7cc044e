#pragma once
// What the process knew when it began. main() captures it first thing and
// hands it (or its parts) to whatever needs it: the command-line wipe, the
// free-space wipe, the main window.

#include <string>
#include <vector>

namespace kw {

struct StartupInfo {
  std::vector<std::string> arguments;  // argv, the program's name first
  std::string startDirectory;          // host directory current at start; empty if unknown
  std::string programFile;             // host path of the program file
  std::string homeDirectory;           // $HOME at start; empty if unset
};

// Reads the current directory and /proc/self/exe. Call it first thing, before
// anything changes the current directory.
StartupInfo CaptureStartup(int argc, char** argv);

}  // namespace kw
