/*
 * Runs one drive's free-space wipe and collects what it reached into a FreeSpaceResult. After a
 * finished run, it asks the file layer how much space was kept for the administrator and whether
 * trim was allowed. It then adds a message about the unreached part. The ports overload only
 * builds the wipe and hands it to the other overload.
 */
#include "engine/free_space_command.h"

#include "platform/paths.h"

namespace kw {

namespace {

constexpr std::int64_t kMiB = 1 << 20;

}  // namespace

std::string DriveShownName(char drive) {
  const int number = DriveNumber(drive);
  if (number == 0) return {};
  // The letter is rebuilt from the drive number, so 'd' and 'D' both give number 4 and the text
  // "D:".
  return std::string(1, static_cast<char>('A' + number - 1)) + ":";
}

std::string ReservedNotReachedText(const std::string& shownName, std::int64_t reservedMiB, bool trimRefused) {
  std::string text = std::to_string(reservedMiB) + " MiB of " + shownName +
                     " are kept for the administrator and were not overwritten: files deleted earlier may "
                     "remain there.";
  if (trimRefused) text += " The drive was not told which blocks are free either: only the administrator may.";
  text += " The administrator's free-space wipe reaches them: \"kestrane-wipe --free-space " + shownName +
          "\" run as root.";
  return text;
}

std::string FreeSpaceResult::WhyNotTrimmed() const {
  // A stopped run reports no reason; otherwise an unknown reach means ReachOf gave nothing.
  if (trimmed || !done) return {};
  return reachKnown ? "not allowed" : "the drive could not be read";
}

FreeSpaceResult RunFreeSpaceCommand(FreeSpaceWipe& wipe, const FreeSpaceTarget& target, FileSystem& files,
                                    UserInterface& ui) {
  FreeSpaceResult result;
  try {
    wipe.WipeFreeSpace(target.drive);
  } catch (const Stopped&) {
    // The fillers are gone; the caller ends the program.
    result.target = wipe.WipeTarget;
    result.written = wipe.Written();
    return result;
  }
  result.done = true;
  result.target = wipe.WipeTarget;
  result.written = wipe.Written();
  if (const auto reach = files.ReachOf(DriveNumber(target.drive))) {
    result.reachKnown = true;
    // Rounds up so any reserved remainder counts: 1 byte gives 1 MiB, and 1,048,577 bytes give 2.
    result.reservedMiBNotReached = (reach->reservedBytes + kMiB - 1) / kMiB;
    result.trimmed = reach->trimAllowed;
  }
  // Said after "done.": without it "done." would pass the blocks kept for
  // the administrator off as overwritten.
  if (result.reservedMiBNotReached > 0)
    ui.ShowMessage(ReservedNotReachedText(target.shownName, result.reservedMiBNotReached, !result.trimmed));
  return result;
}

FreeSpaceResult RunFreeSpaceCommand(const FreeSpaceTarget& target, const CommandPorts& ports) {
  FreeSpaceWipe wipe(ports.files, ports.ui, ports.clock, ports.source, &ports.stop, ports.fillers);
  return RunFreeSpaceCommand(wipe, target, ports.files, ports.ui);
}

}  // namespace kw
