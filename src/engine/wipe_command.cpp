#include "engine/wipe_command.h"

#include <set>

#include "engine/desktop_trace_cleaning.h"
#include "engine/overwrites_in_flight.h"
#include "engine/wipe1.h"
#include "platform/picked_file.h"

namespace kw {

bool ClearPickedReadOnly(FileSystem& files, const PickedFile& picked) {
  // Neither result is examined: for a file that is not there nothing
  // changes. A file that is not read-only has nothing to clear, and its name
  // needs no looking at.
  const std::optional<int> attributes = files.GetAttributes(picked.path);
  if (attributes && (*attributes & kAttrReadOnly) == 0) return false;
  // The read-only bit of another file the name leads to now is not the
  // user's to clear.
  if (!NameLeadsToPickedFile(files, picked.path, picked.identity)) return false;
  return !files.SetAttributes(picked.path, attributes.value_or(0) & ~kAttrReadOnly);
}

namespace {

// The walk at a pick, on its own thread and in walk order: the overwrite
// aimed at it, its path in the status line.
void ShowPick(Twipe& wipe, const PickedFile& picked, const CommandPorts& ports) {
  wipe.FileName = picked.path;
  wipe.Picked = picked.identity;
  ports.ui.SetStatus(picked.path, true);
}

// What the walk does before a file's overwrite: its read-only attribute,
// then the pick shown.
void BeforeOverwrite(Twipe& wipe, const PickedFile& picked, const WipeSettings& settings, const CommandPorts& ports) {
  if (settings.clearReadOnly) ClearPickedReadOnly(ports.files, picked);
  ShowPick(wipe, picked, ports);
}

// The same for a file handed over to run beside the walk, one path look-up
// a file fewer: the file is opened first, and only a file that the open
// refuses as read-only has its attribute looked at and cleared, then is
// opened again. The outcome is the one of clearing first: a file that is
// not read-only has nothing to clear, and the open refuses a read-only one.
std::unique_ptr<InFlightOverwrite> PrepareOverwrite(Twipe& wipe, const PickedFile& picked,
                                                    const WipeSettings& settings, const CommandPorts& ports) {
  ShowPick(wipe, picked, ports);
  FileHandle file = kNoFile;
  std::error_code opened = wipe.Open(file);
  if (opened == std::errc::permission_denied && settings.clearReadOnly && ClearPickedReadOnly(ports.files, picked))
    opened = wipe.Open(file);
  return wipe.PrepareOpened(opened, file);
}

}  // namespace

WipeResult WipePickedFiles(const PickList& picks, const WipeSettings& settings, const CommandPorts& ports) {
  Twipe wipe(ports.files, ports.ui, ports.clock, ports.source, &ports.stop);
  wipe.Multiplier = settings.multiplier;
  // A file that cannot be opened is reported, not passed over while the
  // command goes on to report that it finished.
  wipe.ShowBusy = true;
  // Each file's thumbnails go with its contents: the cache's folders looked
  // at once, then one look-up a folder for each file.
  if (ports.traces != nullptr) ports.traces->LookAtThumbnailFolders();
  wipe.Traces = ports.traces;
  WipeResult result;
  std::set<std::string> listed;
  const auto notReached = [&](const std::string& path, NotReachedReason reason) {
    if (listed.insert(path).second) result.notReached.push_back({path, reason});
  };
  if (ports.threads == nullptr) {
    for (std::size_t i = picks.size(); i-- > 0;) {
      BeforeOverwrite(wipe, picks[i], settings, ports);
      wipe.Execute();
      if (wipe.NotReached()) notReached(picks[i].path, wipe.Outcome().notReached);
    }
    return result;
  }
  // Several files under way: each is opened, checked and, when it cannot be
  // accessed, reported here in walk order; its passes then run beside the
  // walk. An error or a stop ends them all at their next block.
  OverwritesInFlight inFlight(*ports.threads, ports.stop);
  std::vector<std::string> handed;
  for (std::size_t i = picks.size(); i-- > 0;) {
    if (auto overwrite = PrepareOverwrite(wipe, picks[i], settings, ports)) {
      inFlight.Hand(std::move(overwrite));
      handed.push_back(picks[i].path);
    }
  }
  const std::vector<OverwriteOutcome> outcomes = inFlight.Finish();
  for (std::size_t k = 0; k < handed.size(); ++k) {
    if (outcomes[k].NotReached()) notReached(handed[k], outcomes[k].notReached);
  }
  return result;
}

}  // namespace kw
