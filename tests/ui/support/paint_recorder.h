#pragma once
// The texts a panel was painted with, as the paints happened.

#include <QEvent>
#include <QObject>
#include <string>
#include <vector>

#include "widgets/panel.h"

namespace kw::testing {

class PaintRecorder final : public QObject {
 public:
  enum class Keep { kEveryPaint, kEachTextOnce };
  explicit PaintRecorder(Panel* panel, Keep keep = Keep::kEveryPaint) : panel_(panel), keep_(keep) {
    panel_->installEventFilter(this);
  }
  ~PaintRecorder() override { panel_->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != panel_ || event->type() != QEvent::Paint || paused) return false;
    const std::string text = panel_->Caption();
    if (keep_ == Keep::kEveryPaint || painted.empty() || painted.back() != text) painted.push_back(text);
    return false;
  }
  std::vector<std::string> painted;
  bool paused = false;  // paints meanwhile are not recorded

 private:
  Panel* panel_;
  Keep keep_;
};

}  // namespace kw::testing

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kw::testing {

// The texts a panel was painted with, for a command's worker thread to wait
// on: WaitFor returns once the panel has been painted with text.
class PaintWaiter final : public QObject {
 public:
  explicit PaintWaiter(Panel* panel) : panel_(panel) { panel_->installEventFilter(this); }
  ~PaintWaiter() override { panel_->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == panel_ && event->type() == QEvent::Paint) {
      std::lock_guard lock(mutex_);
      painted_.push_back(panel_->Caption());
      changed_.notify_all();
    }
    return false;
  }
  // Any thread: true once text has been painted (before timeout).
  bool WaitFor(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const auto& t : painted_)
        if (t == text) return true;
      return false;
    });
  }
  std::vector<std::string> Painted() {
    std::lock_guard lock(mutex_);
    return painted_;
  }

 private:
  Panel* panel_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> painted_;
};

}  // namespace kw::testing
