#include "ui/command_ui.h"

#include "platform/window/command_loop.h"

namespace kw {

CommandUserInterface::CommandUserInterface(UserInterface& window)
    : window_(window), gui_(std::this_thread::get_id()) {}

void CommandUserInterface::Attach(CommandLoop* loop) { loop_ = loop; }

bool CommandUserInterface::OnWorker() const { return loop_ != nullptr && std::this_thread::get_id() != gui_; }

void CommandUserInterface::ShowMessage(const std::string& text) {
  if (!OnWorker()) {
    window_.ShowMessage(text);
    return;
  }
  // The status line shows what led to the message before the box opens.
  loop_->Call([this, &text] {
    Flush();
    window_.ShowMessage(text);
  });
}

void CommandUserInterface::SetStatus(const std::string& text, bool repaintNow) {
  if (!OnWorker()) {
    window_.SetStatus(text, repaintNow);
    return;
  }
  std::lock_guard lock(mutex_);
  if (pending_) pending_->assign(text);
  else pending_.emplace(text);
  pendingRepaint_ = repaintNow;
}

void CommandUserInterface::SetBusyCursor(bool busy) {
  if (!OnWorker()) {
    window_.SetBusyCursor(busy);
    return;
  }
  loop_->Post([this, busy] {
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
