#include "startup/free_space_run.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <mutex>

#include "engine/byte_source.h"
#include "engine/command_ports.h"
#include "engine/free_space_command.h"
#include "engine/free_space_wipe.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"
#include "process/command_runner.h"
#include "process/signal_wait.h"
#include "startup/command_line.h"
#include "startup/free_space_helper_client.h"
#include "startup/wipe_report.h"

namespace kw {

namespace {

constexpr const char* kTitle = "Kestrane Wipe: ";
// The progress line is rewritten at most this often.
constexpr long long kProgressLineEveryMs = 250;

// The wipe's side of the user on a terminal: a message box is a line on the
// error stream, not waited for; of the status texts, those that are no
// progress ("Wiping unused space...", "Cleanup temp file", "done."); the
// progress on a line of its own, rewritten in place, when the stream is a
// terminal. Called from the worker.
class TerminalFreeSpaceUi final : public UserInterface {
 public:
  TerminalFreeSpaceUi(std::FILE* errors, Clock& clock)
      : errors_(errors), clock_(clock), terminal_(::isatty(::fileno(errors)) == 1) {}
  ~TerminalFreeSpaceUi() override { EndProgressLine(); }

  void ShowMessage(const std::string& text) override { Line(text); }
  void SetStatus(const std::string& text, bool) override {
    // The megabytes written come as the progress line instead.
    const std::string_view progress = FreeSpaceWipe::kProgressText;
    if (text.size() > progress.size() && text.compare(0, progress.size(), progress) == 0) return;
    Line(text);
  }
  void SetBusyCursor(bool) override {}
  void ShowProgress(long long written, long long target, long long elapsedMs) override {
    if (!terminal_) return;
    std::lock_guard lock(mutex_);
    const long long now = clock_.ElapsedMilliseconds();
    if (lineShown_ && now - lastLine_ < kProgressLineEveryMs) return;
    lastLine_ = now;
    lineShown_ = true;
    std::fprintf(errors_, "\r%s\x1b[K", FreeSpaceProgressLine(written, target, elapsedMs).c_str());
    std::fflush(errors_);
  }

  void EndProgressLine() {
    std::lock_guard lock(mutex_);
    ClearLine();
  }

 private:
  void Line(const std::string& text) {
    std::lock_guard lock(mutex_);
    ClearLine();
    std::fprintf(errors_, "%s%s\n", kTitle, text.c_str());
    std::fflush(errors_);
  }
  // With mutex_ held.
  void ClearLine() {
    if (!lineShown_) return;
    std::fputs("\r\x1b[K", errors_);
    std::fflush(errors_);
    lineShown_ = false;
  }

  std::FILE* errors_;
  Clock& clock_;
  const bool terminal_;
  std::mutex mutex_;
  bool lineShown_ = false;
  long long lastLine_ = 0;
};

bool IsDriveLetterArgument(const std::string& argument) {
  return argument.size() == 2 && std::isalpha(static_cast<unsigned char>(argument[0])) != 0 && argument[1] == ':';
}

}  // namespace

std::string FreeSpaceProgressLine(long long written, long long target, long long elapsedMs) {
  const long long unit = FreeSpaceWipe::kProgressUnit;
  std::string line = std::to_string(written / unit) + " of " + std::to_string(target > 0 ? target / unit : 0) + " MB";
  if (elapsedMs <= 0 || written <= 0) return line;
  const double rate = static_cast<double>(written) * 1000.0 / static_cast<double>(elapsedMs);
  char figure[32];
  std::snprintf(figure, sizeof figure, "%.1f", rate / static_cast<double>(unit));
  line += ", ";
  line += figure;
  line += " MB/s, ";
  return line + FreeSpaceWipe::TimeLeftText(written, target, elapsedMs);
}

std::optional<FreeSpaceDrive> ResolveFreeSpaceDrive(const std::string& argument, const std::string& startDirectory,
                                                    const DriveMap& drives, std::string* why) {
  if (IsDriveLetterArgument(argument)) {
    const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(argument[0])));
    if (drives.Find(letter) == nullptr) {
      if (why != nullptr) *why = "no drive " + std::string(1, letter) + ":";
      return std::nullopt;
    }
    return FreeSpaceDrive{letter, {}, std::string(1, letter) + ":"};
  }
  std::string host = argument;
  if (host.empty() || host[0] != '/') {
    if (startDirectory.empty() || startDirectory[0] != '/') {
      if (why != nullptr) *why = argument + " is no directory";
      return std::nullopt;
    }
    host = startDirectory + "/" + host;
  }
  const auto directory = ResolveHostDirectory(host);
  if (!directory) {
    if (why != nullptr) *why = argument + " is no directory";
    return std::nullopt;
  }
  // A drive's root is wiped as that drive.
  for (const Drive& drive : drives.drives()) {
    if (ResolveHostDirectory(drive.root).value_or(drive.root) == *directory)
      return FreeSpaceDrive{drive.letter, {}, std::string(1, drive.letter) + ":"};
  }
  return FreeSpaceDrive{'D', *directory, *directory};
}

int RunFreeSpaceFromCommandLine(const std::string& argument, const std::string& startDirectory, FileSystem& files,
                                Clock& clock, ByteSource& source, Threads& threads, std::FILE* errors,
                                HelperLauncher& launcher,
                                const std::string& report, bool reportNames) {
  std::string why;
  const auto drive = ResolveFreeSpaceDrive(argument, startDirectory, files.Drives(), &why);
  if (!drive) {
    std::fprintf(errors, "kestrane-wipe: --free-space: %s; see 'kestrane-wipe --help'\n", why.c_str());
    return kExitUsage;
  }
  // The report's first line before anything is written to the drive; one
  // that cannot be made ends the run here, so that the user can mend the
  // path first.
  std::unique_ptr<HostReportFile> reportFile;
  std::unique_ptr<WipeReport> reportLines;
  const std::int64_t startedMs = clock.MillisecondsSinceEpochUtc();
  if (!report.empty()) {
    const std::string hostReport =
        report.front() == '/' || startDirectory.empty() ? report : startDirectory + "/" + report;
    reportFile = std::make_unique<HostReportFile>(hostReport);
    if (const std::error_code failed = reportFile->error()) {
      std::fprintf(errors, "Kestrane Wipe: The report %s cannot be written: %s\n", report.c_str(),
                   failed.message().c_str());
      return kExitNotAllWiped;
    }
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    reportLines = std::make_unique<WipeReport>(*reportFile, RandomSalt(), reportNames);
    reportLines->First(kProgramName, kProgramVersion, host, startedMs, false);
  }
  // A directory that is no drive's root is the one root of a file layer of
  // its own.
  std::optional<HostFileSystem> directoryFiles;
  if (!drive->hostRoot.empty()) directoryFiles.emplace(DriveMap({Drive{drive->letter, drive->hostRoot}}));
  FileSystem& layer = directoryFiles ? static_cast<FileSystem&>(*directoryFiles) : files;
  FillerStateFile record(layer.Drives());

  TerminalFreeSpaceUi ui(errors, clock);
  StopFlag stop;
  CommandPorts ports{layer, source, clock, ui, stop};
  ports.fillers = &record;
  const FreeSpaceTarget target{static_cast<char>(std::tolower(static_cast<unsigned char>(drive->letter))),
                               drive->shownName};
  FreeSpaceResult result;
  // The first text of Go, before the free space is read.
  ui.SetStatus(std::string(FreeSpaceWipe::kProgressText), true);
  const Drive* mapped = layer.Drives().Find(drive->letter);
  const std::string hostRoot = mapped != nullptr ? mapped->root : drive->hostRoot;
  const auto work = [&] { result = RunFreeSpaceWhereItReaches(target, ports, launcher); };
  // The drive's line and the last one, once the run has ended however it
  // ended; the wipe's status stands whatever the report's writing does.
  const auto ended = [&](int status, std::optional<int> stoppedBy, const std::string& error) {
    if (!reportLines) return status;
    std::string fileSystem;
    if (const int root = ::open(hostRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); root >= 0) {
      fileSystem = layer.FileSystemName(root);
      ::close(root);
    }
    const std::int64_t endedMs = clock.MillisecondsSinceEpochUtc();
    // The names phase runs at every normal end (with nothing to do on a
    // drive that keeps no names on a device).
    reportLines->Drive({hostRoot, fileSystem, result.target, result.written, result.reservedMiBNotReached,
                        result.trimmed, result.WhyNotTrimmed(), result.done, result.done, startedMs, endedMs});
    reportLines->Last(endedMs, status, stoppedBy, error);
    if (const std::error_code failed = reportLines->error())
      std::fprintf(errors, "Kestrane Wipe: The report %s could not be written: %s\n", report.c_str(),
                   failed.message().c_str());
    return status;
  };
  try {
    SignalWait waiting;
    if (!waiting.Ready()) {
      work();
    } else {
      CommandRunner runner(threads, waiting, [&stop] { stop.Request(); });
      // Stopped: the fillers are gone; the program ends as the signal asks.
      if (!runner.Run(work)) {
        if (const std::exception_ptr error = runner.StopError()) std::rethrow_exception(error);
        ui.EndProgressLine();
        const int status = runner.ExitStatus();
        return ended(status, status > 128 ? status - 128 : 0, {});
      }
    }
  } catch (const IoError& error) {
    ui.ShowMessage(error.what());
    return ended(kExitNotAllWiped, std::nullopt, error.what());
  }
  ui.EndProgressLine();
  return ended(result.AllReached() ? kExitAllWiped : kExitNotAllWiped, std::nullopt, {});
}

}  // namespace kw
