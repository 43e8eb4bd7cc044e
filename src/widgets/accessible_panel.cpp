#include "widgets/accessible_panel.h"

#include <QAccessibleWidget>
#include <QFontMetrics>

#include "widgets/panel.h"

namespace kw {

namespace {

// A status bar: its name is the panel's accessible name; its text, read
// through the text interface as a screen reader reads a status bar (and as
// its value), is the panel's text. Nothing of it can be selected or edited.
class AccessiblePanel final : public QAccessibleWidget, public QAccessibleTextInterface {
 public:
  explicit AccessiblePanel(Panel* panel) : QAccessibleWidget(panel, QAccessible::StatusBar) {}

  void* interface_cast(QAccessible::InterfaceType type) override {
    if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
    return QAccessibleWidget::interface_cast(type);
  }

  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Value) return Caption();
    return QAccessibleWidget::text(t);
  }

  // QAccessibleTextInterface
  QString text(int startOffset, int endOffset) const override {
    const QString caption = Caption();
    if (endOffset < 0 || endOffset > caption.size()) endOffset = static_cast<int>(caption.size());
    if (startOffset < 0) startOffset = 0;
    if (startOffset >= endOffset) return {};
    return caption.mid(startOffset, endOffset - startOffset);
  }
  int characterCount() const override { return static_cast<int>(Caption().size()); }
  void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
  int selectionCount() const override { return 0; }
  void addSelection(int, int) override {}
  void removeSelection(int) override {}
  void setSelection(int, int, int) override {}
  int cursorPosition() const override { return 0; }
  void setCursorPosition(int) override {}
  QRect characterRect(int offset) const override {
    // Where the character lies on the screen, the text centred as painted.
    const QString caption = Caption();
    if (offset < 0 || offset >= caption.size()) return {};
    const QWidget* panel = widget();
    const QFontMetrics metrics(panel->font());
    const QRect inside = panel->contentsRect();
    const int left = inside.left() + (inside.width() - metrics.horizontalAdvance(caption)) / 2;
    const int top = inside.top() + (inside.height() - metrics.height()) / 2;
    const QRect local(left + metrics.horizontalAdvance(caption.left(offset)), top,
                      metrics.horizontalAdvance(caption.at(offset)), metrics.height());
    return QRect(panel->mapToGlobal(local.topLeft()), local.size());
  }
  int offsetAtPoint(const QPoint&) const override { return -1; }
  void scrollToSubstring(int, int) override {}
  QString attributes(int offset, int* startOffset, int* endOffset) const override {
    *startOffset = 0;
    *endOffset = characterCount();
    (void)offset;
    return {};
  }

 private:
  QString Caption() const { return static_cast<const Panel*>(widget())->text(); }
};

}  // namespace

QAccessibleInterface* AccessiblePanelFactory(const QString&, QObject* object) {
  if (auto* panel = qobject_cast<Panel*>(object)) return new AccessiblePanel(panel);
  return nullptr;
}

}  // namespace kw
