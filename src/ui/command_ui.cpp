#include "ui/command_ui.h"

#include "desktop/command_loop.h"

namespace kw {

CommandUserInterface::CommandUserInterface(UserInterface& window)
    : window_(window), gui_(std::this_thread::get_id()) {}

void CommandUserInterface::Attach(CommandLoop* loop) { loop_.store(loop, std::memory_order_release); }

CommandLoop* CommandUserInterface::WorkersLoop() const {
  return std::this_thread::get_id() != gui_ ? loop_.load(std::memory_order_acquire) : nullptr;
}

void CommandUserInterface::ShowMessage(const std::string& text) {
  CommandLoop* const loop = WorkersLoop();
  if (loop == nullptr) {
    window_.ShowMessage(text);
    return;
  }
  // The status line shows what led to the message before the box opens.
  loop->Call([this, &text] {
    Flush();
    window_.ShowMessage(text);
  });
}

bool CommandUserInterface::Confirm(const std::string& text) {
  CommandLoop* const loop = WorkersLoop();
  if (loop == nullptr) return window_.Confirm(text);
  bool ok = false;
  loop->Call([this, &text, &ok] {
    Flush();
    ok = window_.Confirm(text);
  });
  return ok;
}

void CommandUserInterface::SetStatus(const std::string& text, bool repaintNow) {
  if (std::this_thread::get_id() == gui_) {
    // Newer than any text that waits.
    {
      std::lock_guard lock(mutex_);
      pending_.reset();
    }
    window_.SetStatus(text, repaintNow);
    return;
  }
  // Any other thread waits for a frame of the command's loop, also between
  // two runs (a file of the command-line wipe still under way while the next
  // question is open): the window is the GUI thread's alone.
  std::lock_guard lock(mutex_);
  if (pending_) pending_->assign(text);
  else pending_.emplace(text);
  pendingRepaint_ = repaintNow;
}

void CommandUserInterface::SetBusyCursor(bool busy) {
  CommandLoop* const loop = WorkersLoop();
  if (loop == nullptr) {
    window_.SetBusyCursor(busy);
    return;
  }
  loop->Post([this, busy] {
    Flush();
    window_.SetBusyCursor(busy);
  });
}

void CommandUserInterface::Flush() {
  std::optional<std::string> text;
  bool repaint = false;
  {
    std::lock_guard lock(mutex_);
    text.swap(pending_);
    repaint = pendingRepaint_;
  }
  if (text) window_.SetStatus(*text, repaint);
}

}  // namespace kw
