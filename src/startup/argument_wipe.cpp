#include "startup/argument_wipe.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "engine/byte_source.h"
#include "engine/stop_flag.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/paths.h"
#include "platform/paths_to_a_file.h"
#include "process/command_runner.h"
#include "process/signal_wait.h"
#include "startup/command_line.h"
#include "startup/dialogs_ui.h"
#include "startup/wipe_report.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"

namespace kw {

namespace {

// The report's lines of the files, as the command ends them.
class ReportLines final : public ArgumentLog {
 public:
  explicit ReportLines(WipeReport& report) : report_(report) {}
  void File(const std::string& hostPath, const std::string& fileSystem, ArgumentEnd end,
            const OverwriteOutcome& outcome) override {
    report_.File({hostPath, fileSystem, end, outcome});
  }

 private:
  WipeReport& report_;
};

// The host path an argument of the command line names, made absolute
// against the directory the program started in.
std::string AbsoluteHostPath(const std::string& argument, const std::string& startDirectory) {
  if (argument.empty() || argument[0] == '/' || startDirectory.empty()) return argument;
  return startDirectory + "/" + argument;
}

// The directories that hold the host path, from its own up to the root, as
// the path resolves now: each as its device and inode.
std::vector<std::pair<dev_t, ino_t>> DirectoriesHolding(const std::string& hostPath) {
  std::vector<std::pair<dev_t, ino_t>> holding;
  const std::size_t slash = hostPath.rfind('/');
  if (slash == std::string::npos) return holding;
  const auto directory = ResolveHostDirectory(slash == 0 ? "/" : hostPath.substr(0, slash));
  if (!directory) return holding;
  for (std::string up = *directory;;) {
    struct stat st;
    if (::stat(up.c_str(), &st) == 0) holding.emplace_back(st.st_dev, st.st_ino);
    if (up == "/") return holding;
    const std::size_t last = up.rfind('/');
    up = last == 0 ? "/" : up.substr(0, last);
  }
}

// Whether the report's path is one of the files the run wipes, by any of its
// names or links (the report would then be written over them, or they over
// it), or lies inside a folder of the run (-r), whose walk would wipe it with
// its other files.
bool ReportIsAFileOfTheRun(const std::string& report, const CommandLine& command, const std::string& startDirectory,
                           const DriveMap& drives) {
  struct stat reportFile;
  const bool exists = ::stat(report.c_str(), &reportFile) == 0;  // none yet: no file of the run
  const auto holding = command.recursive ? DirectoriesHolding(report) : std::vector<std::pair<dev_t, ino_t>>{};
  if (!exists && holding.empty()) return false;
  // Whether what the host path leads to now is the report or a directory
  // that holds it.
  const auto leadsToTheReport = [&](const std::string& host) {
    struct stat named;
    if (::stat(host.c_str(), &named) != 0) return false;
    if (exists && named.st_dev == reportFile.st_dev && named.st_ino == reportFile.st_ino) return true;
    return S_ISDIR(named.st_mode) &&
           std::find(holding.begin(), holding.end(), std::pair{named.st_dev, named.st_ino}) != holding.end();
  };
  // Many arguments share a directory: each is resolved once (resolving every
  // argument's directory anew cost a third of the time of 10,000 small files).
  std::map<std::string, std::optional<std::string>> resolved;
  const DirectoryResolver resolve = [&resolved](const std::string& directory) {
    const auto found = resolved.find(directory);
    if (found != resolved.end()) return found->second;
    return resolved[directory] = ResolveHostDirectory(directory);
  };
  // The argument as the system resolves it names the file that its
  // resolution to a drive path would name, if it has one: what leads
  // elsewhere is passed over without the resolution, and what one listing
  // of its directory shows to lead elsewhere without a look at it either
  // (for every file of a large run each cost more than its overwrite's
  // hand-over).
  std::vector<std::string> direct;
  direct.reserve(command.files.size());
  for (const std::string& argument : command.files) {
    direct.push_back(HasDriveLetter(argument) ? drives.ToHost(argument).value_or(std::string())
                                              : AbsoluteHostPath(argument, startDirectory));
  }
  struct stat nothing = {};  // no file is inode 0
  const std::vector<bool> may = MayLeadTo(direct, exists ? reportFile : nothing);
  for (std::size_t k = 0; k < command.files.size(); ++k) {
    const std::string& argument = command.files[k];
    if (direct[k].empty() || !may[k] || !leadsToTheReport(direct[k])) continue;
    // Only a file of the run counts: one under no drive is never wiped.
    const auto path = ResolveArgument(argument, startDirectory, drives, resolve);
    const auto host = path ? drives.ToHost(*path) : std::nullopt;
    if (host && leadsToTheReport(*host)) return true;
  }
  return false;
}

std::string ThisHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

// The report's last line, and its error named, once the run has ended.
void EndReport(WipeReport* report, const std::string& reportPath, const CommandPorts& ports, int status,
               std::optional<int> stoppedBy, const std::string& error = {}) {
  if (report == nullptr) return;
  report->Last(ports.clock.MillisecondsSinceEpochUtc(), status, stoppedBy, error);
  // The wipe's own outcome stands: the report is its record, not its result.
  if (const std::error_code failed = report->error())
    ports.ui.ShowMessage("The report " + reportPath + " could not be written: " + failed.message());
}

}  // namespace

int WipeFileArguments(const CommandLine& command, const std::string& startDirectory, const CommandPorts& ports,
                      const CommandStepRun& run) {
  std::unique_ptr<HostReportFile> reportFile;
  std::unique_ptr<WipeReport> report;
  std::optional<ReportLines> lines;
  if (!command.report.empty()) {
    const std::string reportPath = AbsoluteHostPath(command.report, startDirectory);
    // The digest is set up beside the check below and the first files.
    const std::string salt = RandomSalt();
    auto sha256 = command.reportNames ? nullptr : std::make_unique<SaltedSha256>(salt, ports.threads);
    // Refused before anything is written, the report itself included.
    if (ReportIsAFileOfTheRun(reportPath, command, startDirectory, ports.files.Drives())) {
      std::fputs(UsageProblemText("the report '" + command.report + "' is one of the files to wipe").c_str(), stderr);
      return kExitUsage;
    }
    reportFile = std::make_unique<HostReportFile>(reportPath);
    if (const std::error_code failed = reportFile->error()) {
      // Nothing has been wiped yet: the user can mend the path first.
      ports.ui.ShowMessage("The report " + command.report + " cannot be written: " + failed.message());
      return kExitNotAllWiped;
    }
    report = std::make_unique<WipeReport>(*reportFile, salt, command.reportNames, std::move(sha256));
    report->First(kProgramName, kProgramVersion, ThisHostName(), ports.clock.MillisecondsSinceEpochUtc(),
                  command.verify);
    lines.emplace(*report);
  }
  CommandLineWipeSettings settings;
  settings.arguments = command.files;
  // A relative argument means the directory the user started the program in,
  // not the root of drive C that the start has made current since. Each
  // argument's directory is resolved as its turn comes.
  const DirectoryResolver resolve = ResolverWithRootsOnce(ports.files.Drives());
  settings.resolve = [&](const std::string& argument) {
    return ResolveArgument(argument, startDirectory, ports.files.Drives(), resolve);
  };
  settings.recursive = command.recursive;
  settings.remove = command.remove;
  settings.verify = command.verify;
  CommandLineWipeResult result;
  try {
    result = RunCommandLineWipe(settings, ports, run, lines ? &*lines : nullptr);
  } catch (const std::exception& error) {
    EndReport(report.get(), command.report, ports, kExitNotAllWiped, std::nullopt, error.what());
    throw;
  }
  if (!result.stopped) {
    const int status = result.allWiped ? kExitAllWiped : kExitNotAllWiped;
    EndReport(report.get(), command.report, ports, status, std::nullopt);
    return status;
  }
  // Stopped by a close (status 0) or a signal (128 + its number): the run
  // has told the application so.
  const int status = Application::ExitStatus();
  EndReport(report.get(), command.report, ports, status, status > 128 ? status - 128 : 0);
  return status;
}

int RunWithoutDisplay(const CommandLine& command, const std::string& startDirectory, FileSystem& files, Clock& clock,
                      ByteSource& source, Dialogs& dialogs, Threads* threads, DesktopTraces* traces) {
  const bool wipesFiles = command.action == CommandLine::Action::kRun && !command.add && !command.files.empty();
  DialogsUserInterface ui(dialogs);
  StopFlag stop;
  const CommandPorts ports{files, source, clock, ui, stop, threads, traces};
  // Each long step runs on a worker of threads; this thread waits for it or
  // for SIGINT, SIGTERM or SIGHUP, which stops it at its next block. Before
  // and after, a signal has its default action. Without threads it runs
  // here, as a plain call.
  const CommandStepRun run = [&stop, threads](const std::function<void()>& work) {
    SignalWait waiting;
    if (!waiting.Ready() || threads == nullptr) {
      work();
      return true;
    }
    CommandRunner runner(*threads, waiting, [&stop] { stop.Request(); });
    if (runner.Run(work)) return true;
    // Stopped: the file is left as the stop left it; the program ends.
    Application::Terminate(runner.ExitStatus());
    return false;
  };
  try {
    // The main window's directory list would make it current; an error here
    // (no drive C) leaves every argument unexamined.
    files.SetCurrentDir("c:\\");
    if (wipesFiles) return WipeFileArguments(command, startDirectory, ports, run);
  } catch (...) {
    Application::HandleException(dialogs);
    // After an I/O error there is no window to go on with: the run ends
    // there, and not every file named was wiped.
    if (wipesFiles) return kExitNotAllWiped;
  }
  dialogs.ShowMessage("no display; the window needs X11 or Wayland");
  return kExitUsage;
}

}  // namespace kw
