// Runs the free-space wipe of one drive, as the Go button does, with a user
// who answers every message box at once: free_space_tool LETTER [fill-only]
// The drives come from KESTRANE_DRIVES. Prints the bytes written and the
// filler files used, the journal or log size the wipe read and the time its
// reuse of the names' space took; "fill-only" leaves that reuse out (the
// drive then tells nothing of its metadata). Exits 1 when the wipe ends with
// an error or shows any message other than the clean-up notice.

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/free_space_go.h"
#include "engine/free_space_wipe.h"
#include "engine/user_interface.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"

namespace {

class PromptUser final : public kw::UserInterface {
 public:
  void ShowMessage(const std::string& text) override {
    if (text == kw::FreeSpaceWipe::kCleanupText) {
      ++cleanups;
    } else {
      std::fprintf(stderr, "free_space_tool: message \"%s\"\n", text.c_str());
      ++others;
    }
  }
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}

  int cleanups = 0;
  int others = 0;
};

// Counts the bytes the wipe writes; every call goes on to the host's files.
class CountingFiles final : public kw::FileSystem {
 public:
  explicit CountingFiles(kw::FileSystem& host) : host_(host) {}
  const kw::DriveMap& Drives() const override { return host_.Drives(); }
  bool FileExists(const std::string& p) override { return host_.FileExists(p); }
  bool DirectoryExists(const std::string& p) override { return host_.DirectoryExists(p); }
  std::error_code DeleteFile(const std::string& p) override { return host_.DeleteFile(p); }
  std::error_code DeletePicked(const std::string& p, const kw::NameIdentity& picked) override {
    return host_.DeletePicked(p, picked);
  }
  std::error_code OpenExisting(const std::string& p, kw::FileHandle& f) override { return host_.OpenExisting(p, f); }
  std::error_code OpenFiller(const std::string& p, kw::FillerOpen m, kw::FileHandle& f) override {
    return host_.OpenFiller(p, m, f);
  }
  std::error_code IdentifyName(const std::string& p, kw::NameIdentity& i) override {
    return host_.IdentifyName(p, i);
  }
  kw::FileId IdentifyFile(kw::FileHandle f, std::uint64_t& l) override { return host_.IdentifyFile(f, l); }
  std::int64_t FileSize(kw::FileHandle f) override { return host_.FileSize(f); }
  void WriteAt(kw::FileHandle f, std::int64_t o, const void* d, std::size_t s) override {
    host_.WriteAt(f, o, d, s);
    written += static_cast<std::int64_t>(s);
  }
  void Sync(kw::FileHandle f) override { host_.Sync(f); }
  void Close(kw::FileHandle f) override { host_.Close(f); }
  std::optional<std::vector<kw::Extent>> FileExtents(kw::FileHandle f) override { return host_.FileExtents(f); }
  std::optional<int> GetAttributes(const std::string& p) override { return host_.GetAttributes(p); }
  std::error_code SetAttributes(const std::string& p, int a) override { return host_.SetAttributes(p, a); }
  std::optional<std::int64_t> DiskFree(int d) override { return host_.DiskFree(d); }
  // The names phase begins by asking this, and the trim follows right after it.
  std::optional<kw::MetadataSpace> DescribeMetadata(int d) override {
    namesStart = std::chrono::steady_clock::now();
    if (fillOnly) return std::nullopt;
    space = host_.DescribeMetadata(d);
    return space;
  }
  std::optional<std::int64_t> LogBytesWritten(int d) override { return host_.LogBytesWritten(d); }
  std::error_code CommitDrive(int d) override { return host_.CommitDrive(d); }
  std::error_code SetFillerAttribute(kw::FileHandle f, int i, const void* data, std::size_t s) override {
    return host_.SetFillerAttribute(f, i, data, s);
  }
  std::error_code TrimFreeSpace(int d) override {
    namesEnd = std::chrono::steady_clock::now();
    return host_.TrimFreeSpace(d);
  }
  std::vector<kw::DirEntry> ListDirectory(const std::string& d) override { return host_.ListDirectory(d); }
  std::optional<std::string> GetCurrentDir() override { return host_.GetCurrentDir(); }
  void SetCurrentDir(const std::string& d) override { host_.SetCurrentDir(d); }

  std::int64_t written = 0;
  bool fillOnly = false;
  std::optional<kw::MetadataSpace> space;
  std::chrono::steady_clock::time_point namesStart, namesEnd;

 private:
  kw::FileSystem& host_;
};

}  // namespace

int main(int argc, char** argv) {
  const bool fillOnly = argc == 3 && std::strcmp(argv[2], "fill-only") == 0;
  if ((argc != 2 && !fillOnly) || !std::isalpha(static_cast<unsigned char>(argv[1][0])) || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: KESTRANE_DRIVES=C=/dir free_space_tool C [fill-only]\n");
    return 2;
  }
  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  kw::HostFileSystem host(std::move(*drives));

  // The drive box holds the letter in lower case.
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[1][0])));
  PromptUser user;
  CountingFiles files(host);
  files.fillOnly = fillOnly;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::FreeSpaceWipe wipe(files, user, clock, source);
  int lastFiller = 0;
  try {
    static_cast<void>(kw::RunGo(wipe, user, letter, {[](bool) {}, {}, {}}));
  } catch (const kw::IoError& e) {
    std::fprintf(stderr, "free_space_tool: %s\n", e.what());
    return 1;
  }
  for (int n = 1; files.FileExists(kw::FreeSpaceWipe::FillerPath(letter, n)); ++n) lastFiller = n;
  std::printf("target %lld written %lld\n", static_cast<long long>(wipe.WipeTarget),
              static_cast<long long>(files.written));
  if (files.space) {
    const double seconds = std::chrono::duration<double>(files.namesEnd - files.namesStart).count();
    std::printf("log %lld bytes (%s) names phase %.3f s\n", static_cast<long long>(files.space->logBytes),
                files.space->logSizeRead ? "read" : "assumed", seconds);
  }
  if (lastFiller != 0) {
    std::fprintf(stderr, "free_space_tool: filler files left on the drive\n");
    return 1;
  }
  return user.cleanups == 1 && user.others == 0 ? 0 : 1;
}
