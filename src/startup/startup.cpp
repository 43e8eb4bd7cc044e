/*
 * Copies argv (a null entry as an empty string), the current directory, the program file and $HOME
 * into a StartupInfo; a failed getcwd leaves startDirectory empty.
 */
#include "startup/startup.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "process/program_file.h"

namespace kw {

StartupInfo CaptureStartup(int argc, char** argv) {
  StartupInfo info;
  for (int i = 0; i < argc; ++i) info.arguments.emplace_back(argv[i] != nullptr ? argv[i] : "");
  char cwd[PATH_MAX];
  if (::getcwd(cwd, sizeof cwd) != nullptr) info.startDirectory = cwd;
  info.programFile = ProgramFile();
  if (const char* home = std::getenv("HOME")) info.homeDirectory = home;
  return info;
}

}  // namespace kw
