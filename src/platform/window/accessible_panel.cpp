/*
 * Gives Qt's accessibility a StatusBar interface for each Panel, answering the Value text with the
 * panel's text and every other text as QAccessibleWidget does.
 */
#include "platform/window/accessible_panel.h"

#include <QAccessibleWidget>

#include "platform/window/panel.h"

namespace kw {

namespace {

class AccessiblePanel final : public QAccessibleWidget {
 public:
  explicit AccessiblePanel(Panel* panel) : QAccessibleWidget(panel, QAccessible::StatusBar) {}

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return static_cast<const Panel*>(widget())->text();
    return QAccessibleWidget::text(t);
  }
};

}  // namespace

QAccessibleInterface* AccessiblePanelFactory(const QString&, QObject* object) {
  // Returning nullptr lets Qt try its other factories for any object that is not a Panel.
  if (auto* panel = qobject_cast<Panel*>(object)) return new AccessiblePanel(panel);
  return nullptr;
}

}  // namespace kw
