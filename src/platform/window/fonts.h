#pragma once
// The window font: "MS Sans Serif" stands for the desktop's sans-serif face,
// at the same character height in pixels.

#include <QColor>
#include <QFont>

namespace kw {

QFont MsSansSerif(int pixelHeight);

// The colours of the window system's component model.
inline const QColor kClRed{0xFF, 0x00, 0x00};
inline const QColor kClGreen{0x00, 0x80, 0x00};
inline const QColor kClBlack{0x00, 0x00, 0x00};

}  // namespace kw
