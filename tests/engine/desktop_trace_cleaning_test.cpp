// The Wipe and Delete walks with the desktop's traces of a temporary home:
// each wiped file's thumbnails overwritten by the same passes (each synced)
// and deleted, one after another and several files under way; the others
// byte for byte the same; Delete's names gone from the recent-files list, a
// list that cannot be read named once while Delete goes on.

#include "engine/desktop_trace_cleaning.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "common/fixed_clock.h"
#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "common/recording_ui.h"
#include "engine/delete_command.h"
#include "engine/pick_list.h"
#include "engine/wipe_command.h"
#include "platform/file_uri.h"
#include "platform/host_desktop_traces.h"
#include "platform/host_file_system.h"
#include "process/threads.h"
#include "platform/thumbnail_name.h"

namespace kw {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// Subfolders under .cache/thumbnails that Thumbnails() fills, one thumbnail each, including a
// nested folder two levels deep.
const Strings kFolders = {"normal", "large", "x-large", "xx-large", "fail/gnome-thumbnail-factory"};

// Finds the path a descriptor was opened under by reading its /proc/self/fd link, so syncs can be
// counted per thumbnail path; an empty string when readlink fails.
std::string PathOf(FileHandle file) {
  char link[PATH_MAX];
  const std::string fd = "/proc/self/fd/" + std::to_string(file);
  const ssize_t size = ::readlink(fd.c_str(), link, sizeof link);
  // readlink writes no terminating zero, so the string is built from the returned length.
  return size > 0 ? std::string(link, static_cast<std::size_t>(size)) : std::string();
}

class TraceCleaningTest : public ::testing::Test {
 protected:
  TraceCleaningTest() {
    // Each thumbnail's syncs, by the path it was opened under.
    writer.on.TrySync = [this](FileSystem& next, FileHandle file) {
      // With several files under way, syncs come from other threads, so the map is guarded.
      const std::lock_guard<std::mutex> lock(mutex);
      ++syncs[PathOf(file)];
      return next.TrySync(file);
    };
  }
  // Host path of the program path C:\name, since the DriveMap maps drive C to this directory.
  std::string C(const std::string& name) const { return drive / name; }
  // The thumbnails of the file in every folder, each with contents of its own.
  Strings Thumbnails(const std::string& hostPath) {
    Strings paths;
    for (const std::string& folder : kFolders) {
      // Every folder gets the same name for one file, computed from its host path.
      const std::string path = home / (".cache/thumbnails/" + folder + "/" + ThumbnailName(hostPath));
      std::filesystem::create_directories(std::filesystem::path(path).parent_path());
      // Each thumbnail has contents of its own, so the byte-for-byte check on the kept file's
      // thumbnails cannot match another file's by chance.
      WriteFile(path, "PNG of " + hostPath + " at " + folder);
      paths.push_back(path);
    }
    return paths;
  }
  PickList Picked(const Strings& names) {
    PickList picks;
    for (const auto& name : names) picks.Append(PickFile(files, "C:\\" + name));
    return picks;
  }

  TempDir drive;
  TempDir home;
  HostFileSystem files{DriveMap({{'C', drive.path()}})};
  testing::HookedFiles writer;
  std::mutex mutex;
  std::map<std::string, int> syncs;
  // The traces write through the hooked writer, so their thumbnail syncs reach the counter set up
  // in the constructor.
  HostDesktopTraces traces{DesktopHomesOf(home.path().c_str(), nullptr, nullptr), &writer};
  ByteSource source;
  testing::FixedClock clock;
  testing::RecordingUi ui;
  StopFlag stop;
};

TEST_F(TraceCleaningTest, WipeOverwritesEachWipedFilesThumbnailsWithItsPassesAndDeletesThem) {
  // A name with a space, a percent sign and non-ASCII bytes, beside two plain names; kept.png is
  // never picked.
  const Strings names = {"a b%\xC3\xA9.png", "two.png", "kept.png"};
  for (bool severalAtOnce : {false, true}) {
    SCOPED_TRACE(severalAtOnce ? "several under way" : "one at a time");
    std::map<std::string, Strings> thumbnails;
    // Files and thumbnails are written again each round because the first round's wipe deleted the
    // picked ones.
    for (const std::string& name : names) {
      WriteFile(C(name), "picture " + name);
      thumbnails[name] = Thumbnails(C(name));
    }
    const Strings otherThumbnails = thumbnails["kept.png"];
    std::map<std::string, std::string> before;
    for (const std::string& path : otherThumbnails) before[path] = ReadFile(path);
    // Cleared each round so the counts below belong to this round's wipe only.
    syncs.clear();
    SystemThreads threads;
    const CommandPorts ports{files, source, clock, ui, stop, severalAtOnce ? &threads : nullptr, &traces};
    static_cast<void>(WipePickedFiles(Picked({names[0], names[1]}), {2, false}, ports));
    for (const std::string& name : {names[0], names[1]}) {
      for (const std::string& path : thumbnails[name]) {
        EXPECT_FALSE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(syncs[path], 9) << path;  // multiplier 2, as the file
      }
    }
    for (const std::string& path : otherThumbnails) {
      EXPECT_EQ(ReadFile(path), before[path]);
      // count rather than operator[], which would insert a zero entry for the path.
      EXPECT_EQ(syncs.count(path), 0u);
    }
    EXPECT_TRUE(ui.messages.empty());
  }
}

TEST_F(TraceCleaningTest, AWipeWithoutPassesOrWithoutTracesLeavesTheThumbnails) {
  WriteFile(C("a.png"), "picture");
  const Strings thumbnails = Thumbnails(C("a.png"));
  static_cast<void>(
      WipePickedFiles(Picked({"a.png"}), {11, false}, {files, source, clock, ui, stop, nullptr, &traces}));
  // These ports leave out the threads and the traces, so no trace cleaning can run.
  static_cast<void>(WipePickedFiles(Picked({"a.png"}), {2, false}, {files, source, clock, ui, stop}));
  for (const std::string& path : thumbnails) EXPECT_TRUE(std::filesystem::exists(path)) << path;
}

TEST_F(TraceCleaningTest, DeleteForgetsTheNamesItRemovedAndNamesAListItCannotRead) {
  // The recent-files entries and recently-used.xbel live under the home's .local/share.
  const std::string data = home / ".local/share";
  std::filesystem::create_directories(data + "/RecentDocuments");
  WriteFile(C("gone.png"), "x");
  WriteFile(C("kept.png"), "y");
  WriteFile(data + "/RecentDocuments/gone.png.desktop",
            "[Desktop Entry]\nType=Link\nURL=" + FileUri(C("gone.png")) + "\n");
  WriteFile(data + "/RecentDocuments/kept.png.desktop",
            "[Desktop Entry]\nType=Link\nURL=" + FileUri(C("kept.png")) + "\n");
  // A pick whose file has gone meanwhile keeps its entry: its name was not removed by Delete.
  WriteFile(data + "/RecentDocuments/missing.png.desktop",
            "[Desktop Entry]\nType=Link\nURL=" + FileUri(C("missing.png")) + "\n");
  // Written only so PickFile can pick it; it is unlinked after picking, so Delete finds it gone.
  WriteFile(C("missing.png"), "z");
  PickList picks = Picked({"gone.png", "missing.png"});
  ASSERT_EQ(::unlink(C("missing.png").c_str()), 0);
  // Delete cannot read this list, so it must leave it byte for byte and name it in a message while
  // still going on with the picks.
  WriteFile(data + "/recently-used.xbel", "<xbel><bookmark href=\"" + FileUri(C("gone.png")));  // cut short
  const std::vector<DeleteOutcome> outcomes =
      DeletePickedFiles(picks, {files, source, clock, ui, stop, nullptr, &traces});
  ASSERT_EQ(outcomes.size(), 2u);
  // The second outcome is missing.png's, already gone before Delete ran, and it still counts as
  // deleted.
  EXPECT_TRUE(outcomes[1].deleted);
  EXPECT_FALSE(std::filesystem::exists(data + "/RecentDocuments/gone.png.desktop"));
  EXPECT_TRUE(std::filesystem::exists(data + "/RecentDocuments/kept.png.desktop"));
  EXPECT_TRUE(std::filesystem::exists(data + "/RecentDocuments/missing.png.desktop"));
  EXPECT_EQ(ReadFile(data + "/recently-used.xbel"), "<xbel><bookmark href=\"" + FileUri(C("gone.png")));
  ASSERT_EQ(ui.messages.size(), 2u);  // the missing file's, then the list's
  // The exact text is the one UnreadableListsMessage builds from the unreadable list's path.
  EXPECT_EQ(ui.messages[1], UnreadableListsMessage({data + "/recently-used.xbel"}));
}

}  // namespace
}  // namespace kw
