#include "desktop/screen.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>

namespace kw {

namespace {
bool busyState = false;

bool HaveGui() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
}  // namespace

void ScreenCursor::SetBusy(bool busy) {
  if (!HaveGui()) return;
  if (busy && !busyState) QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
  if (!busy) {
    while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  }
  busyState = busy;
}

bool ScreenCursor::Busy() {
  return busyState && HaveGui() && QGuiApplication::overrideCursor() != nullptr &&
         QGuiApplication::overrideCursor()->shape() == Qt::WaitCursor;
}

void ClearClipboard() {
  if (!HaveGui()) return;
  QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
}

}  // namespace kw
