#include "engine/wipe_command.h"

#include <set>

#include "engine/wipe1.h"
#include "platform/picked_file.h"

namespace kw {

void ClearPickedReadOnly(FileSystem& files, const PickedFile& picked) {
  // Neither result is examined: for a file that is not there nothing
  // changes. A file that is not read-only has nothing to clear, and its name
  // needs no looking at.
  const std::optional<int> attributes = files.GetAttributes(picked.path);
  if (attributes && (*attributes & kAttrReadOnly) == 0) return;
  // The read-only bit of another file the name leads to now is not the
  // user's to clear.
  if (!NameLeadsToPickedFile(files, picked.path, picked.identity)) return;
  static_cast<void>(files.SetAttributes(picked.path, attributes.value_or(0) & ~kAttrReadOnly));
}

WipeResult WipePickedFiles(const PickList& picks, const WipeSettings& settings, const CommandPorts& ports) {
  Twipe wipe(ports.files, ports.ui, ports.clock, ports.source, &ports.stop);
  wipe.Multiplier = settings.multiplier;
  // A file that cannot be opened is reported, not passed over while the
  // command goes on to report that it finished.
  wipe.ShowBusy = true;
  WipeResult result;
  std::set<std::string> listed;
  for (std::size_t i = picks.size(); i-- > 0;) {
    const PickedFile& picked = picks[i];
    wipe.FileName = picked.path;
    wipe.Picked = picked.identity;
    if (settings.clearReadOnly) ClearPickedReadOnly(ports.files, picked);
    ports.ui.SetStatus(picked.path, true);
    wipe.Execute();
    if (wipe.NotReached() && listed.insert(picked.path).second) result.notReached.push_back(picked.path);
  }
  return result;
}

}  // namespace kw
