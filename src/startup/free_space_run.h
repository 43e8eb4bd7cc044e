#pragma once
// kestrane-wipe --free-space DRIVE: the free-space wipe of one drive without
// a window, also where a display is set. Its texts are the window's, as the
// terminal shows message boxes ("Kestrane Wipe: <text>" on the error
// stream); the clean-up box is shown and not waited for. On a terminal the
// error stream also shows one line of progress, rewritten in place.

#include <cstdio>
#include <optional>
#include <string>

namespace kw {

class ByteSource;
class Clock;
class DriveMap;
class FileSystem;
class HelperLauncher;
class Threads;

// Which drive DRIVE names: a drive letter with its colon ("M:") of drives,
// or a host directory (relative to startDirectory), which is then the root
// the filler files go in. shownName is how the texts name it.
struct FreeSpaceDrive {
  char letter = '\0';     // upper case
  std::string hostRoot;   // set for a host directory that is no drive's root
  std::string shownName;  // "M:", or the directory as resolved
};

// Nothing, and *why set, when DRIVE names no drive and no directory.
std::optional<FreeSpaceDrive> ResolveFreeSpaceDrive(const std::string& argument, const std::string& startDirectory,
                                                    const DriveMap& drives, std::string* why);

// The whole run: resolves DRIVE (a usage error when it names nothing: one
// line, status 2), wipes its free space, and returns the exit status: 0 done
// with everything reached, 1 when free space was left unreached or on an
// I/O error (its text shown), 128 + N after signal N (the fillers deleted
// first). files is the program's file layer over the drives of the
// environment; threads give the wipe its worker (while this thread waits
// for a signal); errors is where the texts and the progress go. Where the
// process is not root and the drive is on a block device, the wipe is the
// privileged helper's, started by launcher (RunFreeSpaceWhereItReaches).
// report, when not empty, is the path (relative to startDirectory) of the
// run's report (--report): a first line, the drive's line, the last line
// with the exit status; reportNames gives the drive's name itself.
int RunFreeSpaceFromCommandLine(const std::string& argument, const std::string& startDirectory, FileSystem& files,
                                Clock& clock, ByteSource& source, Threads& threads, std::FILE* errors,
                                HelperLauncher& launcher,
                                const std::string& report = {}, bool reportNames = false);

// The progress line: "<written> of <target> MB, <rate> MB/s, about M min
// left" ("less than a minute left"; no time before the rate is known).
std::string FreeSpaceProgressLine(long long written, long long target, long long elapsedMs);

}  // namespace kw
