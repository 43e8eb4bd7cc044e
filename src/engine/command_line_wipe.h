#pragma once
// The command-line wipe (kestrane-wipe FILE...) as a command over its ports:
// each file argument in turn resolved, opened, asked for ("Vorlent name"),
// then overwritten; the files not reached named in one message at the end.
// Whoever runs it (the program without a display, the window program, a
// test) hands in the ports, how its long steps run and, for --report, where
// each file's line goes.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/command_ports.h"
#include "engine/overwrite_outcome.h"

namespace kw {

// Runs one long step of the command (a file's passes, a folder's walk, the
// wait for the files under way) so that a close or a signal can stop it;
// false when it was stopped. Without one, each step is a plain call.
using CommandStepRun = std::function<bool(const std::function<void()>&)>;

struct CommandLineWipeSettings {
  // The file arguments, in the order given.
  std::vector<std::string> arguments;
  // The program path an argument names, or none; asked just before its file
  // is looked at (a relative argument means the directory the user started
  // the program in).
  std::function<std::optional<std::string>(const std::string&)> resolve;
  // -r: a directory argument is a folder, walked and asked for once.
  bool recursive = false;
  // -u: what was overwritten and reached is removed at the end.
  bool remove = false;
  // The last pass read back from the drive (off with --no-verify).
  bool verify = true;
};

// How one file named to the run ended, for the report's line.
enum class ArgumentEnd {
  kDone,           // every pass written (the outcome tells whether its old bytes were reached)
  kCancelled,      // the user said no
  kNotFound,       // the argument names no file
  kNotAccessible,  // it could not be opened
  kStopped,        // a stop ended it, or came before it began
  kFailed,         // an I/O error ended it
};

// Where each file's line goes as the file ends (--report); called from the
// threads that end the files under way too.
class ArgumentLog {
 public:
  virtual ~ArgumentLog() = default;
  // Whether the lines name each file's file system (looked up as it opens).
  virtual bool NamesFileSystems() const { return true; }
  // hostPath: as this machine names the file (the argument itself when it
  // names none).
  virtual void File(const std::string& hostPath, const std::string& fileSystem, ArgumentEnd end,
                    const OverwriteOutcome& outcome) = 0;
};

struct CommandLineWipeResult {
  // A stop (a close or a signal) ended the run; the files from there on are
  // left as they were.
  bool stopped = false;
  // Every file named was overwritten and reached (and removed with -u), and
  // nothing of a folder was left.
  bool allWiped = false;
};

// Each argument in turn: a missing file is reported "<argument> not found"
// and the next one goes on; a file is opened before its question and, once
// confirmed, overwritten as it was opened (the name swapped for a link
// meanwhile does not choose what is written). With ports.threads a
// confirmed file's passes run beside the questions that follow, several
// files at a time: an I/O error of one of them then ends the run at the next
// question or, when it comes while a question is open, once that is
// answered (its file left as it was). With ports.traces each file's
// thumbnails are overwritten and deleted once its passes are done, and -u's
// removed names leave the recent-files lists. Raises IoError at the first
// step that fails, the files after it untouched.
CommandLineWipeResult RunCommandLineWipe(const CommandLineWipeSettings& settings, const CommandPorts& ports,
                                         const CommandStepRun& run = {}, ArgumentLog* log = nullptr);

}  // namespace kw
