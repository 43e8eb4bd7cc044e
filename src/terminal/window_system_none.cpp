// The terminal layer's answers: no window system is linked in.

#include "terminal/window_system.h"

namespace kw::window_system {

void QuitEventLoop(int) {}

void NameApplication(const std::string&) {}

}  // namespace kw::window_system
