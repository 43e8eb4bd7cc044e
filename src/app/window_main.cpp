// Kestrane Wipe's window program: what the program file a user runs
// (main.cpp) becomes when there is a display. Run by itself it does the same.

#include <QApplication>
#include <memory>

#include "app/program_start.h"
#include "desktop/application_bus.h"
#include "desktop/command_loop.h"
#include "desktop/shell.h"
#include "desktop/signal_stop.h"
#include "startup/command_line.h"
#include "startup/startup.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "ui/addlist.h"
#include "ui/handed_files.h"

int main(int argc, char** argv) {
  // Before anything can change the current directory.
  kw::SetStartupInfo(kw::CaptureStartup(argc, argv));
  // --help, --version and a usage error answer before anything is opened.
  const kw::CommandLine command = kw::ParseCommandLine(kw::Startup().arguments);
  if (const auto answered = kw::AnswerBeforeRunning(command)) return *answered;
  // The free-space wipe from the command line needs no window, display or not.
  if (command.freeSpace)
    return kw::StartFreeSpace(*command.freeSpace, !command.files.empty() || command.add, command.report,
                              command.reportNames);
  if (!kw::Application::DisplayAvailable()) return kw::StartWithoutDisplay();

  const auto machine = kw::StartProgramMachine();
  if (!machine) return 2;
  kw::HostFileSystem& files = machine->files;
  kw::Application::Initialize(argc, argv);
  // One window per desktop session: a later --add hands its files to the
  // window that owns the program's name on the session bus, and ends.
  auto bus = std::make_unique<kw::ApplicationBus>();
  if (command.add && bus->Connected() && !bus->Claim()) {
    const auto uris = kw::UrisOfArguments(command.files, kw::Startup().startDirectory, files.Drives());
    if (bus->HandTo(uris) == kw::ApplicationBus::HandOver::kDelivered) {
      bus.reset();
      kw::Application::Shutdown();
      return 0;
    }
  }
  // Help opens its file in the program's directory, named through the drives.
  kw::HostShell shell(&files.Drives());
  // The window's long commands, each on a worker of the machine's threads:
  // their message boxes block no window, and a close or a signal stops them
  // (the command-line wipe already runs inside CreateForm).
  kw::CommandLoop commands(machine->threads);
  kw::WidgetDialogs dialogs(&commands);
  kw::Dialogs* const defaultDialogs = kw::Dialogs::SetCurrent(&dialogs);
  kw::SignalStop signalStop(commands);
  kw::Application::CreateForm(kw::main, files, machine->clock, machine->source, commands, shell, &machine->threads,
                              &machine->traces);
  // Every window of the program (the about windows too) shows the main window's icon.
  if (kw::main) QApplication::setWindowIcon(kw::main->windowIcon());
  // A window (not the command-line wipe) takes what later starts hand in;
  // one that found the name taken serves alone.
  if (kw::main && !kw::Application::Terminated()) {
    static_cast<void>(bus->Claim());
    kw::main->ServeHandIns(*bus);
  }
  const int status = kw::Application::Run();
  bus.reset();
  delete kw::main;
  kw::Dialogs::SetCurrent(defaultDialogs);
  kw::Application::Shutdown();
  return status;
}
