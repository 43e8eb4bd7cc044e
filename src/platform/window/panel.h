#pragma once
// A panel with a lowered double bevel and one line of centred text.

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
