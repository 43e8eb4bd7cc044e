#pragma once
// The screen cursor and the clipboard.

namespace kw {

// One state, busy (hourglass) or default; setting default clears busy however
// often busy was set. Does nothing without a QApplication.
class ScreenCursor {
 public:
  static void SetBusy(bool busy);
  static bool Busy();
};

// Empties the clipboard of every format.
void ClearClipboard();

}  // namespace kw
