#include "platform/window/dialogs.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <algorithm>
#include <cctype>

#include "platform/window/application.h"
#include "platform/window/command_loop.h"

namespace kw {

namespace {

Dialogs*& Installed() {
  static Dialogs* installed = nullptr;
  return installed;
}

void WriteAll(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

}  // namespace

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
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(Application::Title()),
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
  QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), QString::fromStdString(text),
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
  for (auto it = first; it < last; ++it)
    word.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(*it))));
  return word == "ok" || word == "o" || word == "yes" || word == "y";
}

}  // namespace kw
