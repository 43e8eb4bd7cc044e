// The main window's files from outside it: --add, another start of the
// program over the session bus, and drops from other programs.

#include <QTimer>

#include "terminal/application.h"
#include "ui/addlist.h"

namespace kw {

void Tmain::AddArguments(const std::vector<std::string>& arguments) {
  AppendHanded(FilesFromArguments(arguments, start_.startDirectory, files_, start_.homeDirectory));
}

void Tmain::HandInUris(const std::vector<std::string>& uris) {
  // A command walks the pick list on its worker: nothing joins it meanwhile.
  if (commandDepth_ > 0) {
    waitingHandIns_.push_back(uris);
    return;
  }
  AppendHanded(FilesFromUris(uris, files_, start_.homeDirectory));
}

void Tmain::TakeWaitingHandIns() {
  if (commandDepth_ > 0) return;
  std::vector<std::vector<std::string>> waiting;
  waiting.swap(waitingHandIns_);
  for (const auto& uris : waiting) AppendHanded(FilesFromUris(uris, files_, start_.homeDirectory));
}

void Tmain::AppendHanded(const HandedFiles& handed) {
  if (!handed.paths.empty()) AppendToPickList(handed.paths);
  if (handed.notFound.empty() && handed.refused.empty()) return;
  // Once the window is shown and the caller has its answer: at start-up the
  // message loop shows the window before it runs this.
  QTimer::singleShot(0, this, [this, text = NotFoundMessage(handed)] {
    Guard([&] { ui_.ShowMessage(text); });
  });
}

void Tmain::ServeHandIns(HandIn& source) {
  source.Serve(
      [this](const std::vector<std::string>& uris) {
        Guard([&] { HandInUris(uris); });
        RaiseWindow();
      },
      [this] { RaiseWindow(); });
}

void Tmain::RaiseWindow() {
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
}

}  // namespace kw
