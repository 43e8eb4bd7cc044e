#pragma once
// What a screen reader reads of a Panel: a status bar whose name is the
// panel's accessible name and whose text (through the text interface, and as
// its value) is the panel's text. Panel announces each change of its text
// with a text-update event, which the desktop's bridge passes on as the
// text removed and the text inserted.

class QAccessibleInterface;
class QObject;
class QString;

namespace kw {

// The accessible interface for a Panel (nullptr for any other object); Panel
// installs it as a factory.
QAccessibleInterface* AccessiblePanelFactory(const QString& className, QObject* object);

}  // namespace kw
