#pragma once
// The engine's side of the user while a command works on a thread of its
// own: every call is carried to the GUI thread. The status text waits in one
// place (the latest text wins) and is shown once per display frame; cursor
// changes follow in the order given; a message box is shown by the GUI thread
// while the worker waits for it to be closed. Called on the GUI thread
// itself, everything goes straight to the window.

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "engine/user_interface.h"

namespace kw {

class CommandLoop;

class CommandUserInterface final : public UserInterface {
 public:
  // window is used on the GUI thread only; this is made on that thread.
  explicit CommandUserInterface(UserInterface& window);

  void ShowMessage(const std::string& text) override;
  bool Confirm(const std::string& text) override;
  void SetStatus(const std::string& text, bool repaintNow) override;
  void SetBusyCursor(bool busy) override;

  // GUI thread: shows the status text that waits, if any.
  void Flush();
  // The command's loop, while one runs (set by the command runner).
  void Attach(CommandLoop* loop);

 private:
  // The loop to carry a call to, when made on another thread than the GUI
  // thread while a command runs.
  CommandLoop* WorkersLoop() const;

  UserInterface& window_;
  const std::thread::id gui_;
  std::atomic<CommandLoop*> loop_{nullptr};
  std::mutex mutex_;
  std::optional<std::string> pending_;
  bool pendingRepaint_ = false;
};

}  // namespace kw
