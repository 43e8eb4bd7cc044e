#pragma once
// The report of a run: JSON Lines that a user keeps as a record of what was
// destroyed. A first line (the program, the start, the salt), one line per
// file (or for the free-space wipe one for the drive), a last line with the
// totals and the exit status. Each line is written whole and flushed as the
// run goes, so that a run that is stopped or killed leaves the lines of the
// files it reached. Paths are given as SHA-256 digests of the salt followed
// by the path, unless names are asked for: the report proves which files
// were wiped to whoever knows their names, without keeping the names.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "engine/command_line_wipe.h"
#include "engine/overwrite_outcome.h"
#include "startup/salted_sha256.h"

namespace kw {

// Where the report's lines go.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  // Writes the line and its newline to the file (not held in a buffer).
  [[nodiscard]] virtual std::error_code WriteLine(const std::string& line) = 0;
  // The same for a line that ends in its newline already.
  [[nodiscard]] virtual std::error_code WriteEndedLine(const std::string& line) {
    return WriteLine(line.substr(0, line.size() - 1));
  }
};

// A report file of this machine, created (or emptied) with mode 0600: it may
// hold the names of what was destroyed.
class HostReportFile final : public ReportSink {
 public:
  // Raises nothing; error() tells why it could not be created.
  explicit HostReportFile(const std::string& hostPath);
  ~HostReportFile() override;
  HostReportFile(const HostReportFile&) = delete;
  HostReportFile& operator=(const HostReportFile&) = delete;
  std::error_code error() const { return error_; }
  std::error_code WriteLine(const std::string& line) override;
  std::error_code WriteEndedLine(const std::string& line) override;

 private:
  int fd_ = -1;
  std::error_code error_;
};

struct FileRecord {
  std::string path;        // as this machine names it (the host path)
  std::string fileSystem;  // empty when not known
  // How it ended; a file done was wiped where its outcome reached its old
  // bytes, and not reached where it did not.
  ArgumentEnd end = ArgumentEnd::kDone;
  OverwriteOutcome overwrite;  // what was written; empty when it never began
};

// What the free-space wipe of one drive came to.
struct DriveRecord {
  std::string drive;  // as named to the run (a path, or "M:")
  std::string fileSystem;
  std::int64_t freeBytes = 0;     // free before the wipe
  std::int64_t bytesWritten = 0;  // by the filler files
  std::int64_t reservedMiB = 0;   // kept for the administrator and left unwritten
  bool trimmed = false;
  std::string trimNote;  // why not, when not trimmed
  bool namesPhase = false;
  bool done = false;  // "done." was reached
  std::int64_t startedMs = 0;
  std::int64_t endedMs = 0;
};

class WipeReport {
 public:
  // salt: random bytes (16 of them serve); names: the paths themselves
  // instead of their digests. sha256: the digest of salt, set up already or
  // being set up (SaltedSha256, given threads), else set up here, which
  // raises std::runtime_error when it is not available (given, a file's line
  // ends the report then).
  WipeReport(ReportSink& sink, std::string salt, bool names, std::unique_ptr<SaltedSha256> sha256 = nullptr);
  ~WipeReport();
  WipeReport(const WipeReport&) = delete;
  WipeReport& operator=(const WipeReport&) = delete;

  // Each writes one line; after the first failure none is tried again and
  // error() tells it. Safe to call from several threads (the sink's
  // WriteLine then runs on several at once: each line one write).
  void First(const std::string& program, const std::string& version, const std::string& host, std::int64_t startedMs,
             bool readBack);
  void File(const FileRecord& file);
  void Drive(const DriveRecord& drive);
  // stoppedBy: the signal that stopped the run, 0 for a close, none when it
  // was not stopped.
  void Last(std::int64_t endedMs, int exitStatus, std::optional<int> stoppedBy, const std::string& error = {});

  // The path as the report gives it: the lowercase hex SHA-256 of the salt
  // (as bytes) followed by the path, or the path itself.
  std::string NameOf(const std::string& path) const;
  std::error_code error() const;

  // "2026-12-17T23:40:12.345Z"
  static std::string IsoTime(std::int64_t msSinceEpoch);
  static const char* ResultKey(const FileRecord& file);

 private:
  // The key of a line's name: key itself for a plain name, key_sha256 for
  // a digest.
  std::string NameKey(const std::string& key) const;
  // Takes the lock itself, and writes without it.
  void Write(const std::string& line);
  struct FileLine;
  // A file's line to fill, made or spare; with the lock held.
  FileLine& TakeFileLine();

  ReportSink& sink_;
  const std::string salt_;
  const bool names_;
  mutable std::mutex mutex_;
  // SHA-256 fetched once with the salt taken: fetching the digest for every
  // path cost more than writing its line. None with names.
  std::unique_ptr<SaltedSha256> sha256_;
  std::error_code error_;
  std::vector<std::unique_ptr<FileLine>> allLines_;
  std::vector<FileLine*> spareLines_;  // of allLines_, not being written
  struct Totals {
    std::int64_t files = 0, wiped = 0, notReached = 0, notWiped = 0, bytesWritten = 0, readBack = 0, notMatched = 0,
                 drives = 0;
  } totals_;
};

// 16 bytes from the system's random source (getrandom), for a report's salt.
std::string RandomSalt();

}  // namespace kw
