// The window layer's answers, from Qt.

#include <QApplication>

#include "terminal/window_system.h"

namespace kw::window_system {

void QuitEventLoop(int status) {
  if (QCoreApplication::instance() != nullptr) QCoreApplication::exit(status);
}

void NameApplication(const std::string& title) {
  // The application name, not the display name: Qt would append a display
  // name to every window caption ("Confirm — ..."), which the captions here
  // must not carry.
  if (QCoreApplication::instance() != nullptr) QCoreApplication::setApplicationName(QString::fromStdString(title));
}

}  // namespace kw::window_system
