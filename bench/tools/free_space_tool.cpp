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
#include <optional>
#include <string>

#include "common/hooked_files.h"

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

// What the tool measures of a run: the bytes the wipe writes, what the drive
// told of its metadata and when the names phase began and ended. Every call
// goes on to the host's files.
struct Measures {
  std::int64_t written = 0;
  std::optional<kw::MetadataSpace> space;
  std::chrono::steady_clock::time_point namesStart, namesEnd;
};

void Measure(kw::testing::HookedFiles& files, Measures& measures, bool fillOnly) {
  files.on.TryWriteAt = [&measures](kw::FileSystem& next, kw::FileHandle file, std::int64_t offset, const void* data,
                                 std::size_t size) {
    const std::error_code result = next.TryWriteAt(file, offset, data, size);
    if (!result) measures.written += static_cast<std::int64_t>(size);
    return result;
  };
  // The names phase begins by asking this, and the trim follows right after it.
  files.on.DescribeMetadata = [&measures, fillOnly](kw::FileSystem& next,
                                                    int drive) -> std::optional<kw::MetadataSpace> {
    measures.namesStart = std::chrono::steady_clock::now();
    if (fillOnly) return std::nullopt;
    measures.space = next.DescribeMetadata(drive);
    return measures.space;
  };
  files.on.TrimFreeSpace = [&measures](kw::FileSystem& next, int drive) {
    measures.namesEnd = std::chrono::steady_clock::now();
    return next.TrimFreeSpace(drive);
  };
}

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
  kw::testing::HookedFiles files(host);
  Measures measures;
  Measure(files, measures, fillOnly);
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
              static_cast<long long>(measures.written));
  if (measures.space) {
    const double seconds = std::chrono::duration<double>(measures.namesEnd - measures.namesStart).count();
    std::printf("log %lld bytes (%s) names phase %.3f s\n", static_cast<long long>(measures.space->logBytes),
                measures.space->logSizeRead ? "read" : "assumed", seconds);
  }
  if (lastFiller != 0) {
    std::fprintf(stderr, "free_space_tool: filler files left on the drive\n");
    return 1;
  }
  return user.cleanups == 1 && user.others == 0 ? 0 : 1;
}
