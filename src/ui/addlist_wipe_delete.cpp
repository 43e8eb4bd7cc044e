// The main window's Wipe and Delete commands: the window hands the pick list
// to the engine's walks on the worker and shows their results.

#include <QAction>
#include <QCheckBox>
#include <QPushButton>
#include <string>
#include <vector>

#include "engine/delete_command.h"
#include "engine/not_reached.h"
#include "engine/wipe_command.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "widgets/spin_edit.h"
#include "ui/addlist.h"

namespace kw {

void Tmain::wipebuttonClick(QObject*) {
  // A text that is no whole number counts as the spin edit's minimum, 1.
  const WipeSettings settings{SpinEdit1->Value(), wipereadonly->isChecked()};
  ScreenCursor::SetBusy(true);
  // The walk runs on the worker, on a copy; the window shows each path (and
  // a long file's progress) at the next display frame while its file is
  // overwritten.
  //
  // An I/O error leaves here at once: the default error handler shows it,
  // the failing path stays in the status line, Wipe stays enabled and the
  // cursor busy.
  const PickList picks = pathList_;
  WipeResult result;  // filled in by the worker, read here once it has ended
  const bool finished = RunCommand([&] { result = WipePickedFiles(picks, settings, Ports()); });
  if (!finished) return;
  if (result.cancelled) {
    // Nothing was written: the pick list stays as it was, for another try.
    status->SetCaption("cancelled");
    ScreenCursor::SetBusy(false);
    return;
  }
  wipedFolders_ = std::move(result.folders);
  // Said before the command reports that it finished: "finished" alone would
  // pass those files off as destroyed.
  if (!result.notReached.empty()) ui_.ShowMessage(NotReachedMessage(result.notReached));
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
  const PickList picks = pathList_;
  // Each file's outcome is shown as the walk reaches it.
  const std::vector<WipedFolder> wiped = wipedFolders_;
  const bool finished = RunCommand([&] { static_cast<void>(DeletePickedFiles(picks, Ports(), wiped)); });
  if (!finished) return;
  repaint();
  DisablePickListCommands();
  deletebutton->setEnabled(false);
  ScreenCursor::SetBusy(false);
  UnpickAll();
  wipedFolders_.clear();
  status->SetCaption("delete operation finished");
  ShowFilesAsTheyNowAre();
}

}  // namespace kw
