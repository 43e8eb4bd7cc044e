// The main window's Wipe and Delete with a desktop's traces of its files, on
// a temporary home: thumbnails made by Debian's thumbnailer and recent-files
// entries added through GTK's own RecentManager (tests/desktop/
// desktop_traces.py). After Wipe the wiped pictures' thumbnails are gone in
// every size and fail/, the others' byte for byte the same; after Delete
// GTK's reader lists the others with their applications and times and not
// the deleted ones, KDE's entry of a deleted picture is gone and another's
// kept; a list that is no XML stays untouched and is named in one box.

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/fixtures.h"
#include "desktop/screen.h"
#include "platform/file_uri.h"
#include "platform/host_desktop_traces.h"
#include "support/drive_fixture.h"
#include "support/pick_files.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/panel.h"

namespace kw {
namespace {

using testing::AddNamed;
using testing::Child;
using testing::DriveFixture;
using testing::Outcome;
using testing::ReadFile;
using testing::ScriptedDialogs;
using testing::TempDir;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// The helper's output; the test fails when it does.
std::string Helper(const Strings& arguments) {
  Strings argv = {"/usr/bin/python3", KW_TRACES_HELPER};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  Child helper(argv, "");
  const Outcome done = helper.Wait();
  EXPECT_EQ(done.status, 0) << argv[2] << ": " << done.err;
  return done.out;
}

Strings Lines(const std::string& text) {
  Strings lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

class DesktopTracesWindowTest : public DriveFixture {
 protected:
  ~DesktopTracesWindowTest() override { ScreenCursor::SetBusy(false); }

  std::unique_ptr<Tmain> Make() {
    auto form = std::make_unique<Tmain>(hostFiles, machineClock, byteSource, Start(messages), nullptr, &traces);
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    form->dirtree1->SetDirectory("C:\\");
    return form;
  }
  std::string Cache() const { return home / ".cache"; }
  std::string Data(const std::string& name) const { return home / (".local/share/" + name); }
  std::string Xbel() const { return Data("recently-used.xbel"); }
  Strings ThumbnailsOf(const std::string& picture) { return Lines(Helper({"thumbnail-paths", Cache(), picture})); }

  TempDir home;
  HostDesktopTraces traces{DesktopHomesOf(home.path().c_str(), nullptr, nullptr)};
  // A confirmation fails the test: none is asked.
  ScriptedDialogs messages;
};

const Strings kWiped = {"a b.png", "\xC3\xA9t\xC3\xA9.png", "100%.png"};

TEST_F(DesktopTracesWindowTest, WipeTakesTheThumbnailsAndDeleteTheRecentEntriesOfItsFilesAlone) {
  Strings pictures;
  for (const std::string& name : kWiped) pictures.push_back(C(name));
  pictures.push_back(C("keep.png"));
  Helper({"image", pictures[0], pictures[1], pictures[2], pictures[3]});
  Helper({"thumbnails", Cache(), pictures[0], pictures[1], pictures[2], pictures[3]});
  std::filesystem::create_directories(Data(""));
  Helper({"recent-add", Xbel(), "viewer", pictures[0], pictures[1], pictures[2], pictures[3]});
  Helper({"recent-add", Xbel(), "editor", pictures[3]});
  std::filesystem::create_directories(Data("RecentDocuments"));
  // As KDE writes the URL: shown, not encoded.
  WriteFile(Data("RecentDocuments/a b.png.desktop"),
            "[Desktop Entry]\nType=Link\nURL[$e]=file://" + pictures[0] + "\n");
  WriteFile(Data("RecentDocuments/keep.png.desktop"),
            "[Desktop Entry]\nType=Link\nURL=" + FileUri(pictures[3]) + "\n");

  std::map<std::string, std::string> keptThumbnails;
  for (const std::string& path : ThumbnailsOf(pictures[3])) keptThumbnails[path] = ReadFile(path);
  ASSERT_EQ(keptThumbnails.size(), 5u);
  const std::string listed = Helper({"recent-list", Xbel()});
  for (const std::string& picture : pictures)
    ASSERT_NE(listed.find(DesktopFileUri(picture)), std::string::npos) << picture << " not in " << listed;

  auto form = Make();
  AddNamed(*form, {kWiped[0], kWiped[1], kWiped[2]});
  form->wipebutton->click();
  for (std::size_t i = 0; i < 3; ++i) {
    for (const std::string& path : ThumbnailsOf(pictures[i]))
      EXPECT_FALSE(std::filesystem::exists(path)) << kWiped[i] << ": " << path;
  }
  for (const auto& [path, bytes] : keptThumbnails) EXPECT_EQ(ReadFile(path), bytes) << path;
  // Wipe leaves the names, and so their recent entries.
  EXPECT_EQ(Helper({"recent-list", Xbel()}), listed);

  form->deletebutton->click();
  EXPECT_TRUE(messages.messages.empty());
  const std::string after = Helper({"recent-list", Xbel()});
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(after.find(DesktopFileUri(pictures[i])), std::string::npos) << after;
  // The other entry as GTK read it before: its applications (both), their
  // counts and times, its own times.
  const std::string keep = "{\"uri\": \"" + DesktopFileUri(pictures[3]) + "\"";
  const std::size_t at = listed.find(keep);
  ASSERT_NE(at, std::string::npos);
  const std::string entry = listed.substr(at, listed.find('}', at) - at + 1);
  EXPECT_EQ(after, "[" + entry + "]\n");
  EXPECT_NE(entry.find("\"editor\""), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Data("RecentDocuments/a b.png.desktop")));
  EXPECT_TRUE(std::filesystem::exists(Data("RecentDocuments/keep.png.desktop")));
}

TEST_F(DesktopTracesWindowTest, AListThatIsNoXmlStaysAsItIsAndIsNamedInOneBox) {
  WriteFile(C("a.png"), "a");
  WriteFile(C("b.png"), "b");
  std::filesystem::create_directories(Data(""));
  const std::string broken = "<xbel><bookmark href=\"" + FileUri(C("a.png")) + "\"";
  WriteFile(Xbel(), broken);
  auto form = Make();
  AddNamed(*form, {"a.png", "b.png"});
  form->wipebutton->click();
  form->deletebutton->click();
  EXPECT_FALSE(std::filesystem::exists(C("a.png")));
  EXPECT_FALSE(std::filesystem::exists(C("b.png")));
  ASSERT_EQ(messages.messages.size(), 1u);
  EXPECT_NE(messages.messages[0].find(Xbel()), std::string::npos) << messages.messages[0];
  EXPECT_EQ(ReadFile(Xbel()), broken);
  EXPECT_EQ(form->status->Caption(), "delete operation finished");
}

}  // namespace
}  // namespace kw
