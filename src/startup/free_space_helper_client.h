#pragma once
// The program's side of the privileged free-space helper: where the process
// is not root and the drive is on a block device, the free-space wipe is run
// by kestrane-wipe-free-space, started through pkexec, so that the fill
// reaches the blocks kept for the administrator and the drive is trimmed.
// The helper's texts, boxes, cursor and progress reach the user's side as
// the wipe's own would; a stop is handed on to it. Where it cannot be used
// (no pkexec or no helper, no polkit agent, authorisation refused or
// cancelled, the directory refused) the caller runs the wipe itself.

#include <sys/types.h>

#include <optional>
#include <string>

#include "engine/command_ports.h"
#include "engine/free_space_command.h"

namespace kw {

// A helper started: its pipes (the caller's ends) and its process.
struct StartedHelper {
  int toHelper = -1;
  int fromHelper = -1;
  pid_t pid = -1;
};

// How the helper is started.
class HelperLauncher {
 public:
  virtual ~HelperLauncher() = default;
  // Nothing when it cannot be started at all.
  virtual std::optional<StartedHelper> Start(const std::string& hostDirectory) = 0;
};

// pkexec (/usr/bin/pkexec) running /usr/lib/kestrane-wipe/kestrane-wipe-free-space.
class PkexecLauncher final : public HelperLauncher {
 public:
  std::optional<StartedHelper> Start(const std::string& hostDirectory) override;
  static constexpr const char* kPkexec = "/usr/bin/pkexec";
  static constexpr const char* kHelper = "/usr/lib/kestrane-wipe/kestrane-wipe-free-space";
};

// Whether the wipe of hostRoot goes to the helper: the process is not root
// and the directory lies on a file system of a block device.
bool HelperWanted(const std::string& hostRoot);

// Runs the free-space wipe of hostDirectory through the helper, with
// ports' user side and stop flag. Nothing when the helper could not be
// used (the caller runs the wipe itself); raises IoError for an I/O error
// of the helper's run (its fillers deleted first).
std::optional<FreeSpaceResult> RunFreeSpaceThroughHelper(HelperLauncher& launcher, const std::string& hostDirectory,
                                                         const CommandPorts& ports);

// The free-space command of target, through the helper where HelperWanted
// says so of the drive's root (in ports' file layer) and it can be used,
// else in this process.
FreeSpaceResult RunFreeSpaceWhereItReaches(const FreeSpaceTarget& target, const CommandPorts& ports,
                                           HelperLauncher& launcher);

}  // namespace kw
