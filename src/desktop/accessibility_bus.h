#pragma once
// The desktop's accessibility bus (AT-SPI), which screen readers use to read
// the windows.
//
// Qt 6.4's bridge answers org.freedesktop.DBus.Properties calls by reading
// two arguments, and GetAll carries only one: a client that asks an object
// for all its properties made the program read past the message's arguments
// and crash. Once the bridge is serving, its object tree is put behind a
// guard that answers GetAll itself (one Get per property, through the bridge)
// and refuses property calls that lack their arguments; everything else goes
// to the bridge unchanged.

namespace kw {

// Watches for the bridge to start serving, and guards it from then on. Call
// it once the QApplication exists; without a session bus it does nothing.
void GuardAccessibilityBus();

}  // namespace kw
