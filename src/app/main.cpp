// Kestrane Wipe: the program entry.

#include <QApplication>

#include <memory>

#include "startup/startup.h"
#include "platform/drive_map.h"
#include "platform/filler_state_file.h"
#include "platform/window/application.h"
#include "ui/addlist.h"
#include "ui/signal_stop.h"

int main(int argc, char** argv) {
  // Before anything can change the current directory.
  kw::SetStartupInfo(kw::CaptureStartup(argc, argv));

  if (!kw::UseDriveMapFromEnvironment()) return 2;

  // Filler files that a killed free-space wipe left behind are deleted first.
  kw::FillerStateFile().Reclaim();

  kw::Application::SetTitle("Kestrane Wipe");
  if (!kw::Application::DisplayAvailable()) return kw::RunWithoutDisplay();

  kw::Application::Initialize(argc, argv);
  // A close's or a signal's stop of a running command (the command-line wipe
  // already runs inside CreateForm).
  kw::SignalStop signalStop;
  kw::Application::CreateForm(kw::main);
  // Every window of the program (the about windows too) shows the main window's icon.
  if (kw::main) QApplication::setWindowIcon(kw::main->windowIcon());
  const int status = kw::Application::Run();
  delete kw::main;
  kw::Application::Shutdown();
  return status;
}
