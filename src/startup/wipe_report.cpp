#include "startup/wipe_report.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kw {

using Json = nlohmann::ordered_json;

namespace {

// The value where it applies, else null.
template <typename T>
Json OrNull(bool applies, const T& value) {
  return applies ? Json(value) : Json(nullptr);
}

}  // namespace

HostReportFile::HostReportFile(const std::string& hostPath) {
  // Appended to: each line is one write, which the system never mixes with
  // another's, so that the threads that end files need not wait for each
  // other's writes.
  fd_ = ::open(hostPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC | O_NOCTTY, 0600);
  if (fd_ < 0) error_ = {errno, std::system_category()};
}

HostReportFile::~HostReportFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::error_code HostReportFile::WriteLine(const std::string& line) {
  if (fd_ < 0) return error_;
  const std::string whole = line + "\n";
  const char* bytes = whole.data();
  std::size_t left = whole.size();
  while (left > 0) {
    const ssize_t written = ::write(fd_, bytes, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      return {errno, std::system_category()};
    }
    bytes += written;
    left -= static_cast<std::size_t>(written);
  }
  return {};
}

struct WipeReport::Sha256 {
  EVP_MD* md = nullptr;
  EVP_MD_CTX* salted = nullptr;  // has taken the salt
  EVP_MD_CTX* work = nullptr;
  ~Sha256() {
    EVP_MD_CTX_free(work);
    EVP_MD_CTX_free(salted);
    EVP_MD_free(md);
  }
};

WipeReport::WipeReport(ReportSink& sink, std::string salt, bool names)
    : sink_(sink), salt_(std::move(salt)), names_(names), sha256_(std::make_unique<Sha256>()) {
  sha256_->md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  sha256_->salted = EVP_MD_CTX_new();
  sha256_->work = EVP_MD_CTX_new();
  if (sha256_->md == nullptr || sha256_->salted == nullptr || sha256_->work == nullptr ||
      EVP_DigestInit_ex(sha256_->salted, sha256_->md, nullptr) != 1 ||
      EVP_DigestUpdate(sha256_->salted, salt_.data(), salt_.size()) != 1)
    throw std::runtime_error("SHA-256 is not available");
}

WipeReport::~WipeReport() = default;

std::string WipeReport::Digest(const std::string& path) const {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_MD_CTX_copy_ex(sha256_->work, sha256_->salted) != 1 ||
      EVP_DigestUpdate(sha256_->work, path.data(), path.size()) != 1 ||
      EVP_DigestFinal_ex(sha256_->work, digest, &length) != 1)
    throw std::runtime_error("SHA-256 is not available");
  return Hex(std::string(reinterpret_cast<const char*>(digest), length));
}

std::string WipeReport::Hex(const std::string& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    hex += kDigits[b >> 4];
    hex += kDigits[b & 0xf];
  }
  return hex;
}

std::string WipeReport::IsoTime(std::int64_t msSinceEpoch) {
  const std::time_t seconds = static_cast<std::time_t>(msSinceEpoch / 1000);
  std::tm utc{};
  ::gmtime_r(&seconds, &utc);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
  char millis[8];
  std::snprintf(millis, sizeof millis, ".%03dZ", static_cast<int>(msSinceEpoch % 1000));
  return std::string(text, length) + millis;
}

const char* WipeReport::ResultKey(FileResult result) {
  switch (result) {
    case FileResult::kWiped:
      return "wiped";
    case FileResult::kNotReached:
      return "not-reached";
    case FileResult::kCancelled:
      return "cancelled";
    case FileResult::kNotFound:
      return "not-found";
    case FileResult::kNotAccessible:
      return "not-accessible";
    case FileResult::kStopped:
      return "stopped";
    case FileResult::kFailed:
      return "failed";
  }
  return "?";
}

std::string WipeReport::NameOf(const std::string& path) const {
  if (names_) return path;
  const std::lock_guard lock(mutex_);
  return Digest(path);
}

std::string WipeReport::NameKey(const std::string& key) const { return names_ ? key : key + "_sha256"; }

std::error_code WipeReport::error() const {
  const std::lock_guard lock(mutex_);
  return error_;
}

void WipeReport::Write(const std::string& line) {
  // Written outside the lock: a waiting thread cost more than the line.
  {
    const std::lock_guard lock(mutex_);
    if (error_) return;
  }
  const std::error_code failed = sink_.WriteLine(line);
  const std::lock_guard lock(mutex_);
  if (failed && !error_) error_ = failed;
}

void WipeReport::First(const std::string& program, const std::string& version, const std::string& host,
                       std::int64_t startedMs, bool readBack) {
  Json line;
  line["record"] = "start";
  line["program"] = program;
  line["version"] = version;
  line["started"] = IsoTime(startedMs);
  line["host"] = host;
  line["salt"] = Hex(salt_);
  line["names"] = names_ ? "plain" : "sha256(salt+path)";
  line["read_back"] = readBack;
  Write(line.dump());
}

void WipeReport::File(const FileRecord& file) {
  const OverwriteOutcome& o = file.overwrite;
  Json line;
  line["record"] = "file";
  line[NameKey("path")] = NameOf(file.path);
  line["size"] = o.size;
  line["file_system"] = file.fileSystem;
  line["passes"] = o.passes;
  line["passes_done"] = o.passesDone;
  line["bytes_written"] = o.bytesWritten;
  line["read_back"] = o.readBack;
  line["matched"] = OrNull(o.readBack, o.matched);
  const bool written = file.result == FileResult::kWiped || file.result == FileResult::kNotReached;
  line["reached"] = file.result == FileResult::kWiped;
  line["reason"] = OrNull(written && o.NotReached(), NotReachedReasonKey(o.notReached));
  line["outcome"] = ResultKey(file.result);
  line["started"] = OrNull(o.startedMs != 0, IsoTime(o.startedMs));
  line["ended"] = OrNull(o.endedMs != 0, IsoTime(o.endedMs));
  const std::string text = line.dump();
  {
    const std::lock_guard lock(mutex_);
    ++totals_.files;
    if (file.result == FileResult::kWiped) ++totals_.wiped;
    else if (file.result == FileResult::kNotReached) ++totals_.notReached;
    else ++totals_.notWiped;
    totals_.bytesWritten += o.bytesWritten;
    if (o.readBack) {
      ++totals_.readBack;
      if (!o.matched) ++totals_.notMatched;
    }
  }
  Write(text);
}

void WipeReport::Drive(const DriveRecord& drive) {
  Json line;
  line["record"] = "drive";
  line[NameKey("drive")] = NameOf(drive.drive);
  line["file_system"] = drive.fileSystem;
  line["free_bytes"] = drive.freeBytes;
  line["bytes_written"] = drive.bytesWritten;
  line["reserved_mib_left"] = drive.reservedMiB;
  line["trimmed"] = drive.trimmed;
  line["trim_note"] = OrNull(!drive.trimmed, drive.trimNote);
  line["names_phase"] = drive.namesPhase;
  line["outcome"] = drive.done ? "done" : "not-done";
  line["started"] = IsoTime(drive.startedMs);
  line["ended"] = IsoTime(drive.endedMs);
  {
    const std::lock_guard lock(mutex_);
    ++totals_.drives;
    totals_.bytesWritten += drive.bytesWritten;
  }
  Write(line.dump());
}

void WipeReport::Last(std::int64_t endedMs, int exitStatus, std::optional<int> stoppedBy, const std::string& error) {
  Json line;
  line["record"] = "end";
  line["ended"] = IsoTime(endedMs);
  std::unique_lock lock(mutex_);
  line["files"] = totals_.files;
  line["wiped"] = totals_.wiped;
  line["not_reached"] = totals_.notReached;
  line["not_wiped"] = totals_.notWiped;
  line["drives"] = totals_.drives;
  line["bytes_written"] = totals_.bytesWritten;
  line["read_back"] = totals_.readBack;
  line["read_back_differed"] = totals_.notMatched;
  line["stopped"] = stoppedBy.has_value();
  line["stopped_by_signal"] = OrNull(stoppedBy.value_or(0) > 0, stoppedBy.value_or(0));
  line["error"] = OrNull(!error.empty(), error);
  line["exit_status"] = exitStatus;
  lock.unlock();
  Write(line.dump());
}

std::string RandomSalt() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) throw std::runtime_error("no random bytes for the report's salt");
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace kw
