// The main window (Qt offscreen platform) that presses Go on drive LETTER at
// once, with the program's own handling of SIGTERM, SIGINT and SIGHUP:
//   KESTRANE_DRIVES=C=/dir go_window_tool C
// Messages are answered OK at once (no box is drawn); the tool ends once the
// status line reads "done." with Go enabled again, status 0 with no filler
// left, 1 otherwise; or as the program ends on a signal (128 + N, its fillers
// deleted). scripts/bench times its run beside kestrane-wipe --free-space on
// the same drive, and how long it takes to end on SIGTERM while the filler
// files grow.

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "desktop/command_loop.h"
#include "desktop/shell.h"
#include "desktop/signal_stop.h"
#include "engine/free_space_wipe.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "process/program_file.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "ui/addlist.h"
#include "widgets/drive_combo_box.h"
#include "widgets/panel.h"

namespace {

// Every message answered OK as soon as it is asked: the time is the wipe's.
class AnsweredDialogs final : public kw::Dialogs {
 public:
  void ShowMessage(const std::string&) override {}
  bool Confirm(const std::string&) override { return true; }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::isalpha(static_cast<unsigned char>(argv[1][0])) || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: KESTRANE_DRIVES=C=/dir go_window_tool C\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  kw::HostFileSystem files(std::move(*drives));
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[1][0])));
  kw::Application::SetTitle("Kestrane Wipe");
  kw::Application::Initialize(argc, argv);
  kw::SystemThreads threads;
  kw::CommandLoop commands(threads);
  kw::SignalStop signalStop(commands);
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::HostShell shell(&files.Drives());
  AnsweredDialogs answered;
  kw::Application::SetErrorDialogs(&answered);
  kw::Application::CreateForm(kw::main, files, clock, source,
                              kw::WindowStart{answered, commands, shell, {}, kw::ProgramFile(), {}, {}});
  kw::main->DriveComboBox1->SetDrive(letter);
  std::optional<int> done;
  // The run is over once "done." stands with Go enabled.
  QTimer tick;
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (kw::main->status->Caption() == kw::FreeSpaceWipe::kDoneText && kw::main->wipeunused->isEnabled()) {
      done = files.FileExists(kw::FreeSpaceWipe::FillerPath(letter, 1)) ? 1 : 0;
      QApplication::quit();
    }
  });
  tick.start(5);
  QTimer::singleShot(0, kw::main, [] { kw::main->wipeunused->click(); });
  // Ended by a signal: the program's own status; ended otherwise: 1.
  const int ended = kw::Application::Run();
  delete kw::main;
  kw::Application::Shutdown();
  return done.value_or(ended != 0 ? ended : 1);
}
