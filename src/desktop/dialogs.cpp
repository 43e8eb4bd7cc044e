#include "terminal/dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>

#include "terminal/application.h"
#include "desktop/command_loop.h"

namespace kw {

namespace {

// A message box sizes itself to its text, and a short text gives a box whose
// title bar cannot show the caption: the window manager elides it ("K…e").
// The box is made at least as wide as the caption in the title font plus
// the window manager's buttons and margins.
class CaptionedMessageBox final : public QMessageBox {
 public:
  using QMessageBox::QMessageBox;

 protected:
  void showEvent(QShowEvent* event) override {
    QMessageBox::showEvent(event);  // sizes the box to its text
    WidenForCaption();
  }
  bool event(QEvent* event) override {
    const bool handled = QMessageBox::event(event);
    // A new layout or font sizes the box again.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::FontChange) WidenForCaption();
    return handled;
  }

 private:
  void WidenForCaption() {
    const int needed = MessageBoxWidthFor(windowTitle());
    if (width() >= needed) return;
    int height = this->height();
    if (layout() != nullptr && layout()->hasHeightForWidth())
      height = std::max(height, layout()->totalHeightForWidth(needed));
    setFixedSize(needed, height);
  }
};

}  // namespace

int MessageBoxWidthFor(const QString& caption) {
  // Title bars draw their caption in the title font, often bold.
  QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title.setBold(true);
  return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarAllowance;
}

void WidgetDialogs::ShowMessage(const std::string& text) {
  CaptionedMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Application::Title()),
                          QString::fromStdString(text), QMessageBox::Ok);
  // Paths may hold "<" and "&": the text is shown as it is.
  box.setTextFormat(Qt::PlainText);
  // A long command's box leaves the main window free to be closed.
  if (commands_ != nullptr && commands_->Running()) {
    commands_->ShowBox(box);
    return;
  }
  box.exec();
}

bool WidgetDialogs::Confirm(const std::string& text) {
  CaptionedMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QString::fromStdString(text),
                          QMessageBox::Ok | QMessageBox::Cancel);
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Cancel);
  // A long command's question (a folder's counts) must take its answer while
  // the command's other input is thrown away.
  if (commands_ != nullptr && commands_->Running()) return commands_->ShowQuestion(box);
  return box.exec() == QMessageBox::Ok;
}

}  // namespace kw
