/*
 * Turns the argument vector into a CommandLine, answers --help, --version and usage errors before
 * anything runs, and maps path arguments onto drive paths. ParseCommandLine only records what it
 * finds; AnswerBeforeRunning then prints and returns the exit status for every action except kRun.
 * ResolveArgument resolves an argument's directory through links with a DirectoryResolver and
 * hands the path to DriveMap::ToProgram under drive roots resolved the same way.
 */
#include "startup/command_line.h"

#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "platform/drive_map.h"
#include "platform/paths.h"

namespace kw {

// Skips argv[0] and empty elements; an option also counts as the first argument, and no such
// element gives empty.
std::string FirstArgument(const std::vector<std::string>& argv) {
  for (std::size_t i = 1; i < argv.size(); ++i)
    if (!argv[i].empty()) return argv[i];
  return {};
}

namespace {

// "-r", "-u" and both in one ("-ru"): sets them and says so; anything else
// is no such option.
bool IsShortOptions(const std::string& element, CommandLine& command) {
  // A lone "-" and anything starting with "--" are not short options.
  if (element.size() < 2 || element[0] != '-' || element[1] == '-') return false;
  // Every letter is checked before any is set, so "-rx" sets nothing and ends as the unknown
  // option.
  for (std::size_t i = 1; i < element.size(); ++i)
    if (element[i] != 'r' && element[i] != 'u') return false;
  // Repeats are harmless: "-rr" sets only recursive.
  for (std::size_t i = 1; i < element.size(); ++i) (element[i] == 'r' ? command.recursive : command.remove) = true;
  return true;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& argv) {
  CommandLine command;
  bool help = false;
  bool version = false;
  // After "--", every element is a file, including one that starts with "-".
  bool options = true;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& element = argv[i];
    // What an empty pair of quotes leaves counts as nothing.
    if (element.empty()) continue;
    if (options && element == "--") {
      options = false;
    } else if (options && element.front() == '-') {
      // Only the first unknown option is kept. "--free-space" without a following non-empty DRIVE
      // falls through to become that option, and "--report=X" keeps what follows the
      // nine-character prefix.
      if (element == "--help") help = true;
      else if (element == "--version") version = true;
      else if (element == "--add") command.add = true;
      else if (element == "--no-verify") command.verify = false;
      else if (element == "--report-names") command.reportNames = true;
      else if (element.starts_with("--report=")) command.report = element.substr(9);
      else if (element == "--report") {
        // The next element is consumed as the FILE only when it exists and is non-empty; only the
        // first usage problem is kept.
        if (i + 1 < argv.size() && !argv[i + 1].empty()) command.report = argv[++i];
        else if (command.usageProblem.empty()) command.usageProblem = "option '--report' needs a FILE";
      } else if (element == "--recursive") command.recursive = true;
      else if (element == "--remove") command.remove = true;
      else if (IsShortOptions(element, command)) continue;
      else if (element == "--free-space" && i + 1 < argv.size() && !argv[i + 1].empty())
        command.freeSpace = argv[++i];
      else if (command.badOption.empty()) command.badOption = element;
    } else {
      // Not an option, or options have ended: a file, kept in command-line order.
      command.files.push_back(element);
    }
  }
  // A report records a wipe of files; without one it would be a promise kept
  // in silence.
  if (command.usageProblem.empty() && command.badOption.empty()) {
    // Checked only when nothing else is wrong: --report-names without a report, or a report with
    // --add or with no files, unless --free-space is given.
    if (command.reportNames && command.report.empty())
      command.usageProblem = "option '--report-names' needs '--report FILE'";
    else if (!command.report.empty() && !command.freeSpace && (command.add || command.files.empty()))
      command.usageProblem = "option '--report' needs FILE arguments to wipe";
  }
  // An unknown option wins over everything: a script that misspelt an option
  // learns it before anything is opened.
  if (!command.badOption.empty() || !command.usageProblem.empty()) command.action = CommandLine::Action::kUsageError;
  else if (help) command.action = CommandLine::Action::kHelp;
  else if (version) command.action = CommandLine::Action::kVersion;
  // E.g. "--help --bogus" ends as a usage error, and "--version --help" prints the help.
  return command;
}

std::string UsageText() {
  return "Usage: kestrane-wipe [OPTION]... [--] [FILE]...\n"
         "       kestrane-wipe --free-space DRIVE\n"
         "Overwrites each FILE in place after asking to confirm it, then ends.\n"
         "Without FILE, opens the window.\n"
         "\n"
         "  --add       open the window with each FILE in its pick list; when a\n"
         "              window of the program is open already, hand the files to it\n"
         "              (a directory is added as a folder)\n"
         "  -r, --recursive\n"
         "              take a directory FILE as a folder: ask once with its counts,\n"
         "              then overwrite every file of its tree (no link followed, no\n"
         "              other file system entered)\n"
         "  -u, --remove\n"
         "              remove each FILE once its passes reached its old bytes; with\n"
         "              -r also a folder's links, special files and emptied directories\n"
         "  --no-verify do not read the last pass of each FILE back from the drive\n"
         "  --report REPORT\n"
         "              write a record of the run to REPORT as it goes (JSON Lines):\n"
         "              each FILE's outcome, its path as a salted SHA-256 digest\n"
         "  --report-names\n"
         "              give the paths themselves in the report\n"
         "  --free-space DRIVE\n"
         "              wipe the unused space of DRIVE (a drive letter with its colon,\n"
         "              M:, or a directory) without the window, then end; as an\n"
         "              ordinary user on a disk it asks for the administrator's\n"
         "              password (pkexec), so as to reach the space kept for root;\n"
         "              space left unreached is named\n"
         "  --help      print this help and end\n"
         "  --version   print the version and end\n"
         "  --          end the options: every later argument is a FILE\n"
         "\n"
         "A FILE is a path of this machine (relative to the current directory) or a\n"
         "path with a drive letter (C:\\Data\\x.txt).\n"
         "\n"
         "Exit status:\n"
         "  0        every FILE was overwritten and its passes reached its old bytes\n"
         "           (--free-space: the unused space was wiped, all of it reached)\n"
         "  1        a FILE was not (cancelled, not found, not accessible, not\n"
         "           reached, not removed, or an I/O error), or anything of a\n"
         "           folder was left (--free-space: space kept for the\n"
         "           administrator was not reached, or an I/O error)\n"
         "  2        a usage error, or the window cannot be shown (no display)\n"
         "  128+N    ended by signal N\n";
}

// E.g. "x needs y" becomes "kestrane-wipe: x needs y; see 'kestrane-wipe --help'" and a newline.
std::string UsageProblemText(const std::string& problem) {
  return "kestrane-wipe: " + problem + "; see 'kestrane-wipe --help'\n";
}

std::string UsageErrorText(const std::string& option) {
  // "--free-space" is the bad option only when no non-empty DRIVE followed it, since the parser
  // consumes one that does.
  if (option == "--free-space") return UsageProblemText("option '--free-space' needs a DRIVE");
  return UsageProblemText("unknown option '" + option + "'");
}

// For kRun it prints nothing and returns nothing, so the caller goes on to run.
std::optional<int> AnswerBeforeRunning(const CommandLine& command) {
  switch (command.action) {
    case CommandLine::Action::kHelp:
      std::fputs(UsageText().c_str(), stdout);
      // Returns 0 when the text reached stdout, and 1 when flushing it failed.
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::kVersion:
      std::fputs(kVersionText, stdout);
      return std::fflush(stdout) == 0 ? 0 : 1;
    case CommandLine::Action::kUsageError:
      // An unknown option is reported in preference to a usage problem.
      std::fputs(
          (command.badOption.empty() ? UsageProblemText(command.usageProblem) : UsageErrorText(command.badOption))
              .c_str(),
          stderr);
      return kExitUsage;
    case CommandLine::Action::kRun:
      break;
  }
  return std::nullopt;
}

// realpath removes ".", ".." and links; the stat rejects a path that resolves to anything but a
// directory.
std::optional<std::string> ResolveHostDirectory(const std::string& hostDirectory) {
  char resolved[PATH_MAX];
  if (::realpath(hostDirectory.c_str(), resolved) == nullptr) return std::nullopt;
  struct stat st;
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::string(resolved);
}

DirectoryResolver ResolverWithRootsOnce(const DriveMap& drives) {
  // The map is shared so that every copy of the returned resolver uses it, and it lives as long as
  // any copy does.
  auto roots = std::make_shared<std::map<std::string, std::optional<std::string>>>();
  // Each root is resolved here once; a root that fails stays as nullopt and is not tried again.
  for (const Drive& drive : drives.drives()) roots->emplace(drive.root, ResolveHostDirectory(drive.root));
  return [roots](const std::string& directory) {
    const auto root = roots->find(directory);
    // Any other directory is resolved anew on every call.
    return root != roots->end() ? root->second : ResolveHostDirectory(directory);
  };
}

std::optional<std::string> ResolveArgument(std::string_view argument, std::string_view startDirectory,
                                           const DriveMap& drives, const DirectoryResolver& resolve) {
  if (argument.empty()) return std::nullopt;
  // A drive path is returned as given, unchecked.
  if (HasDriveLetter(argument)) return std::string(argument);
  std::string host(argument);
  if (host[0] != '/') {
    // E.g. "docs/a.txt" from "/home/u" becomes "/home/u/docs/a.txt", with directory "/home/u/docs"
    // and name "a.txt".
    if (startDirectory.empty() || startDirectory[0] != '/') return std::nullopt;
    host = std::string(startDirectory) + "/" + host;
  }
  // The system resolves the directory part through its links before it looks
  // the name up: "lnk/../x" is the "x" beside the directory "lnk" leads to,
  // which removing "lnk/.." by name would miss.
  const auto slash = host.find_last_of('/');
  const std::string name = host.substr(slash + 1);
  // A trailing slash, "." or ".." names no file here, so such an argument gives nothing.
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // For "/x" the slash is at 0, so its directory is "/".
  const auto directory = resolve(slash == 0 ? std::string("/") : host.substr(0, slash));
  if (!directory) return std::nullopt;
  // A root reached through a link still holds what lies below where it leads.
  std::vector<Drive> roots;
  for (const Drive& drive : drives.drives())
    roots.push_back({drive.letter, resolve(drive.root).value_or(drive.root)});
  // The root "/" becomes "" so that "/x" does not come out as "//x".
  return DriveMap(std::move(roots)).ToProgram((*directory == "/" ? "" : *directory) + "/" + name);
}

std::string ExeDirFor(std::string_view hostProgramFile, const DriveMap& drives) {
  const auto program = drives.ToProgram(hostProgramFile);
  // A program file under no drive gives an empty directory.
  if (!program) return {};
  return ExeDirectoryOf(*program);
}

}  // namespace kw
