#pragma once
// The command line: its options, its file arguments, and which program path
// each argument names.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kw {

class DriveMap;

// The first non-empty element after the program's name; empty when there is
// none (an interactive start). The shell has split and unquoted already; an
// empty element is what an empty pair of quotes leaves, and does not count.
std::string FirstArgument(const std::vector<std::string>& argv);

// What the command line asks for. Options come first; "--" ends them, and
// every later element is a file even when it begins with "-".
struct CommandLine {
  enum class Action {
    kRun,         // the window, the command-line wipe of files, or --add
    kHelp,        // --help: the usage on standard output, status 0
    kVersion,     // --version: "kestrane-wipe 7.3", status 0
    kUsageError,  // an option the program does not know: status 2, nothing opened
  };
  Action action = Action::kRun;
  // --add: the window opens with files appended to its pick list (or hands
  // them to the window that is open already) instead of wiping them.
  bool add = false;
  // -r, --recursive: a directory argument is a folder, wiped with its tree.
  bool recursive = false;
  // -u, --remove: each file is removed once its passes reached its old
  // bytes; with -r a folder's tree as Delete removes it.
  bool remove = false;
  // --free-space DRIVE: the free-space wipe of that drive without a window.
  std::optional<std::string> freeSpace;
  // The non-empty file arguments in the order given.
  std::vector<std::string> files;
  // --no-verify clears it: the command-line wipe then does not read the last
  // pass back from the drive. The window always reads it back.
  bool verify = true;
  // --report FILE: the host path of the report of the run (JSON Lines);
  // empty when none is asked for.
  std::string report;
  // --report-names: the report gives the paths themselves, not their salted
  // digests.
  bool reportNames = false;
  // The first unknown option, for kUsageError.
  std::string badOption;
  // For kUsageError, the whole line to say when it is not an unknown option
  // (an option without its value, one that has nothing to act on).
  std::string usageProblem;
};

CommandLine ParseCommandLine(const std::vector<std::string>& argv);

// The program's name and version, as --version and the report give them.
inline constexpr const char* kProgramName = "kestrane-wipe";
inline constexpr const char* kProgramVersion = "7.3";
inline constexpr const char* kVersionText = "kestrane-wipe 7.3\n";
// The synopsis, the options and the exit statuses.
std::string UsageText();
// One line naming the option and pointing to --help.
std::string UsageErrorText(const std::string& option);
// The same for another fault of the command line: "kestrane-wipe: " and
// problem, then the pointer to --help.
std::string UsageProblemText(const std::string& problem);
// --help, --version and a usage error are answered before anything is
// opened: writes the answer (the usage or the version on standard output, the
// usage error on the error stream) and gives the status to end with; nothing
// for kRun.
std::optional<int> AnswerBeforeRunning(const CommandLine& command);

// Exit statuses of a run with file arguments.
inline constexpr int kExitAllWiped = 0;
inline constexpr int kExitNotAllWiped = 1;
inline constexpr int kExitUsage = 2;

// The directory a host path leads to as this machine resolves it: absolute,
// through every symbolic link (and so ".." after a link goes up from where
// the link leads), with no link left in it; nothing when it leads to no
// directory.
using DirectoryResolver = std::function<std::optional<std::string>(const std::string& hostDirectory)>;

// This machine's resolution (realpath).
std::optional<std::string> ResolveHostDirectory(const std::string& hostDirectory);

// The same, with the drives' roots resolved once, when it is made: they are
// the program's own map, fixed at its start, and ResolveArgument resolves
// every root for every argument. Any other directory is resolved as it is
// asked for, as the system would resolve it then.
DirectoryResolver ResolverWithRootsOnce(const DriveMap& drives);

// The program path an argument names. One that begins with a drive letter and
// ":" is a program path already and is taken as it is. Anything else is a
// path of this machine: a relative one is made absolute against
// startDirectory (the directory current when the program started); its
// directory part is resolved by `resolve`, its last component is the file's
// name, and the result goes through the drive map, whose roots are resolved
// the same way. Nothing when it lies under no drive, names a directory at
// most ("x/", "x/.", "x/.."), or startDirectory is needed but empty.
std::optional<std::string> ResolveArgument(std::string_view argument, std::string_view startDirectory,
                                           const DriveMap& drives, const DirectoryResolver& resolve);

// The program's directory with exactly one trailing backslash ("C:\bin\",
// "C:\"), from the host path of the program file; empty when that lies under
// no drive.
std::string ExeDirFor(std::string_view hostProgramFile, const DriveMap& drives);

}  // namespace kw
