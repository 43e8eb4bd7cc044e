#pragma once
// What the application object asks of the window system. A program links
// exactly one of the two layers that answer: the desktop layer (kw_desktop,
// Qt), or the terminal layer (kw_terminal), which has no window system and
// so no event loop. The program that runs without a display links the
// latter and loads no Qt library at all.

#include <string>

namespace kw {

namespace window_system {

// Ends the event loop that is running, if any, with status.
void QuitEventLoop(int status);
// Gives the window system the application's name, once it has one.
void NameApplication(const std::string& title);

}  // namespace window_system
}  // namespace kw
