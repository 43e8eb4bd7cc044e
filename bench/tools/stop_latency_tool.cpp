// The main window (Qt offscreen platform) that presses Go on drive LETTER at
// once, with the program's own handling of SIGTERM, SIGINT and SIGHUP:
//   KESTRANE_DRIVES=C=/dir stop_latency_tool C
// scripts/bench sends it SIGTERM while the filler files grow and times how
// long it takes to end (it ends with 143 once the fillers are deleted).

#include <QApplication>
#include <QPushButton>
#include <QTimer>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "terminal/application.h"
#include "widgets/drive_combo_box.h"
#include "desktop/signal_stop.h"
#include "ui/addlist.h"

int main(int argc, char** argv) {
  if (argc != 2 || !std::isalpha(static_cast<unsigned char>(argv[1][0])) || argv[1][1] != '\0') {
    std::fprintf(stderr, "usage: KESTRANE_DRIVES=C=/dir stop_latency_tool C\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  kw::HostFileSystem files(std::move(*drives));
  const char letter = static_cast<char>(std::tolower(static_cast<unsigned char>(argv[1][0])));
  kw::Application::SetTitle("Kestrane Wipe");
  kw::Application::Initialize(argc, argv);
  kw::SignalStop signalStop;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::Application::CreateForm(kw::main, files, clock, source);
  kw::main->DriveComboBox1->SetDrive(letter);
  QTimer::singleShot(0, kw::main, [] { kw::main->wipeunused->click(); });
  const int status = kw::Application::Run();
  delete kw::main;
  kw::Application::Shutdown();
  return status;
}
