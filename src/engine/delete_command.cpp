#include "engine/delete_command.h"

#include "engine/desktop_trace_cleaning.h"

namespace kw {

std::vector<DeleteOutcome> DeletePickedFiles(const PickList& picks, const CommandPorts& ports) {
  std::vector<DeleteOutcome> outcomes;
  outcomes.reserve(picks.size());
  // The names removed lose their recent-files entries too, also those
  // removed before a stop.
  const auto forgetRemoved = [&] {
    std::vector<std::string> removed;
    for (const DeleteOutcome& outcome : outcomes) {
      if (outcome.deleted) removed.push_back(outcome.path);
    }
    ForgetRemovedNames(removed, ports);
  };
  for (std::size_t i = picks.size(); i-- > 0;) {
    if (ports.stop.Requested()) {
      forgetRemoved();
      throw Stopped{};
    }
    const PickedFile& picked = picks[i];
    // Only where the name still leads to the file picked under it: a
    // directory moved or replaced by a link meanwhile would otherwise make
    // Delete remove a file the user never picked. A name that led to no file
    // when it was picked has nothing to tell another file from, as for Wipe.
    const std::error_code result = picked.identity ? ports.files.DeletePicked(picked.path, *picked.identity)
                                                   : ports.files.DeleteFile(picked.path);
    outcomes.push_back({picked.path, !result});
    if (!result) {
      ports.ui.SetStatus("file " + picked.path + " deleted...", false);
    } else {
      // Missing, another file now, read-only, in use or denied: one text for
      // every cause.
      const std::string text = "error: file " + picked.path + " not found. not deleted.";
      ports.ui.SetStatus(text, false);
      ports.ui.ShowMessage(text);
    }
  }
  forgetRemoved();
  return outcomes;
}

}  // namespace kw
