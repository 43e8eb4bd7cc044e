#pragma once
// A panel with a lowered double bevel and one line of centred text. To a
// screen reader it is a status bar with its text as value
// (accessible_panel.h).

#include <QLabel>
#include <string>

namespace kw {

class Panel : public QLabel {
  Q_OBJECT
 public:
  explicit Panel(QWidget* parent = nullptr);
  void SetCaption(const std::string& text);
  std::string Caption() const;
  // Paints the panel now, without waiting for the event loop.
  void RepaintNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace kw
