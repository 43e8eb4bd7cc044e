#pragma once
// The program's start on a machine without a display, shared by the program
// file that a user runs (main.cpp) and the window program it hands a display
// to (window_main.cpp).

namespace kw {

// Shown as the caption of message boxes and before the terminal's messages.
inline constexpr const char* kProgramTitle = "Kestrane Wipe";

// Makes the machine's objects (the drives' file layer, the clock, the byte
// source, the threads), deletes the filler files a killed free-space wipe
// left behind, and runs the command-line wipe over the terminal. Returns the
// exit status (RunWithoutDisplay). Startup() must have been set.
int StartWithoutDisplay();

}  // namespace kw
