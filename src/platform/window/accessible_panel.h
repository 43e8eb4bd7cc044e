#pragma once
// What a screen reader reads of a Panel: a status bar whose name is the
// panel's accessible name and whose value is its text. Panel announces each
// change of its text with a value-changed event.

class QAccessibleInterface;
class QObject;
class QString;

namespace kw {

// The accessible interface for a Panel (nullptr for any other object); Panel
// installs it as a factory.
QAccessibleInterface* AccessiblePanelFactory(const QString& className, QObject* object);

}  // namespace kw
