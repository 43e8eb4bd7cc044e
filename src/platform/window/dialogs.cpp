#include "platform/window/dialogs.h"

#include <QApplication>
#include <QEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <algorithm>
#include <cctype>

#include "platform/paths.h"
#include "platform/window/application.h"
#include "platform/window/command_loop.h"

namespace kw {

namespace {

Dialogs*& Installed() {
  static Dialogs* installed = nullptr;
  return installed;
}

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

void WriteAll(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

int MessageBoxWidthFor(const QString& caption) {
  // Title bars draw their caption in the title font, often bold.
  QFont title = QFontDatabase::systemFont(QFontDatabase::TitleFont);
  title.setBold(true);
  return QFontMetrics(title).horizontalAdvance(caption) + kTitleBarAllowance;
}

Dialogs& Dialogs::Current() {
  if (Installed() != nullptr) return *Installed();
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr) {
    static WidgetDialogs widgets;
    return widgets;
  }
  static TerminalDialogs terminal;
  return terminal;
}

Dialogs* Dialogs::SetCurrent(Dialogs* dialogs) {
  Dialogs* previous = Installed();
  Installed() = dialogs;
  return previous;
}

void WidgetDialogs::ShowMessage(const std::string& text) {
  CaptionedMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Application::Title()),
                          QString::fromStdString(text), QMessageBox::Ok);
  // Paths may hold "<" and "&": the text is shown as it is.
  box.setTextFormat(Qt::PlainText);
  // A long command's box leaves the main window free to be closed.
  if (CommandLoop* command = CommandLoop::Active()) {
    command->ShowBox(box);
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
  return box.exec() == QMessageBox::Ok;
}

void TerminalDialogs::ShowMessage(const std::string& text) {
  WriteAll(out_, Application::Title() + ": " + text + "\n");
}

bool TerminalDialogs::Confirm(const std::string& text) {
  WriteAll(out_, "Confirm: " + text + " [OK/Cancel] ");
  std::string line;
  int c;
  while ((c = std::fgetc(in_)) != EOF && c != '\n') line.push_back(static_cast<char>(c));
  if (c == EOF && line.empty()) return false;
  return IsYes(line);
}

bool TerminalDialogs::IsYes(const std::string& answer) {
  auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  auto first = std::find_if_not(answer.begin(), answer.end(), blank);
  auto last = std::find_if_not(answer.rbegin(), answer.rend(), blank).base();
  std::string word;
  for (auto it = first; it < last; ++it) word.push_back(AsciiLower(*it));
  return word == "ok" || word == "o" || word == "yes" || word == "y";
}

}  // namespace kw
