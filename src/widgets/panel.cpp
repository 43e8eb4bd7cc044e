#include "widgets/panel.h"

#include <QAccessible>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>

#include "widgets/accessible_panel.h"

namespace kw {

Panel::Panel(QWidget* parent) : QLabel(parent) {
  static const bool factoryInstalled = [] {
    QAccessible::installFactory(&AccessiblePanelFactory);
    return true;
  }();
  (void)factoryInstalled;
  // Outer and inner bevel lowered: a two-pixel sunken frame.
  setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
  setAlignment(Qt::AlignCenter);
  setTextFormat(Qt::PlainText);
  // The panel paints its own background (the window colour its parent shows
  // through a label), so a repaint does not have to paint the parent first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void Panel::SetCaption(const std::string& text) {
  const QString caption = QString::fromStdString(text);
  const QString before = this->text();
  if (caption == before) return;
  setText(caption);
  // Screen readers hear the new text: the old one removed, the new one put
  // in its place.
  QAccessibleTextUpdateEvent event(this, 0, before, caption);
  QAccessible::updateAccessibility(&event);
}

std::string Panel::Caption() const { return text().toStdString(); }

// A status line may be repainted once for every file of a long walk. Only the
// text changes, so only the inside of the bevel is painted: the style's bevel
// costs as much to draw as the text.
void Panel::RepaintNow() { repaint(contentsRect()); }

// Pixel for pixel what a label with this frame paints over its parent.
void Panel::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  painter.fillRect(event->rect(), palette().window());
  if (!contentsRect().contains(event->rect())) drawFrame(&painter);
  style()->drawItemText(&painter, contentsRect(), alignment(), palette(), isEnabled(), text(), foregroundRole());
}

}  // namespace kw
