/*
 * Builds the window font from the desktop's general font, hinted sans-serif, at the given pixel
 * height, never bold or italic.
 */
#include "platform/window/fonts.h"

#include <QFontDatabase>

namespace kw {

QFont MsSansSerif(int pixelHeight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

}  // namespace kw
