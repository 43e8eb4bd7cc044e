// The desktop's traces on temporary homes: the URIs the thumbnails are named
// by, the finder of a file's thumbnails (one look-up a folder, nothing
// through a link, another file's left alone), GTK's list rewritten without
// the names removed (the others as they were, its mode kept, a list that is
// no XML left untouched and named) and KDE's entries.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "platform/file_uri.h"
#include "platform/host_desktop_traces.h"
#include "platform/recent_files_lists.h"
#include "platform/thumbnail_name.h"

namespace kw {
namespace {

using testing::ReadFile;
using testing::Stat;
using testing::TempDir;
using testing::WriteFile;

struct UriCase {
  const char* path;
  const char* uri;
};

// As the desktop's file library writes them (GLib's g_filename_to_uri).
TEST(DesktopFileUriTest, LeavesThePathsPlainBytesAndEncodesEveryOtherInUpperCaseHex) {
  const UriCase cases[] = {
      {"/home/u/a b.png", "file:///home/u/a%20b.png"},
      {"/100%.jpg", "file:///100%25.jpg"},
      {"/\xC3\xA9t\xC3\xA9.png", "file:///%C3%A9t%C3%A9.png"},
      {"/x!$&'()*+,:=@~-._", "file:///x!$&'()*+,:=@~-._"},
      {"/q?#[]\";<>\\^`{|}", "file:///q%3F%23%5B%5D%22%3B%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/\x01\x7F\xFF", "file:///%01%7F%FF"},
  };
  for (const UriCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(DesktopFileUri(c.path), c.uri);
    EXPECT_EQ(HostPathOfUri(c.uri), c.path);
  }
  // The bus's form encodes the sub-delimiters too; both name the same file.
  EXPECT_EQ(FileUri("/a+b"), "file:///a%2Bb");
  EXPECT_EQ(HostPathOfUri(FileUri("/a+b")), "/a+b");
}

TEST(ThumbnailNameTest, IsTheMd5OfTheUriInLowerCaseHex) {
  // RFC 1321's test vectors.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(ThumbnailName("/a b"), Md5Hex("file:///a%20b") + ".png");
}

TEST(DesktopHomesTest, TakeTheVariablesWhenAbsoluteElseTheDefaultsUnderHome) {
  const DesktopHomes set = DesktopHomesOf("/home/u/", "/c", "/d");
  EXPECT_EQ(set.home, "/home/u");
  EXPECT_EQ(set.cacheHome, "/c");
  EXPECT_EQ(set.dataHome, "/d");
  const DesktopHomes unset = DesktopHomesOf("/home/u", nullptr, "relative");
  EXPECT_EQ(unset.cacheHome, "/home/u/.cache");
  EXPECT_EQ(unset.dataHome, "/home/u/.local/share");
  const DesktopHomes none = DesktopHomesOf(nullptr, nullptr, nullptr);
  EXPECT_TRUE(none.cacheHome.empty());
  EXPECT_TRUE(none.dataHome.empty());
}

class DesktopTracesTest : public ::testing::Test {
 protected:
  // Both helpers build paths under the temporary home, where the desktop's cache and data folders
  // lie when no variable names them.
  std::string Cache(const std::string& rest) const { return home_ / (".cache/thumbnails/" + rest); }
  std::string Data(const std::string& rest) const { return home_ / (".local/share/" + rest); }
  // A thumbnail of hostPath in folder, with contents of its own.
  std::string Thumbnail(const std::string& folder, const std::string& hostPath) {
    const std::string path = Cache(folder + "/" + ThumbnailName(hostPath));
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, "PNG of " + hostPath + " in " + folder);
    return path;
  }
  // Only the home is given, so the cache and data folders fall back to the defaults under it, as
  // the homes test above shows.
  HostDesktopTraces Traces() const {
    return HostDesktopTraces(DesktopHomesOf(home_.path().c_str(), nullptr, nullptr));
  }

  TempDir home_;
};

// The four size folders and two folders of failed thumbnails.
const std::vector<std::string> kFolders = {
    "normal", "large", "x-large", "xx-large", "fail/gnome-thumbnail-factory", "fail/other-thumbnailer"};

// Every folder holds a thumbnail of the file and one of another file; only the first six may be
// found, and the others must outlive the removal.
TEST_F(DesktopTracesTest, FindsTheFilesThumbnailsInEverySizeAndFailFolderAndNoOtherFiles) {
  const std::string file = "/srv/Photos/a b%\xC3\xA9.png";
  std::set<std::string> expected;
  for (const std::string& folder : kFolders) {
    expected.insert(Thumbnail(folder, file));
    Thumbnail(folder, "/srv/Photos/other.png");
  }
  HostDesktopTraces traces = Traces();
  // The folders are looked at once before any search; a search sees them only as they were at that
  // look.
  traces.LookAtThumbnailFolders();
  const std::vector<OpenedThumbnail> found = traces.OpenThumbnails(file);
  std::set<std::string> paths;
  for (const OpenedThumbnail& thumbnail : found) {
    paths.insert(thumbnail.path);
    // The size each thumbnail reports must equal the length of the file read back from its path.
    EXPECT_EQ(thumbnail.size, static_cast<std::int64_t>(ReadFile(thumbnail.path).size()));
    // RemoveThumbnail gives false here, where the name still holds the file that was opened, and
    // every such file is gone afterwards; it gives true in the next test, where the name holds a
    // file made later, which stays.
    EXPECT_FALSE(traces.RemoveThumbnail(thumbnail));
    EXPECT_FALSE(traces.ThumbnailFiles().TryClose(thumbnail.file));
  }
  EXPECT_EQ(paths, expected);
  // Every thumbnail of the file is gone, while the other file's thumbnail stays in each folder.
  for (const std::string& path : expected) EXPECT_FALSE(std::filesystem::exists(path)) << path;
  for (const std::string& folder : kFolders)
    EXPECT_TRUE(std::filesystem::exists(Cache(folder + "/" + ThumbnailName("/srv/Photos/other.png"))));
}

// The name in "normal" is a link to a file outside the cache; it must not be followed, so only the
// real thumbnail in "large" is found and the link's target keeps its text.
TEST_F(DesktopTracesTest, LeavesALinkAtTheNameAndAFileMadeAgainMeanwhile) {
  const std::string file = "/srv/a.png";
  const std::string target = home_ / "precious";
  WriteFile(target, "not a thumbnail");
  std::filesystem::create_directories(Cache("normal"));
  std::filesystem::create_symlink(target, Cache("normal/" + ThumbnailName(file)));
  const std::string large = Thumbnail("large", file);
  HostDesktopTraces traces = Traces();
  traces.LookAtThumbnailFolders();
  const std::vector<OpenedThumbnail> found = traces.OpenThumbnails(file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, large);
  // Made again by a thumbnailer between the open and the removal.
  ASSERT_EQ(::unlink(large.c_str()), 0);
  WriteFile(large, "new thumbnail");
  EXPECT_TRUE(traces.RemoveThumbnail(found[0]));
  EXPECT_FALSE(traces.ThumbnailFiles().TryClose(found[0].file));
  // The newer file at the name and the link's target both keep their contents.
  EXPECT_EQ(ReadFile(large), "new thumbnail");
  EXPECT_EQ(ReadFile(target), "not a thumbnail");
}

// There is no cache at the first look, so nothing is found, not even after a thumbnail appears,
// until the folders are looked at again.
TEST_F(DesktopTracesTest, WithoutACacheOrBeforeLookingAtItFindsNothing) {
  HostDesktopTraces traces = Traces();
  traces.LookAtThumbnailFolders();
  EXPECT_TRUE(traces.OpenThumbnails("/srv/a.png").empty());
  Thumbnail("normal", "/srv/a.png");
  EXPECT_TRUE(traces.OpenThumbnails("/srv/a.png").empty());  // the folders as they were looked at
  traces.LookAtThumbnailFolders();
  EXPECT_EQ(traces.OpenThumbnails("/srv/a.png").size(), 1u);
}

// "large" and the fail folder exist but are empty at the look, so a thumbnail put into "large"
// afterwards is not found; "normal" has 200 other entries before the one looked for, and it is
// still found.
TEST_F(DesktopTracesTest, AFolderEmptyWhenLookedAtIsNotLookedInAndOneWithEntriesIs) {
  const std::string file = "/srv/a.png";
  std::filesystem::create_directories(Cache("large"));
  std::filesystem::create_directories(Cache("fail/empty-thumbnailer"));
  // Many entries of other files before the one looked for.
  for (int i = 0; i < 200; ++i) Thumbnail("normal", "/srv/other" + std::to_string(i) + ".png");
  const std::string normal = Thumbnail("normal", file);
  HostDesktopTraces traces = Traces();
  traces.LookAtThumbnailFolders();
  // Made after the look, so the search must not see it.
  Thumbnail("large", file);  // made after the look
  const std::vector<OpenedThumbnail> found = traces.OpenThumbnails(file);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, normal);
  EXPECT_FALSE(traces.ThumbnailFiles().TryClose(found[0].file));
}

// One bookmark with times, a MIME type, a group and an application whose exec value uses the
// &apos; entity, so the test can check that all of these survive a rewrite.
std::string Bookmark(const std::string& uri, const std::string& app) {
  return "  <bookmark href=\"" + uri +
         "\" added=\"2026-12-01T10:00:00.000001Z\" modified=\"2026-12-02T10:00:00.000002Z\" "
         "visited=\"2026-12-03T10:00:00.000003Z\">\n"
         "    <info>\n      <metadata owner=\"http://freedesktop.org\">\n"
         "        <mime:mime-type type=\"image/png\"/>\n"
         "        <bookmark:groups>\n          <bookmark:group>Graphics</bookmark:group>\n"
         "        </bookmark:groups>\n"
         "        <bookmark:applications>\n          <bookmark:application name=\"" +
         app + "\" exec=\"&apos;" + app +
         " %u&apos;\" modified=\"2026-12-02T10:00:00.000002Z\" count=\"3\"/>\n"
         "        </bookmark:applications>\n      </metadata>\n    </info>\n  </bookmark>\n";
}

// Wraps the bookmarks in the XML declaration and an xbel element that declares both namespaces the
// bookmarks use.
std::string Xbel(const std::vector<std::string>& bookmarks) {
  std::string text =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<xbel version=\"1.0\"\n"
      "      xmlns:bookmark=\"http://www.freedesktop.org/standards/desktop-bookmarks\"\n"
      "      xmlns:mime=\"http://www.freedesktop.org/standards/shared-mime-info\"\n>\n";
  for (const std::string& bookmark : bookmarks) text += bookmark;
  return text + "</xbel>";
}

TEST_F(DesktopTracesTest, GtksListLosesTheRemovedNamesBookmarksAndKeepsTheOthersAndItsMode) {
  const std::string list = Data("recently-used.xbel");
  std::filesystem::create_directories(Data(""));
  // The space and the percent sign make its URI contain "a%20b%25", which must be absent
  // afterwards.
  const std::string gone = "/srv/a b%.png";
  WriteFile(list, Xbel({Bookmark("file:///srv/keep.png", "viewer"), Bookmark(DesktopFileUri(gone), "viewer"),
                        Bookmark("file:///srv/other%20one.png", "editor")}));
  // A mode other than what a new file would get, so keeping it shows the rewrite carries it over.
  ASSERT_EQ(::chmod(list.c_str(), 0640), 0);
  HostDesktopTraces traces = Traces();
  // "/srv/never-listed" is in no bookmark, so only one entry is counted as removed.
  const RecentCleaning cleaning = traces.ForgetRecent({gone, "/srv/never-listed"});
  EXPECT_EQ(cleaning.entriesRemoved, 1u);
  EXPECT_TRUE(cleaning.unreadable.empty());
  const std::string after = ReadFile(list);
  EXPECT_EQ(after.find("a%20b%25"), std::string::npos);
  // Every other bookmark as it was, its groups, applications and times.
  for (const char* kept : {"file:///srv/keep.png", "file:///srv/other%20one.png", "2026-12-01T10:00:00.000001Z",
                           "<bookmark:group>Graphics</bookmark:group>", "name=\"editor\"", "count=\"3\""})
    EXPECT_NE(after.find(kept), std::string::npos) << kept;
  EXPECT_EQ(Stat(list).st_mode & 07777, 0640u);
  // Nothing beside it left over.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Data(""))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(DesktopTracesTest, RootRewritingAnotherUsersListLeavesItThatUsers) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root";
  const std::string list = Data("recently-used.xbel");
  std::filesystem::create_directories(Data(""));
  WriteFile(list, Xbel({Bookmark("file:///srv/a.png", "viewer"), Bookmark("file:///srv/b.png", "viewer")}));
  ASSERT_EQ(::chmod(list.c_str(), 0600), 0);
  // Owned by uid and gid 65534, not by root, so the rewrite done by root must give the new list
  // that owner and group and the old mode.
  ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Traces().ForgetRecent({"/srv/a.png"}).entriesRemoved, 1u);
  EXPECT_EQ(Stat(list).st_uid, 65534u);
  EXPECT_EQ(Stat(list).st_gid, 65534u);
  EXPECT_EQ(Stat(list).st_mode & 07777, 0600u);
  EXPECT_NE(ReadFile(list).find("file:///srv/b.png"), std::string::npos);
}

// A desktop user may not write the list's folder: the new list cannot be
// made beside it, so the old one stays whole and is named. Run as an
// ordinary account (root writes any folder): this process's own when it is
// not root, else nobody's in a child.
TEST_F(DesktopTracesTest, AListWhoseFolderTheUserCannotWriteStaysAsItIsAndIsNamed) {
  const std::string list = Data("recently-used.xbel");
  std::filesystem::create_directories(Data(""));
  const std::string text = Xbel({Bookmark("file:///srv/a.png", "viewer"), Bookmark("file:///srv/b.png", "viewer")});
  WriteFile(list, text);
  // The home must be open to others so that the child, once it runs as 65534, can reach the list's
  // folder.
  ASSERT_EQ(::chmod(home_.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(list.c_str(), 0644), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    // As root the list goes to 65534, so the child owns the list but still cannot write its
    // folder.
    ASSERT_EQ(::chown(list.c_str(), 65534, 65534), 0);
  }
  // With the folder read-only, no new list can be made beside the old one.
  ASSERT_EQ(::chmod(Data("").c_str(), 0555), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Supplementary groups and the group id are dropped before the user id, because once the uid
    // is no longer root, setgid and setgroups would be refused; exit code 2 reports that failure.
    if (root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    const RecentCleaning cleaning = Traces().ForgetRecent({"/srv/a.png"});
    ::_exit(cleaning.entriesRemoved == 0 && cleaning.unreadable == std::vector<std::string>{list} ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The folder's write permission comes back before any assertion that could end the test, so the
  // temporary home can still be removed.
  ASSERT_EQ(::chmod(Data("").c_str(), 0755), 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: the list was not named as left; 2: cannot become nobody";
  // The list is unchanged byte for byte, and nothing else was left in the folder.
  EXPECT_EQ(ReadFile(list), text);
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(Data(""))) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST_F(DesktopTracesTest, AListThatIsNoXbelStaysAsItIsAndIsNamed) {
  std::filesystem::create_directories(Data(""));
  const std::string list = Data("recently-used.xbel");
  // The first text is not XML, and the second is XML with another root element; each still holds
  // the file's URI as text, so an edit by plain text search would show.
  for (const std::string& text : {std::string("not xml <at all"), std::string("<?xml version=\"1.0\"?><other/>")}) {
    SCOPED_TRACE(text);
    WriteFile(list, text + "file:///srv/a.png");
    const RecentCleaning cleaning = Traces().ForgetRecent({"/srv/a.png"});
    EXPECT_EQ(cleaning.unreadable, std::vector<std::string>{list});
    EXPECT_EQ(ReadFile(list), text + "file:///srv/a.png");
  }
  // No list at all is nothing to name.
  ASSERT_EQ(::unlink(list.c_str()), 0);
  // With no list at all, unreadable stays empty.
  EXPECT_TRUE(Traces().ForgetRecent({"/srv/a.png"}).unreadable.empty());
}

// The entries cover a URL[$e] key written with $HOME, a percent-encoded file URL ("100%25%20c.png"
// stands for "100% c.png"), an entry that is not asked for, and a URL outside the [Desktop Entry]
// group.
TEST_F(DesktopTracesTest, KdesEntryOfTheRemovedNameGoesAndTheOthersStay) {
  const std::string folder = Data("RecentDocuments");
  std::filesystem::create_directories(folder);
  const std::string home = home_.path();
  WriteFile(
      folder + "/a b.png.desktop",
      "[Desktop Entry]\nName=a b.png\nType=Link\nURL[$e]=$HOME/Photos/a b.png\nX-KDE-LastOpenedWith=gwenview\n");
  WriteFile(folder + "/c.png.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + home + "/Photos/100%25%20c.png\n");
  WriteFile(folder + "/keep.png.desktop", "[Desktop Entry]\nType=Link\nURL[$e]=$HOME/Photos/keep.png\n");
  WriteFile(folder + "/other group.desktop", "[Other]\nURL=" + home + "/Photos/c.png\n");
  const RecentCleaning cleaning =
      Traces().ForgetRecent({home + "/Photos/a b.png", home + "/Photos/100% c.png", home + "/Photos/c.png"});
  // Only the first two entries are counted: the matching URL in the [Other] group does not count,
  // so that file stays.
  EXPECT_EQ(cleaning.entriesRemoved, 2u);
  EXPECT_FALSE(std::filesystem::exists(folder + "/a b.png.desktop"));
  EXPECT_FALSE(std::filesystem::exists(folder + "/c.png.desktop"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/keep.png.desktop"));
  EXPECT_TRUE(std::filesystem::exists(folder + "/other group.desktop"));
}

}  // namespace
}  // namespace kw
