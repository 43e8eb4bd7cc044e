// The main window's Wipe and Delete commands, which act on the files of the
// pick list.

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <set>
#include <string>
#include <vector>

#include "engine/not_reached.h"
#include "platform/window/file_list_box.h"
#include "platform/window/list_box.h"
#include "platform/window/panel.h"
#include "platform/window/screen.h"
#include "platform/window/spin_edit.h"
#include "ui/addlist.h"

namespace kw {

namespace {

// Whether path still leads to the very file picked under it (with nothing
// recorded there is nothing to tell it from). The read-only bit of another
// file the name leads to now is not the user's to clear.
bool LeadsToPickedFile(FileSystem& files, const std::string& path, const std::optional<NameIdentity>& picked) {
  NameIdentity now;
  return !picked || (!files.IdentifyName(path, now) && now.file == picked->file);
}

}  // namespace

void Tmain::ClearReadOnly(const std::string& path, const std::optional<NameIdentity>& picked) {
  // Neither result is examined: for a file that is not there nothing
  // changes, and the overwrite then meets the file as it is. A file that is
  // not read-only has nothing to clear, and its name needs no looking at.
  const std::optional<int> attributes = files_.GetAttributes(path);
  if (attributes && (*attributes & kAttrReadOnly) == 0) return;
  if (!LeadsToPickedFile(files_, path, picked)) return;
  static_cast<void>(files_.SetAttributes(path, attributes.value_or(0) & ~kAttrReadOnly));
}

void Tmain::wipebuttonClick(QObject*) {
  // A text that is no whole number counts as the spin edit's minimum, 1.
  wipe1.Multiplier = SpinEdit1->Value();
  // A file that cannot be opened is reported ("Cannot access ..."), not
  // passed over while the command goes on to report that it finished.
  wipe1.ShowBusy = true;
  ScreenCursor::SetBusy(true);
  // The walk runs on the worker, on copies; the window shows each path (and
  // a long file's progress) at the next display frame while its file is
  // overwritten.
  //
  // Last to first. An I/O error leaves here at once: the default error
  // handler shows it, the failing path stays in the status line, Wipe stays
  // enabled and the cursor busy.
  //
  // Files whose passes the file system put elsewhere than their old bytes,
  // each named once however often it was picked (filled in by the worker,
  // read here once it has ended).
  std::vector<std::string> notReached;
  const std::vector<std::string> paths = PathList;
  const std::vector<std::optional<NameIdentity>> identities = PathIdentities;
  const bool clearReadOnly = wipereadonly->isChecked();
  const bool finished = RunCommand([&] {
    std::set<std::string> listed;
    for (std::size_t i = paths.size(); i-- > 0;) {
      const std::string& path = paths[i];
      wipe1.FileName = path;
      wipe1.Picked = i < identities.size() ? identities[i] : std::nullopt;
      if (clearReadOnly) ClearReadOnly(path, wipe1.Picked);
      commandUi_.SetStatus(path, true);
      wipe1.Execute();
      if (wipe1.NotReached() && listed.insert(path).second) notReached.push_back(path);
    }
    wipe1.Picked.reset();
  });
  if (!finished) return;
  // Said before the command reports that it finished: "finished" alone would
  // pass those files off as destroyed.
  if (!notReached.empty()) ui_.ShowMessage(NotReachedMessage(notReached));
  status->SetCaption("Vorlent(TM) operation finished");
  status->RepaintNow();
  DisablePickListCommands();
  deletebutton->setEnabled(true);
  ScreenCursor::SetBusy(false);
  ShowFilesAsTheyNowAre();
}

void Tmain::ShowFilesAsTheyNowAre() {
  filelist->Update();
  // The focused Wipe or Delete button has just been disabled, which would
  // hand the focus on to "Add >>", where the next Enter adds the same files
  // again: it goes to the pick list instead.
  pickedbox->setFocus();
}

void Tmain::deletebuttonClick(QObject*) {
  ScreenCursor::SetBusy(true);
  const std::vector<std::string> paths = PathList;
  const std::vector<std::optional<NameIdentity>> identities = PathIdentities;
  const bool finished = RunCommand([&] {
    for (std::size_t i = paths.size(); i-- > 0;) {
      if (stop_.Requested()) throw Stopped{};
      const std::string& path = paths[i];
      // Only where the name still leads to the file picked under it: a
      // directory moved or replaced by a link meanwhile would otherwise make
      // Delete remove a file the user never picked. A name that led to no
      // file when it was picked has nothing to tell another file from, as
      // for Wipe.
      const std::optional<NameIdentity>& picked = i < identities.size() ? identities[i] : std::nullopt;
      const std::error_code result = picked ? files_.DeletePicked(path, *picked) : files_.DeleteFile(path);
      if (!result) {
        commandUi_.SetStatus("file " + path + " deleted...", false);
      } else {
        // Missing, another file now, read-only, in use or denied: one text
        // for every cause.
        const std::string text = "error: file " + path + " not found. not deleted.";
        commandUi_.SetStatus(text, false);
        commandUi_.ShowMessage(text);
      }
    }
  });
  if (!finished) return;
  repaint();
  DisablePickListCommands();
  deletebutton->setEnabled(false);
  ScreenCursor::SetBusy(false);
  pickedbox->Clear();
  PathList.clear();
  PathIdentities.clear();
  status->SetCaption("delete operation finished");
  ShowFilesAsTheyNowAre();
}

}  // namespace kw
