// Files handed to the main window from outside it: the URIs other programs
// send (another start over the session bus, a drop from a file manager),
// --add's arguments, and the one function that appends them as Add does.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QAction>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/fixtures.h"
#include "common/hooked_files.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "startup/command_line.h"
#include "terminal/application.h"
#include "desktop/application_bus.h"
#include "desktop/command_loop.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "support/drive_fixture.h"
#include "support/scripted_dialogs.h"
#include "ui/addlist.h"
#include "ui/handed_files.h"
#include "ui/window_program.h"

namespace kw {
namespace {

using testing::DriveFixture;
using testing::HookedFiles;
using testing::ReadFile;
using testing::WriteFile;
using Strings = std::vector<std::string>;

// ---------------------------------------------------------------- URIs

struct UriCase {
  const char* uri;
  std::string host;  // empty: no file of this machine
};

void PrintTo(const UriCase& c, std::ostream* os) { *os << c.uri; }

class HostPathOfUriTest : public ::testing::TestWithParam<UriCase> {};

TEST_P(HostPathOfUriTest, DecodesLocalFileUrisByteForByte) { EXPECT_EQ(HostPathOfUri(GetParam().uri), GetParam().host); }

INSTANTIATE_TEST_SUITE_P(
    Cases, HostPathOfUriTest,
    ::testing::Values(UriCase{"file:///srv/c/a.txt", "/srv/c/a.txt"},
                      UriCase{"file://localhost/srv/c/my%20file.txt", "/srv/c/my file.txt"},
                      UriCase{"FILE://LocalHost/x", "/x"}, UriCase{"file:/x/y", "/x/y"},
                      UriCase{"file:///caf%C3%A9.txt", "/caf\xc3\xa9.txt"},
                      // Not UTF-8: the byte itself.
                      UriCase{"file:///%FF.bin", "/\xff.bin"}, UriCase{"file:///a%23b%3Fc", "/a#b?c"},
                      UriCase{"file:///a?query#fragment", "/a"}, UriCase{"file:///50%", "/50%"},
                      UriCase{"file:///a%2", "/a%2"}, UriCase{"file:///a%00b", ""},
                      UriCase{"file://otherhost/srv/c/a.txt", ""}, UriCase{"file://localhost.example/a", ""},
                      UriCase{"sftp://host/srv/c/a.txt", ""}, UriCase{"smb://server/share/a.txt", ""},
                      UriCase{"https://example.com/a.txt", ""}, UriCase{"/srv/c/a.txt", ""},
                      UriCase{"file:relative", ""}, UriCase{"file://", ""}));

TEST(UrisOfUriListTest, OneALineCommentsAndBlankLinesLeftOut) {
  EXPECT_EQ(UrisOfUriList("file:///a\r\n# a comment\r\n\r\nfile:///b%20c\r\n"), (Strings{"file:///a", "file:///b%20c"}));
  EXPECT_EQ(UrisOfUriList("file:///a\nfile:///b"), (Strings{"file:///a", "file:///b"}));
  EXPECT_EQ(UrisOfUriList(""), Strings{});
}

// What a later start sends: the bytes of the host path, all but the
// unreserved ones encoded, and back again.
TEST(FileUriTest, EncodesWhatTheWindowDecodes) {
  for (const std::string path : {"/a/b.txt", "/a/my file.txt", "/caf\xc3\xa9", "/\xff#?%", "/a/50% off"}) {
    SCOPED_TRACE(path);
    const std::string uri = FileUri(path);
    EXPECT_EQ(uri.rfind("file:///", 0), 0u);
    EXPECT_EQ(uri.find(' '), std::string::npos);
    EXPECT_EQ(HostPathOfUri(uri), path);
  }
  EXPECT_EQ(FileUri("/a b"), "file:///a%20b");
}

// ---------------------------------------------------------------- the window

// Another program's side of the session bus, for the window: the test hands
// in what it would.
class TestHandIn final : public HandIn {
 public:
  void Serve(OpenHandler open, ActivateHandler activate) override {
    open_ = std::move(open);
    activate_ = std::move(activate);
  }
  void Open(const Strings& uris) { open_(uris); }
  void Activate() { activate_(); }

 private:
  OpenHandler open_;
  ActivateHandler activate_;
};

class HandedInTest : public DriveFixture {
 protected:
  HandedInTest() {
    WriteFile(C("plain.txt"), "plain");
    WriteFile(C("my file.txt"), "blank");
    WriteFile(C("caf\xc3\xa9.txt"), "accent");
    WriteFile(C("50% off.txt"), "percent");
    WriteFile(C("a:b.txt"), "colon");
    std::filesystem::create_directories(C("sub"));
    WriteFile(C("sub/deep.txt"), "deep");
    ::mkfifo(C("pipe").c_str(), 0644);
    ::symlink("plain.txt", C("link.txt").c_str());
  }
  ~HandedInTest() override {
    ScreenCursor::SetBusy(false);
    Application::SetMainForm(nullptr);
  }

  std::unique_ptr<Tmain> Make() {
    auto form = std::make_unique<Tmain>(files, machineClock, byteSource, Start(dialogs));
    Application::SetMainForm(form.get());
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    return form;
  }

  // Lets the window run what it put off (its message box).
  static void Settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  }

  HookedFiles files{DrivesOfC()};
  testing::ScriptedDialogs dialogs;
};

struct HandCase {
  const char* name;
  Strings uris;      // @C: drive C's host root
  Strings picked;    // the pick list's items afterwards
  Strings paths;     // PathList afterwards
  Strings notFound;  // the names in the one message, @C substituted
};

void PrintTo(const HandCase& c, std::ostream* os) { *os << c.name; }

std::string WithRoot(std::string text, const std::string& root) {
  for (std::size_t at; (at = text.find("@C")) != std::string::npos;) text.replace(at, 2, root);
  return text;
}

class HandedUrisTest : public HandedInTest, public ::testing::WithParamInterface<HandCase> {};

TEST_P(HandedUrisTest, FilesAreAppendedAsAddAppendsTheOthersNamedOnce) {
  const HandCase& c = GetParam();
  auto form = Make();
  TestHandIn bus;
  form->ServeHandIns(bus);
  Strings uris;
  for (const std::string& uri : c.uris) uris.push_back(WithRoot(uri, FileUri(c_.path()).substr(7)));

  bus.Open(uris);
  Settle();

  EXPECT_EQ(form->pickedbox->Items(), c.picked);
  EXPECT_EQ(form->PathList().Paths(), c.paths);
  ASSERT_EQ(static_cast<std::size_t>(form->pickedbox->Count()), form->PathList().size());
  for (std::size_t i = 0; i < form->PathList().size(); ++i) {
    NameIdentity identity;
    ASSERT_FALSE(files.IdentifyName(form->PathList()[i].path, identity)) << form->PathList()[i].path;
    EXPECT_TRUE(form->PathList()[i].identity == std::optional(identity)) << "the identity is recorded, as Add records it";
  }
  EXPECT_EQ(form->wipebutton->isEnabled(), !c.paths.empty());
  EXPECT_EQ(form->Clear1->isEnabled(), !c.paths.empty());
  if (!c.paths.empty()) {
    EXPECT_EQ(form->status->Caption(), "file(s) added");
  }
  if (c.notFound.empty()) {
    EXPECT_TRUE(dialogs.messages.empty()) << ::testing::PrintToString(dialogs.messages);
  } else {
    Strings names;
    for (const std::string& name : c.notFound) names.push_back(WithRoot(name, c_.path()));
    EXPECT_EQ(dialogs.messages, Strings{NotFoundMessage(names)});
  }
  EXPECT_FALSE(ScreenCursor::Busy());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HandedUrisTest,
    ::testing::Values(
        HandCase{"InTheOrderGiven",
                 {"file://@C/plain.txt", "file://@C/my%20file.txt", "file://@C/caf%C3%A9.txt"},
                 {"plain.txt", "my file.txt", "caf\xc3\xa9.txt"},
                 {"C:\\plain.txt", "C:\\my file.txt", "C:\\caf\xc3\xa9.txt"},
                 {}},
        HandCase{"PercentSignAndColonInNames",
                 {"file://@C/50%25%20off.txt", "file://@C/a%3Ab.txt", "file://localhost@C/sub/deep.txt"},
                 {"50% off.txt", "a:b.txt", "deep.txt"},
                 {"C:\\50% off.txt", "C:\\a:b.txt", "C:\\sub\\deep.txt"},
                 {}},
        HandCase{"TheSameFileTwiceIsTwoItems",
                 {"file://@C/plain.txt", "file://@C/plain.txt", "file://@C/link.txt"},
                 {"plain.txt", "plain.txt", "link.txt"},
                 {"C:\\plain.txt", "C:\\plain.txt", "C:\\link.txt"},
                 {}},
        HandCase{
            "NoFilesNamedInOneMessage",
            {"sftp://host/srv/x.txt", "file://@C/missing.txt", "file://@C/plain.txt", "file://@C/pipe",
             "file:///etc/hostname", "file://otherhost/plain.txt"},
            {"plain.txt"},
            {"C:\\plain.txt"},
            {"sftp://host/srv/x.txt", "@C/missing.txt", "@C/pipe", "/etc/hostname", "file://otherhost/plain.txt"}},
        HandCase{"ADirectoryIsAFolder",
                 {"file://@C/sub", "file://@C/plain.txt"},
                 {"sub\\", "plain.txt"},
                 {"C:\\sub", "C:\\plain.txt"},
                 {}},
        HandCase{"NothingButARemoteFile", {"https://example.com/a.txt"}, {}, {}, {"https://example.com/a.txt"}}),
    [](const ::testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// Add, --add, the bus and drops share the one append: the file list's Add
// and a hand-over of the same file leave the same entry behind.
TEST_F(HandedInTest, AddAndAHandOverAppendTheSameEntry) {
  auto form = Make();
  TestHandIn bus;
  form->ServeHandIns(bus);
  form->filelist->Update();
  for (int i = 0; i < form->filelist->Count(); ++i)
    form->filelist->SetSelected(i, form->filelist->Item(i) == "my file.txt");
  form->BitBtn1->click();
  bus.Open({FileUri(C("my file.txt"))});
  Settle();
  ASSERT_EQ(form->pickedbox->Count(), 2);
  EXPECT_EQ(form->pickedbox->Item(0), form->pickedbox->Item(1));
  EXPECT_EQ(form->PathList().at(0).path, form->PathList().at(1).path);
  EXPECT_TRUE(form->PathList().at(0).identity == form->PathList().at(1).identity);
  EXPECT_TRUE(form->PathList().at(0).identity.has_value());
}

// --add FILE...: arguments as the command-line wipe reads them, relative
// ones against the start directory; the message once the window is shown.
TEST_F(HandedInTest, AddArgumentsFillThePickListBeforeTheWindowShows) {
  const CommandLine command = ParseCommandLine({"kestrane-wipe", "--add", "my file.txt", "C:\\caf\xc3\xa9.txt", "",
                                                "missing.txt", C("sub/deep.txt"), "sub"});
  Tmain* made = nullptr;
  EXPECT_EQ(StartWindowProgram(made, command, Start(dialogs), files, machineClock, byteSource), std::nullopt);
  std::unique_ptr<Tmain> form(made);
  ASSERT_NE(form, nullptr);
  EXPECT_EQ(Application::MainForm(), form.get());
  EXPECT_FALSE(Application::Terminated()) << "--add wipes nothing and ends nothing";
  EXPECT_EQ(form->pickedbox->Items(), (Strings{"my file.txt", "caf\xc3\xa9.txt", "deep.txt", "sub\\"}));
  EXPECT_EQ(form->PathList().Paths(),
            (Strings{"C:\\my file.txt", "C:\\caf\xc3\xa9.txt", "C:\\sub\\deep.txt", "C:\\sub"}));
  EXPECT_TRUE(dialogs.messages.empty()) << "not before the window is shown";
  EXPECT_TRUE(dialogs.confirmations.empty());
  form->show();
  Settle();
  EXPECT_EQ(dialogs.messages, Strings{"missing.txt not found"});
  EXPECT_EQ(ReadFile(C("my file.txt")), "blank");
}

// While Wipe runs, what is handed in waits; once the Wipe has ended, its last
// step done, it joins in the order it came, each once.
TEST_F(HandedInTest, FilesHandedInDuringAWipeJoinAfterItOnce) {
  WriteFile(C("big.bin"), std::string(8 * 32768, 'b'));
  auto form = Make();
  TestHandIn bus;
  form->ServeHandIns(bus);
  bus.Open({FileUri(C("big.bin"))});
  Settle();
  ASSERT_EQ(form->PathList().Paths(), Strings{"C:\\big.bin"});
  bool handed = false;
  int writes = 0;  // on the command's worker thread
  files.on.TryWriteAt = [&](FileSystem& next, auto&&... args) {
    if (++writes == 3) {
      // The Wipe is under way (its third block): two hand-overs, then an
      // Activate, from another start.
      form->Commands().Call([&] {
        bus.Open({FileUri(C("plain.txt")), FileUri(C("missing.txt"))});
        bus.Open({FileUri(C("my file.txt"))});
        bus.Activate();
        handed = true;
      });
      form->Commands().Call([&] {
        EXPECT_EQ(form->WaitingHandIns(), 2u);
        EXPECT_EQ(form->PathList().Paths(), Strings{"C:\\big.bin"}) << "nothing joins while the Wipe walks the list";
      });
    }
    return next.TryWriteAt(args...);
  };

  form->wipebutton->click();
  EXPECT_TRUE(handed);
  EXPECT_EQ(form->status->Caption(), "Vorlent(TM) operation finished");
  Settle();

  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\big.bin", "C:\\plain.txt", "C:\\my file.txt"}));
  EXPECT_EQ(form->pickedbox->Items(), (Strings{"big.bin", "plain.txt", "my file.txt"}));
  EXPECT_EQ(form->WaitingHandIns(), 0u);
  // Joined after the Wipe's own end (which turns Wipe off): as an Add then.
  EXPECT_TRUE(form->wipebutton->isEnabled());
  EXPECT_TRUE(form->deletebutton->isEnabled());
  EXPECT_EQ(form->status->Caption(), "file(s) added");
  EXPECT_EQ(dialogs.messages, Strings{C("missing.txt") + " not found"});
  EXPECT_EQ(ReadFile(C("plain.txt")), "plain") << "handed in, not wiped";
  Settle();
  EXPECT_EQ(form->PathList().size(), 3u) << "none twice";
}

// A drop from another program: its text/uri-list, as a hand-over.
class DropTest : public HandedInTest {
 protected:
  // Sends a drag and a drop of data from no widget of this program (as from
  // another program) onto the pick list; whether each was accepted.
  static std::pair<bool, bool> DropOn(ListBox& box, QMimeData& data, Qt::DropActions actions = Qt::CopyAction) {
    const QPoint at = box.viewport()->rect().center();
    QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box.viewport(), &enter);
    if (!enter.isAccepted()) return {false, false};
    QDropEvent drop(QPointF(at), actions, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(box.viewport(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction) << "never a move: the files stay where they are";
    return {true, drop.isAccepted()};
  }
};

TEST_F(DropTest, AUriListFromAnotherProgramIsAppended) {
  auto form = Make();
  QMimeData data;
  const std::string list = FileUri(C("my file.txt")) + "\r\n" + FileUri(C("caf\xc3\xa9.txt")) +
                           "\r\nsmb://server/share/x.txt\r\n" + FileUri(C("sub")) + "\r\n";
  data.setData(QStringLiteral("text/uri-list"), QByteArray::fromStdString(list));
  EXPECT_EQ(DropOn(*form->pickedbox, data, Qt::CopyAction | Qt::MoveAction), std::make_pair(true, true));
  Settle();
  // A dropped directory is a folder.
  EXPECT_EQ(form->pickedbox->Items(), (Strings{"my file.txt", "caf\xc3\xa9.txt", "sub\\"}));
  EXPECT_EQ(form->PathList().Paths(), (Strings{"C:\\my file.txt", "C:\\caf\xc3\xa9.txt", "C:\\sub"}));
  EXPECT_TRUE(form->PathList()[2].folder);
  EXPECT_EQ(dialogs.messages, Strings{"smb://server/share/x.txt not found"});
}

TEST_F(DropTest, OtherDataIsRefused) {
  auto form = Make();
  QMimeData text;
  text.setText(QString::fromStdString(C("plain.txt")));
  EXPECT_EQ(DropOn(*form->pickedbox, text), std::make_pair(false, false));
  Settle();
  EXPECT_EQ(form->pickedbox->Count(), 0);
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace kw
