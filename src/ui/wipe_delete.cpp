// The main window's Wipe and Delete commands, which act on the files of the
// pick list.

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <chrono>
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
  return !picked || (files.IdentifyName(path, now) == 0 && now.file == picked->file);
}

}  // namespace

void Tmain::ClearReadOnly(const std::string& path) {
  // Neither result is examined: for a file that is not there nothing
  // changes, and the overwrite then meets the file as it is.
  const int attributes = files_.GetAttributes(path);
  files_.SetAttributes(path, attributes & ~kAttrReadOnly);
}

void Tmain::wipebuttonClick(QObject*) {
  // A text that is no whole number counts as the spin edit's minimum, 1.
  wipe1.Multiplier = SpinEdit1->Value();
  // A file that cannot be opened is reported ("Cannot access ..."), not
  // passed over while the command goes on to report that it finished.
  wipe1.ShowBusy = true;
  ScreenCursor::SetBusy(true);
  // Last to first. An I/O error leaves here at once: the default error
  // handler shows it, the failing path stays in the status line, Wipe stays
  // enabled and the cursor busy.
  //
  // The path shows while its file is overwritten: the status line is painted
  // at once, and with it whatever else of the window is waiting to be
  // painted. The whole window is painted again at once for the first file
  // and then whenever a tenth of a second has passed since, so that parts of
  // it the screen lost meanwhile come back while the walk still runs; doing
  // so for every file would cost ten times what a small file's overwrite
  // costs, for pixels that are already on the screen.
  using Clock = std::chrono::steady_clock;
  constexpr auto kWholeWindowEvery = std::chrono::milliseconds(100);
  Clock::time_point lastWholeWindow;
  bool first = true;
  // Files whose passes the file system put elsewhere than their old bytes,
  // each named once however often it was picked.
  std::vector<std::string> notReached;
  std::set<std::string> listed;
  for (std::size_t i = PathList.size(); i-- > 0;) {
    const std::string path = PathList[i];
    wipe1.FileName = path;
    wipe1.Picked = i < PathIdentities.size() ? PathIdentities[i] : std::nullopt;
    if (wipereadonly->isChecked() && LeadsToPickedFile(files_, path, wipe1.Picked)) ClearReadOnly(path);
    status->SetCaption(path);
    const Clock::time_point now = Clock::now();
    if (first || now - lastWholeWindow >= kWholeWindowEvery) {
      repaint();
      lastWholeWindow = now;
      first = false;
    } else {
      status->RepaintNow();
    }
    wipe1.Execute();
    if (wipe1.NotReached() && listed.insert(path).second) notReached.push_back(path);
  }
  wipe1.Picked.reset();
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
  for (std::size_t i = PathList.size(); i-- > 0;) {
    const std::string path = PathList[i];
    if (files_.DeleteFile(path) == 0) {
      status->SetCaption("file " + path + " deleted...");
    } else {
      // Missing, read-only, in use or denied: one text for every cause.
      const std::string text = "error: file " + path + " not found. not deleted.";
      status->SetCaption(text);
      ui_.ShowMessage(text);
    }
  }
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
