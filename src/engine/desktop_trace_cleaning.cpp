#include "engine/desktop_trace_cleaning.h"

#include "engine/overwrite_outcome.h"
#include "platform/io_error.h"

namespace kw {

std::string TraceHostPath(const std::string& path, const DriveMap& drives) {
  if (!path.empty() && path.front() == '/') return path;
  return drives.ToHost(path).value_or(std::string());
}

void DestroyThumbnailsOf(const std::string& path, std::int64_t passes, DesktopTraces& traces, const DriveMap& drives,
                         const FilePasses& run) {
  if (passes <= 0) return;  // no pass touched the file's contents
  const std::string host = TraceHostPath(path, drives);
  if (host.empty()) return;
  const std::vector<OpenedThumbnail> thumbnails = traces.OpenThumbnails(host);
  // A thumbnail is a small copy of the contents: no block map is asked of it.
  const FilePasses thumbnailRun{traces.ThumbnailFiles(), run.ui, run.clock, run.source, run.stop, nullptr, false,
                                run.readBack};
  std::size_t next = 0;
  try {
    for (; next < thumbnails.size(); ++next) {
      const OpenedThumbnail& thumbnail = thumbnails[next];
      OverwriteOutcome outcome;
      OverwriteOpenFile(thumbnailRun, thumbnail.path, passes, thumbnail.size, thumbnail.file, outcome);
      // One that has gone or been made again meanwhile is not ours to delete.
      static_cast<void>(traces.RemoveThumbnail(thumbnail));
    }
  } catch (...) {
    // The one under way has been closed by its passes; the others not begun.
    for (++next; next < thumbnails.size(); ++next)
      static_cast<void>(traces.ThumbnailFiles().TryClose(thumbnails[next].file));
    throw;
  }
}

std::string UnreadableListsMessage(const std::vector<std::string>& lists) {
  std::string text = "recent files list left as it was (it could not be read or written):";
  for (const std::string& list : lists) text += " " + list;
  return text;
}

void ForgetRemovedNames(const std::vector<std::string>& paths, DesktopTraces* traces, const DriveMap& drives,
                        UserInterface& ui) {
  if (traces == nullptr || paths.empty()) return;
  std::vector<std::string> hosts;
  hosts.reserve(paths.size());
  for (const std::string& path : paths) {
    std::string host = TraceHostPath(path, drives);
    if (!host.empty()) hosts.push_back(std::move(host));
  }
  const RecentCleaning cleaning = traces->ForgetRecent(hosts);
  if (!cleaning.unreadable.empty()) ui.ShowMessage(UnreadableListsMessage(cleaning.unreadable));
}

void ForgetRemovedNames(const std::vector<std::string>& paths, const CommandPorts& ports) {
  ForgetRemovedNames(paths, ports.traces, ports.files.Drives(), ports.ui);
}

}  // namespace kw
