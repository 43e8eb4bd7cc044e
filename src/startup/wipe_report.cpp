#include "startup/wipe_report.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

#include "platform/hex_text.h"

namespace kw {

using Json = nlohmann::ordered_json;

namespace {

// The value where it applies, else null.
template <typename T>
Json OrNull(bool applies, const T& value) {
  return applies ? Json(value) : Json(nullptr);
}

// A path need not be UTF-8, and a JSON string must be: bytes that are not
// are written as U+FFFD rather than ending the run.
constexpr auto kInvalidUtf8 = Json::error_handler_t::replace;

// The line as text, into text (emptied first; its room is kept).
void DumpInto(const Json& line, std::string& text) {
  text.clear();
  nlohmann::detail::serializer<Json> serializer(nlohmann::detail::output_adapter<char, std::string>(text), ' ',
                                                kInvalidUtf8);
  serializer.dump(line, false, false, 0);
}

// Sets a value that is a string or null, reusing the string's room.
void SetText(Json& value, const char* text, std::size_t length) {
  if (value.is_string()) value.get_ref<std::string&>().assign(text, length);
  else value = std::string(text, length);
}

void SetTextOrNull(Json& value, bool applies, const char* text, std::size_t length) {
  if (applies) SetText(value, text, length);
  else value = nullptr;
}

constexpr std::size_t kIsoTimeLength = 24;  // 2026-12-17T23:40:12.345Z

// "2026-12-17T23:40:12.345Z" into text, from the calendar arithmetic alone:
// gmtime_r takes the C library's time-zone lock, which the threads that end
// files then wait on.
void IsoTimeInto(std::int64_t msSinceEpoch, char (&text)[kIsoTimeLength + 1]) {
  using namespace std::chrono;
  const sys_time<milliseconds> at{milliseconds(msSinceEpoch)};
  const sys_days day = floor<days>(at);
  const year_month_day date{day};
  const hh_mm_ss<milliseconds> time{at - day};
  const auto put = [&text](std::size_t from, unsigned value, int digits) {
    for (int i = digits - 1; i >= 0; --i, value /= 10)
      text[from + static_cast<std::size_t>(i)] = char('0' + value % 10);
  };
  put(0, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  text[4] = '-';
  put(5, static_cast<unsigned>(date.month()), 2);
  text[7] = '-';
  put(8, static_cast<unsigned>(date.day()), 2);
  text[10] = 'T';
  put(11, static_cast<unsigned>(time.hours().count()), 2);
  text[13] = ':';
  put(14, static_cast<unsigned>(time.minutes().count()), 2);
  text[16] = ':';
  put(17, static_cast<unsigned>(time.seconds().count()), 2);
  text[19] = '.';
  put(20, static_cast<unsigned>(time.subseconds().count()), 3);
  text[23] = 'Z';
  text[24] = '\0';
}

}  // namespace

// A file's line, kept from line to line: its keys stay in place and its
// strings keep their room, so that a line allocates nothing once the first
// has been written. One for each thread writing a line at the same moment.
struct WipeReport::FileLine {
  Json line;
  // Its values in the order of its keys, set in place: looking each key up
  // by name cost a tenth of the line.
  enum Value {
    kRecord,
    kPath,
    kSize,
    kFileSystem,
    kPasses,
    kPassesDone,
    kBytesWritten,
    kReadBack,
    kMatched,
    kReached,
    kReason,
    kOutcome,
    kStarted,
    kEnded,
    kValues
  };
  std::array<Json*, kValues> at{};
  std::string text;  // the line and its newline
  // Its own digest's context, so that the digest is made outside the lock.
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  FileLine() {
    if (digest == nullptr) throw std::runtime_error("SHA-256 is not available");
  }
  ~FileLine() { EVP_MD_CTX_free(digest); }
  FileLine(const FileLine&) = delete;
  FileLine& operator=(const FileLine&) = delete;
};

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

std::error_code HostReportFile::WriteLine(const std::string& line) { return WriteEndedLine(line + "\n"); }

std::error_code HostReportFile::WriteEndedLine(const std::string& line) {
  if (fd_ < 0) return error_;
  // The line and its newline in one write.
  const char* bytes = line.data();
  std::size_t left = line.size();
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

WipeReport::WipeReport(ReportSink& sink, std::string salt, bool names, std::unique_ptr<SaltedSha256> sha256)
    : sink_(sink), salt_(std::move(salt)), names_(names), sha256_(std::move(sha256)) {
  if (names_ || sha256_) return;
  sha256_ = std::make_unique<SaltedSha256>(salt_, nullptr);
  if (!sha256_->Ready()) throw std::runtime_error("SHA-256 is not available");
}

WipeReport::~WipeReport() = default;

std::string WipeReport::IsoTime(std::int64_t msSinceEpoch) {
  char text[kIsoTimeLength + 1];
  IsoTimeInto(msSinceEpoch, text);
  return std::string(text, kIsoTimeLength);
}

const char* WipeReport::ResultKey(const FileRecord& file) {
  switch (file.end) {
    case ArgumentEnd::kDone:
      return file.overwrite.NotReached() ? "not-reached" : "wiped";
    case ArgumentEnd::kCancelled:
      return "cancelled";
    case ArgumentEnd::kNotFound:
      return "not-found";
    case ArgumentEnd::kNotAccessible:
      return "not-accessible";
    case ArgumentEnd::kStopped:
      return "stopped";
    case ArgumentEnd::kFailed:
      return "failed";
  }
  return "?";
}

std::string WipeReport::NameOf(const std::string& path) const {
  if (names_) return path;
  char hex[SaltedSha256::kHexLength + 1];
  const std::lock_guard lock(mutex_);
  if (!sha256_->Ready()) throw std::runtime_error("SHA-256 is not available");
  const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> work(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!work) throw std::runtime_error("SHA-256 is not available");
  sha256_->HexInto(work.get(), path, hex);
  return std::string(hex, SaltedSha256::kHexLength);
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
  line["salt"] = HexOf(salt_);
  line["names"] = names_ ? "plain" : "sha256(salt+path)";
  line["read_back"] = readBack;
  Write(line.dump(-1, ' ', false, kInvalidUtf8));
}

WipeReport::FileLine& WipeReport::TakeFileLine() {
  if (spareLines_.empty()) {
    auto made = std::make_unique<FileLine>();
    // The keys in the order the line gives them; the values are set for
    // each file.
    for (const char* key : {"record", "", "size", "file_system", "passes", "passes_done", "bytes_written",
                            "read_back", "matched", "reached", "reason", "outcome", "started", "ended"})
      made->line[*key != '\0' ? std::string(key) : NameKey("path")] = nullptr;
    made->line["record"] = "file";
    // No key is added from here on: the values stay where they are.
    std::size_t k = 0;
    for (auto value = made->line.begin(); value != made->line.end(); ++value) made->at.at(k++) = &value.value();
    allLines_.push_back(std::move(made));
    return *allLines_.back();
  }
  FileLine& line = *spareLines_.back();
  spareLines_.pop_back();
  return line;
}

void WipeReport::File(const FileRecord& file) {
  const OverwriteOutcome& o = file.overwrite;
  FileLine* taken = nullptr;
  char digest[SaltedSha256::kHexLength + 1];
  {
    const std::lock_guard lock(mutex_);
    ++totals_.files;
    if (file.end != ArgumentEnd::kDone) ++totals_.notWiped;
    else if (o.NotReached()) ++totals_.notReached;
    else ++totals_.wiped;
    totals_.bytesWritten += o.bytesWritten;
    if (o.readBack) {
      ++totals_.readBack;
      if (!o.matched) ++totals_.notMatched;
    }
    // Without SHA-256 no path can be named: the report ends there, as after
    // a failed write, and the run's end says so.
    if (!error_ && !names_ && !sha256_->Ready()) error_ = std::make_error_code(std::errc::function_not_supported);
    if (error_) return;
    taken = &TakeFileLine();
  }
  const auto value = [taken](FileLine::Value v) -> Json& { return *taken->at[v]; };
  if (!names_) sha256_->HexInto(taken->digest, file.path, digest);
  if (names_) SetText(value(FileLine::kPath), file.path.data(), file.path.size());
  else SetText(value(FileLine::kPath), digest, SaltedSha256::kHexLength);
  value(FileLine::kSize) = o.size;
  SetText(value(FileLine::kFileSystem), file.fileSystem.data(), file.fileSystem.size());
  value(FileLine::kPasses) = o.passes;
  value(FileLine::kPassesDone) = o.passesDone;
  value(FileLine::kBytesWritten) = o.bytesWritten;
  value(FileLine::kReadBack) = o.readBack;
  value(FileLine::kMatched) = OrNull(o.readBack, o.matched);
  const bool written = file.end == ArgumentEnd::kDone;
  value(FileLine::kReached) = written && !o.NotReached();
  const std::string reason = NotReachedReasonKey(o.notReached);
  SetTextOrNull(value(FileLine::kReason), written && o.NotReached(), reason.data(), reason.size());
  const char* const outcome = ResultKey(file);
  SetText(value(FileLine::kOutcome), outcome, std::char_traits<char>::length(outcome));
  char time[kIsoTimeLength + 1];
  IsoTimeInto(o.startedMs, time);
  SetTextOrNull(value(FileLine::kStarted), o.startedMs != 0, time, kIsoTimeLength);
  IsoTimeInto(o.endedMs, time);
  SetTextOrNull(value(FileLine::kEnded), o.endedMs != 0, time, kIsoTimeLength);
  DumpInto(taken->line, taken->text);
  taken->text += '\n';
  // Written outside the lock: a waiting thread cost more than the line.
  const std::error_code failed = sink_.WriteEndedLine(taken->text);
  const std::lock_guard lock(mutex_);
  if (failed && !error_) error_ = failed;
  spareLines_.push_back(taken);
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
  Write(line.dump(-1, ' ', false, kInvalidUtf8));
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
  Write(line.dump(-1, ' ', false, kInvalidUtf8));
}

std::string RandomSalt() {
  // From the system's source itself: OpenSSL's generator would be set up
  // (a few milliseconds of the run) for these 16 bytes alone.
  char bytes[16];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("no random bytes for the report's salt");
    got += static_cast<std::size_t>(n);
  }
  return std::string(bytes, sizeof bytes);
}

}  // namespace kw
