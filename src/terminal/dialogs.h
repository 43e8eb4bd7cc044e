#pragma once
// The plain message box and the confirmation dialog. main() makes the
// program's one set (the window's boxes with a display, the terminal without)
// and hands it to what talks to the user; tests hand in their own. The
// terminal form needs no window system (terminal_dialogs.cpp); the message
// boxes are the window layer's (dialogs.cpp).

#include <cstdio>
#include <string>

class QString;

namespace kw {

// Room in a title bar beside its caption: the window manager's buttons
// (menu, minimise, maximise, close) and its margins.
inline constexpr int kTitleBarAllowance = 140;
// The least width of a message box whose caption is caption: the caption in
// the title font plus kTitleBarAllowance.
int MessageBoxWidthFor(const QString& caption);

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // A plain message box: the application title as caption, no icon, one "OK"
  // button. Returns when the user has closed it.
  virtual void ShowMessage(const std::string& text) = 0;
  // Caption "Confirm", a question mark, "OK" (the default) and "Cancel" (also
  // Esc and closing the dialog). True for "OK".
  virtual bool Confirm(const std::string& text) = 0;
};

class CommandLoop;

// Qt message boxes, each at least MessageBoxWidthFor(its caption) wide. While
// a command of commands runs, its boxes block no window (CommandLoop::ShowBox);
// without commands every box is modal.
class WidgetDialogs final : public Dialogs {
 public:
  explicit WidgetDialogs(CommandLoop* commands = nullptr) : commands_(commands) {}
  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;

 private:
  CommandLoop* commands_;
};

// The terminal form, for a machine without a display: messages go to the
// error stream as "<title>: <text>"; the confirmation asks there and reads
// one line of the input stream.
class TerminalDialogs final : public Dialogs {
 public:
  explicit TerminalDialogs(std::FILE* in = stdin, std::FILE* out = stderr) : in_(in), out_(out) {}
  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;

  // "ok", "o", "yes" or "y" in any case, blanks around it ignored.
  static bool IsYes(const std::string& answer);

 private:
  std::FILE* in_;
  std::FILE* out_;
};

}  // namespace kw
