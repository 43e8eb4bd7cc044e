/*
 * Forwards the engine's calls to the main window: messages and questions go to the form's dialogs,
 * status text to its status panel, which repaints at once on request, and the busy state to the
 * screen cursor.
 */
#include "ui/main_ui.h"

#include "terminal/dialogs.h"
#include "widgets/panel.h"
#include "desktop/screen.h"
#include "ui/addlist.h"

namespace kw {

void MainUserInterface::ShowMessage(const std::string& text) { form_.UserDialogs().ShowMessage(text); }

bool MainUserInterface::Confirm(const std::string& text) { return form_.UserDialogs().Confirm(text); }

void MainUserInterface::SetStatus(const std::string& text, bool repaintNow) {
  form_.status->SetCaption(text);
  if (repaintNow) form_.status->RepaintNow();
}

void MainUserInterface::SetBusyCursor(bool busy) { ScreenCursor::SetBusy(busy); }

}  // namespace kw
