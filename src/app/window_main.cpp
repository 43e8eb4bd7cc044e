// Kestrane Wipe's window program: what the program file a user runs
// (main.cpp) becomes when there is a display. Run by itself it does the same.

#include <QApplication>
#include <memory>
#include <optional>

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
#include "ui/window_program.h"

int main(int argc, char** argv) {
  // Before anything can change the current directory.
  const kw::StartupInfo start = kw::CaptureStartup(argc, argv);
  // The one reading of the command line. --help, --version and a usage error
  // answer before anything is opened.
  const kw::CommandLine command = kw::ParseCommandLine(start.arguments);
  if (const auto answered = kw::AnswerBeforeRunning(command)) return *answered;
  // The free-space wipe from the command line needs no window, display or not.
  if (command.freeSpace) return kw::StartFreeSpace(command, start);
  if (!kw::Application::DisplayAvailable()) return kw::StartWithoutDisplay(command, start);

  const auto machine = kw::StartProgramMachine();
  if (!machine) return 2;
  kw::HostFileSystem& files = machine->files;
  kw::Application::Initialize(argc, argv);
  // The long commands, each on a worker of the machine's threads: the window
  // stays alive and their message boxes block nothing, and a close or a
  // signal stops them (the command-line wipe too, which runs before any
  // window is made).
  kw::CommandLoop commands(machine->threads);
  // The program's message boxes, for the window, the command-line wipe and
  // the default error handler alike.
  kw::WidgetDialogs dialogs(&commands);
  kw::Application::SetErrorDialogs(&dialogs);
  // One window per desktop session: a later --add hands its files to the
  // window that owns the program's name on the session bus, and ends.
  auto bus = std::make_unique<kw::ApplicationBus>();
  if (command.add && bus->Connected() && !bus->Claim()) {
    const auto uris = kw::UrisOfArguments(command.files, start.startDirectory, files.Drives());
    if (bus->HandTo(uris) == kw::ApplicationBus::HandOver::kDelivered) {
      bus.reset();
      kw::Application::SetErrorDialogs(nullptr);
      kw::Application::Shutdown();
      return 0;
    }
  }
  // Help opens its file in the program's directory, named through the drives.
  kw::HostShell shell(&files.Drives());
  kw::SignalStop signalStop(commands);
  const kw::WindowStart windowStart{
      dialogs, commands, shell, start.startDirectory, start.programFile, start.homeDirectory, {}};
  const std::optional<int> ended = kw::StartWindowProgram(kw::main, command, windowStart, files, machine->clock,
                                                          machine->source, &machine->threads, &machine->traces);
  int status = ended.value_or(0);
  if (!ended) {
    // Every window of the program (the about windows too) shows the main
    // window's icon.
    if (kw::main) QApplication::setWindowIcon(kw::main->windowIcon());
    // The window takes what later starts hand in; one that found the name
    // taken serves alone.
    if (kw::main && !kw::Application::Terminated()) {
      static_cast<void>(bus->Claim());
      kw::main->ServeHandIns(*bus);
    }
    status = kw::Application::Run();
  }
  bus.reset();
  delete kw::main;
  kw::Application::SetErrorDialogs(nullptr);
  kw::Application::Shutdown();
  return status;
}
