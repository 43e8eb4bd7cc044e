// Kestrane Wipe: the program entry.

#include <QApplication>
#include <memory>

#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/host_file_system.h"
#include "platform/window/application.h"
#include "platform/window/shell.h"
#include "startup/startup.h"
#include "ui/addlist.h"
#include "ui/signal_stop.h"

int main(int argc, char** argv) {
  // Before anything can change the current directory.
  kw::SetStartupInfo(kw::CaptureStartup(argc, argv));

  auto drives = kw::DriveMapForProgram();
  if (!drives) return 2;
  // The one file layer of the program: every window and step is handed it.
  kw::HostFileSystem files(std::move(*drives));

  // Filler files that a killed free-space wipe left behind are deleted first;
  // one that will not go is tried again by the next Go, which reports it.
  static_cast<void>(kw::FillerStateFile(files.Drives()).Reclaim());

  kw::Application::SetTitle("Kestrane Wipe");
  if (!kw::Application::DisplayAvailable()) return kw::RunWithoutDisplay(files);

  kw::Application::Initialize(argc, argv);
  // Help opens its file in the program's directory, named through the drives.
  kw::HostShell shell(&files.Drives());
  kw::Shell::SetCurrent(&shell);
  // A close's or a signal's stop of a running command (the command-line wipe
  // already runs inside CreateForm).
  kw::SignalStop signalStop;
  kw::Application::CreateForm(kw::main, files);
  // Every window of the program (the about windows too) shows the main window's icon.
  if (kw::main) QApplication::setWindowIcon(kw::main->windowIcon());
  const int status = kw::Application::Run();
  delete kw::main;
  kw::Shell::SetCurrent(nullptr);
  kw::Application::Shutdown();
  return status;
}
