#pragma once
// What the main window is handed of the program's start besides the
// machine's objects: the desktop's services main() made, and what it
// captured and parsed.

#include <string>
#include <vector>

namespace kw {

class CommandLoop;
class Dialogs;
class Shell;

struct WindowStart {
  // The program's message boxes and questions (the default error handler's
  // are set on the application beside them).
  Dialogs& dialogs;
  // The loop the long commands run through (a close of the window or a
  // signal stops the one that runs), the command-line wipe's too.
  CommandLoop& commands;
  // What Help opens its file through.
  Shell& shell;
  // The host directory the program started in: --add's relative arguments
  // are read against it.
  std::string startDirectory;
  // The program file's host path: ExeDir and the help file lie beside it.
  std::string programFile;
  // The user's home directory, which cannot be picked as a folder.
  std::string homeDirectory;
  // --add's arguments, for the pick list.
  std::vector<std::string> added;
};

}  // namespace kw
