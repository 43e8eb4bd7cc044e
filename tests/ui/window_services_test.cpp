// The window system's services: the real message boxes, their terminal form,
// the default error handler, the screen cursor and the shell's "open".

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <stdexcept>

#include "common/fixtures.h"
#include "platform/drive_map.h"
#include "platform/io_error.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "desktop/screen.h"
#include "desktop/shell.h"
#include "support/scripted_dialogs.h"

namespace kw {
namespace {

// Runs inspect on the message box that the next modal loop shows, from
// inside that loop.
void WhenModalBoxShows(std::function<void(QMessageBox*)> inspect) {
  // A zero-delay timer runs on the next event-loop pass. ShowMessage and Confirm block inside the
  // box's modal loop, so that loop is what runs the lambda, and the box is then the active modal
  // widget. Inspect must close the box, or the blocking call never returns.
  QTimer::singleShot(0, [inspect] {
    // With no modal widget, or one that is not a QMessageBox, qobject_cast yields null.
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr) {
      ADD_FAILURE() << "no message box is shown";
      return;
    }
    inspect(box);
  });
}

class WidgetDialogsTest : public ::testing::Test {
 protected:
  // The title is process-wide state set through Application, and the message box tests expect it
  // as the caption.
  WidgetDialogsTest() { Application::SetTitle("Kestrane Wipe"); }
  WidgetDialogs dialogs;
};

TEST_F(WidgetDialogsTest, MessageBoxHasTheTitleOneOkButtonAndNoIcon) {
  bool seen = false;
  WhenModalBoxShows([&](QMessageBox* box) {
    seen = true;
    EXPECT_EQ(box->windowTitle().toStdString(), "Kestrane Wipe");
    EXPECT_EQ(box->text().toStdString(), "C:\\<b>x</b>.txt not found");
    // The text contains tags, so plain text format is what keeps them showing literally instead of
    // as bold markup.
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::NoIcon);
    ASSERT_EQ(box->buttons().size(), 1);
    EXPECT_EQ(box->standardButton(box->buttons().front()), QMessageBox::Ok);
    // Clicking the only button ends the modal loop, so ShowMessage returns and seen can be
    // checked.
    box->buttons().front()->click();
  });
  dialogs.ShowMessage("C:\\<b>x</b>.txt not found");
  EXPECT_TRUE(seen);
}

// Short texts make narrow boxes; every box still has room in its title bar
// for its whole caption beside the window manager's buttons.
TEST_F(WidgetDialogsTest, EveryBoxIsWideEnoughForItsCaption) {
  // The caption is measured in the bold system title font, because a title bar may draw it that
  // way.
  QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title.setBold(true);
  const QFontMetrics metrics(title);
  // The expected minimum is the caption's advance plus the fixed allowance. If the caption
  // measured 100 pixels and the allowance were the least the next check accepts, 4 × 28 = 112, the
  // minimum would be 212.
  const int kestrane = metrics.horizontalAdvance(QStringLiteral("Kestrane Wipe")) + kTitleBarAllowance;
  EXPECT_EQ(MessageBoxWidthFor(QStringLiteral("Kestrane Wipe")), kestrane);
  // The allowance holds at least four title-bar buttons of a common size.
  EXPECT_GE(kTitleBarAllowance, 4 * 28);

  // Three hundred 'w' characters are far wider than the caption, so this box must grow beyond the
  // minimum.
  const std::string longText(300, 'w');
  for (const std::string& text :
       {std::string("C:\\a.txt"), std::string("Cleanup temp file"), std::string("x"), longText}) {
    SCOPED_TRACE(text);
    int width = 0;
    WhenModalBoxShows([&](QMessageBox* box) {
      width = box->width();
      box->buttons().front()->click();
    });
    dialogs.ShowMessage(text);
    EXPECT_GE(width, kestrane);
    // A long text still sizes the box by itself, as wide as before.
    if (text == longText) {
      EXPECT_GT(width, kestrane);
    }
  }

  // The confirmation too, with its own caption.
  int width = 0;
  WhenModalBoxShows([&](QMessageBox* box) {
    width = box->width();
    // Cancel only closes the box here; the answer is not what this part checks.
    box->button(QMessageBox::Cancel)->click();
  });
  dialogs.Confirm("Vorlent a");
  // The confirmation's caption is "Confirm", not the program title, so its minimum is measured
  // separately with the same metrics.
  EXPECT_GE(width, metrics.horizontalAdvance(QStringLiteral("Confirm")) + kTitleBarAllowance);
}

struct ConfirmCase {
  const char* name;
  std::function<void(QMessageBox*)> answer;
  bool ok;
};

// gtest prints the case's name in failure output, and the generator below gives each instance a
// test name such as ClickOk.
void PrintTo(const ConfirmCase& c, std::ostream* os) { *os << c.name; }

class ConfirmTest : public WidgetDialogsTest, public ::testing::WithParamInterface<ConfirmCase> {};

TEST_P(ConfirmTest, ConfirmationIsOkOnlyForOk) {
  bool seen = false;
  WhenModalBoxShows([&](QMessageBox* box) {
    seen = true;
    EXPECT_EQ(box->windowTitle().toStdString(), "Confirm");
    EXPECT_EQ(box->text().toStdString(), "Vorlent f.txt");
    EXPECT_EQ(box->icon(), QMessageBox::Question);
    // Ok must be the default button, because the Enter case answers with Return alone.
    EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Ok));
    EXPECT_EQ(box->buttons().size(), 2);
    GetParam().answer(box);
  });
  // Clicking Ok or pressing Return gives true, while Cancel, Escape and closing the window all
  // give false.
  EXPECT_EQ(dialogs.Confirm("Vorlent f.txt"), GetParam().ok);
  EXPECT_TRUE(seen);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConfirmTest,
    ::testing::Values(ConfirmCase{"ClickOk", [](QMessageBox* b) { b->button(QMessageBox::Ok)->click(); }, true},
                      ConfirmCase{"Enter", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
                      ConfirmCase{"ClickCancel", [](QMessageBox* b) { b->button(QMessageBox::Cancel)->click(); },
                                  false},
                      ConfirmCase{"Escape", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
                      ConfirmCase{"Close", [](QMessageBox* b) { b->close(); }, false}),
    [](const ::testing::TestParamInfo<ConfirmCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- terminal

// A terminal: what the program reads, and what it wrote.
class Terminal {
 public:
  // The input is written to a temporary stream and rewound so the dialogs read it from the start.
  // The output stream collects what they write, and both are closed when the Terminal is
  // destroyed.
  explicit Terminal(const std::string& input) : in_(std::tmpfile()), out_(std::tmpfile()) {
    std::fwrite(input.data(), 1, input.size(), in_);
    std::rewind(in_);
  }
  ~Terminal() {
    std::fclose(in_);
    std::fclose(out_);
  }
  TerminalDialogs dialogs() { return TerminalDialogs(in_, out_); }
  std::string written() {
    // Pending output is flushed, then the stream is rewound and read back to EOF, so written
    // returns everything written so far.
    std::fflush(out_);
    std::rewind(out_);
    std::string text;
    for (int c; (c = std::fgetc(out_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  std::FILE* in_;
  std::FILE* out_;
};

struct TerminalCase {
  const char* input;
  bool ok;
};

// The input is printed as a quoted string so that characters such as \r and \n stay visible in
// test names and failures.
void PrintTo(const TerminalCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.input)); }

class TerminalConfirmTest : public ::testing::TestWithParam<TerminalCase> {};

TEST_P(TerminalConfirmTest, ReadsOneLineAndTakesOnlyYesWordsForOk) {
  Application::SetTitle("Kestrane Wipe");
  Terminal terminal(GetParam().input);
  EXPECT_EQ(terminal.dialogs().Confirm("Vorlent f.txt"), GetParam().ok);
  // The prompt ends in a space with no newline, and it uses the word Confirm rather than the
  // program title.
  EXPECT_EQ(terminal.written(), "Confirm: Vorlent f.txt [OK/Cancel] ");
}

// Only the first line counts, so "no\nyes\n" is Cancel. Surrounding spaces and a trailing \r are
// ignored, and case does not matter. "o" and "y" count as OK, but longer words such as "okay" or
// "yess" do not. Empty input counts as Cancel.
INSTANTIATE_TEST_SUITE_P(Cases, TerminalConfirmTest,
                         ::testing::Values(TerminalCase{"ok\n", true}, TerminalCase{"OK\n", true},
                                           TerminalCase{"o\n", true}, TerminalCase{"Yes\n", true},
                                           TerminalCase{"y\n", true}, TerminalCase{"  y \r\n", true},
                                           TerminalCase{"ok", true}, TerminalCase{"", false},
                                           TerminalCase{"\n", false}, TerminalCase{"n\n", false},
                                           TerminalCase{"cancel\n", false}, TerminalCase{"okay\n", false},
                                           TerminalCase{"no\nyes\n", false}, TerminalCase{"yess\n", false}));

TEST(TerminalDialogsTest, MessageGoesToTheErrorStreamUnderTheTitle) {
  Application::SetTitle("Kestrane Wipe");
  Terminal terminal("");
  auto dialogs = terminal.dialogs();
  dialogs.ShowMessage("C:\\x.txt not found");
  dialogs.ShowMessage("second");
  // Each message becomes one line of the form "<title>: <text>", in the order shown.
  EXPECT_EQ(terminal.written(), "Kestrane Wipe: C:\\x.txt not found\nKestrane Wipe: second\n");
}

// ---------------------------------------------------------------- errors

struct ErrorCase {
  const char* name;
  std::function<void()> fail;
  const char* shown;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class DefaultErrorHandlerTest : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(DefaultErrorHandlerTest, AnEscapingExceptionIsShownAndTheNextEventIsServed) {
  testing::ScriptedDialogs dialogs;
  QPushButton button;
  int after = 0;
  // Guarded wraps the throwing slot. The test expects the escaping exception to end up as a
  // message in the ScriptedDialogs, which is the default error handler while it lives, and the
  // event loop to go on serving events.
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded(GetParam().fail));
  button.click();
  // Every connection is dropped so that the second click runs only the counting slot.
  QObject::disconnect(&button, nullptr, nullptr, nullptr);
  QObject::connect(&button, &QPushButton::clicked, &button, Guarded([&] { ++after; }));
  button.click();
  // There is exactly one message, because the second click throws nothing. A std::exception shows
  // its what() text, and a thrown non-exception such as an int shows "Unknown error".
  EXPECT_EQ(dialogs.messages, (std::vector<std::string>{GetParam().shown}));
  EXPECT_EQ(after, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DefaultErrorHandlerTest,
    ::testing::Values(ErrorCase{"IoError", [] { throw IoError(28); }, "I/O error 28: No space left on device"},
                      ErrorCase{"OtherError", [] { throw std::runtime_error("Cannot open clipboard"); },
                                "Cannot open clipboard"},
                      ErrorCase{"NotAnException", [] { throw 42; }, "Unknown error"}),
    [](const ::testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- cursor

TEST(ScreenCursorTest, DefaultClearsBusyHoweverOftenItWasSet) {
  // Setting busy twice and clearing it once leaves it cleared, so busy is no counter. No Qt
  // override cursor is left behind either.
  ScreenCursor::SetBusy(true);
  ScreenCursor::SetBusy(true);
  EXPECT_TRUE(ScreenCursor::Busy());
  ScreenCursor::SetBusy(false);
  EXPECT_FALSE(ScreenCursor::Busy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------- shell

// The opener stands in for xdg-open: it writes its working directory and its
// arguments into a FIFO that the test reads. No waiting on the clock: the
// read blocks until the opener has written (poll only bounds a hang).
TEST(HostShellTest, RunsTheOpenerOnTheDocumentInTheProgramsDirectory) {
  testing::TempDir dir;
  const std::string fifo = dir / "report";
  // The FIFO makes the read wait on the opener process itself rather than on a sleep.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string opener = dir / "fake-open";
  // The script writes its working directory, its argument count and its first argument, separated
  // by '|', into the FIFO. Quoting "$1" keeps a name with spaces whole.
  testing::WriteFile(opener, "#!/bin/sh\nprintf '%s|%s|%s\\n' \"$(pwd)\" \"$#\" \"$1\" > '" + fifo + "'\n");
  ASSERT_EQ(::chmod(opener.c_str(), 0755), 0);
  // "C:\bin\" maps to this directory through drive C, so it has to exist for the opener to run in
  // it.
  std::filesystem::create_directory(dir / "bin");

  const DriveMap drives({{'C', dir.path()}});
  // A non-blocking open of the read end succeeds with no writer yet. Opening it before the opener
  // runs lets the opener's open for writing find a reader.
  const int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  HostShell(&drives, opener).OpenDocument("help me.hlp", "C:\\bin\\");

  pollfd ready{fd, POLLIN, 0};
  // Poll waits up to 60 seconds only to bound a hang, and returns 1 once the line is readable.
  ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the opener never reported";
  char buffer[4096];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  ASSERT_GT(n, 0);
  // One argument, the document's name unsplit; run in the mapped directory.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), dir / "bin" + "|1|help me.hlp\n");
}

TEST(HostShellTest, AProgramDirectoryOnNoDriveStandsForTheProgramFilesDirectory) {
  const DriveMap drives({{'C', "/nonexistent-root"}});
  const HostShell shell(&drives);
  char exe[4096];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe);
  ASSERT_GT(n, 0);
  const std::string self(exe, static_cast<std::size_t>(n));
  // An empty program directory maps to the directory of the running executable, taken from
  // /proc/self/exe and cut at its last slash.
  EXPECT_EQ(shell.HostDirectory(""), self.substr(0, self.rfind('/')));
  // A mapped directory is not checked for existence, and its trailing slash is kept.
  EXPECT_EQ(shell.HostDirectory("C:\\bin\\"), "/nonexistent-root/bin/");               // a directory keeps its slash
  // A HostShell with no drive map falls back to the executable's directory as well.
  EXPECT_EQ(HostShell().HostDirectory("C:\\bin\\"), self.substr(0, self.rfind('/')));  // no drives at all
}

TEST(HostShellTest, AMissingOpenerIsNotReported) {
  testing::ScriptedDialogs dialogs;
  // One opener has an absolute path that does not exist, and the other is a bare name that is not
  // expected to be found. The ScriptedDialogs installed above must record no message for either.
  HostShell(nullptr, "/nonexistent/xdg-open").OpenDocument("tovrin.hlp", "C:\\");
  HostShell(nullptr, "kw-no-such-opener").OpenDocument("tovrin.hlp", "C:\\");
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace kw
