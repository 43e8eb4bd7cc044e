#pragma once
// The engine's user, recorded: every message box, status text and cursor
// change in the order asked for, and the same split by kind.

#include <functional>
#include <string>
#include <vector>

#include "engine/user_interface.h"

namespace kw::testing {

struct UiEvent {
  // kGoEnabled and kGoDisabled are put in by tests that watch a button too.
  enum Kind { kBusy, kDefault, kStatus, kMessage, kGoEnabled, kGoDisabled } kind;
  std::string text;
  bool repaint = false;
};

class RecordingUi final : public UserInterface {
 public:
  void ShowMessage(const std::string& text) override {
    messages.push_back(text);
    events.push_back({UiEvent::kMessage, text});
    if (onMessage) onMessage(text);
  }
  // Answers from `answers` in turn, Cancel once they are used up.
  bool Confirm(const std::string& text) override {
    questions.push_back(text);
    events.push_back({UiEvent::kMessage, "? " + text});
    if (onQuestion) onQuestion(text);
    const bool ok = asked_ < answers.size() && answers[asked_];
    ++asked_;
    return ok;
  }
  void SetStatus(const std::string& text, bool repaintNow) override {
    status = text;
    if (repaintNow) repainted.push_back(text);
    events.push_back({UiEvent::kStatus, text, repaintNow});
  }
  void SetBusyCursor(bool busy) override {
    cursor.push_back(busy);
    events.push_back({busy ? UiEvent::kBusy : UiEvent::kDefault, {}});
    if (busy && onBusy) onBusy();
  }

  void ShowProgress(long long written, long long target, long long elapsedMs) override {
    progress.push_back(written);
    if (onProgress) onProgress(written, target, elapsedMs);
  }

  // Every status text, in order.
  std::vector<std::string> Statuses() const {
    std::vector<std::string> out;
    for (const auto& e : events)
      if (e.kind == UiEvent::kStatus) out.push_back(e.text);
    return out;
  }
  // "B" busy, "D" default, in order.
  std::string Cursors() const {
    std::string out;
    for (bool busy : cursor) out += busy ? 'B' : 'D';
    return out;
  }
  // The last thing asked was the status "done." without a repaint.
  bool DoneShown() const {
    return !events.empty() && events.back().kind == UiEvent::kStatus && events.back().text == "done." &&
           !events.back().repaint;
  }

  std::vector<std::string> messages;
  std::vector<std::string> questions;
  std::vector<bool> answers;
  std::vector<long long> progress;  // the bytes written at each progress call
  std::function<void(long long, long long, long long)> onProgress;
  std::string status;                  // the latest
  std::vector<std::string> repainted;  // the texts set with an immediate repaint
  std::vector<bool> cursor;
  std::vector<UiEvent> events;
  std::function<void(const std::string&)> onMessage;   // runs while the box would be up
  std::function<void()> onBusy;                        // runs when the cursor turns busy
  std::function<void(const std::string&)> onQuestion;  // runs while the question would be up

 private:
  std::size_t asked_ = 0;
};

}  // namespace kw::testing
