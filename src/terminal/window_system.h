#pragma once
// What the application object and the dialogs ask of the window system. A
// program links exactly one of the two layers that answer: the window layer
// (kw_platform_window, Qt), or the terminal layer (kw_platform_terminal),
// which has no window system and so no event loop and no message boxes. The
// program that runs without a display links the latter and loads no Qt
// library at all.

#include <string>

namespace kw {

class Dialogs;

namespace window_system {

// Ends the event loop that is running, if any, with status.
void QuitEventLoop(int status);
// Gives the window system the application's name, once it has one.
void NameApplication(const std::string& title);
// The message boxes while a window application object exists; nullptr
// otherwise (the dialogs then use the terminal).
Dialogs* WindowDialogs();

}  // namespace window_system
}  // namespace kw
