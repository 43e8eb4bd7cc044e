#include "platform/window/panel.h"

namespace kw {

Panel::Panel(QWidget* parent) : QLabel(parent) {
  // Outer and inner bevel lowered: a two-pixel sunken frame.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setAlignment(Qt::AlignCenter);
  setTextFormat(Qt::PlainText);
}

void Panel::SetCaption(const std::string& text) { setText(QString::fromStdString(text)); }

std::string Panel::Caption() const { return text().toStdString(); }

void Panel::RepaintNow() { repaint(); }

}  // namespace kw
