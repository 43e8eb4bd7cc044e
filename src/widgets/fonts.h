#pragma once
// The window font: "MS Sans Serif" stands for the desktop's sans-serif face,
// at the same character height in pixels.

#include <QColor>
#include <QFont>

namespace kw {

QFont MsSansSerif(int pixelHeight);

// font, narrowed (same height) just enough that text fits in width pixels;
// font itself when it fits already. The desktop's face is often wider than
// the one the window's layout was drawn for, and a fixed-size caption must
// not be cut off.
QFont FitToWidth(QFont font, const QString& text, int width);

// The colours of the window system's component model.
inline const QColor kClRed{0xFF, 0x00, 0x00};
inline const QColor kClGreen{0x00, 0x80, 0x00};
inline const QColor kClBlack{0x00, 0x00, 0x00};

}  // namespace kw
