#pragma once
// The texts a panel was painted with, as the paints happened.

#include <QEvent>
#include <QObject>

#include <string>
#include <vector>

#include "platform/window/panel.h"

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
