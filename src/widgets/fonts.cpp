/*
 * Builds the window font at a pixel height, and narrows a font's stretch until a caption fits a
 * width.
 */
#include "widgets/fonts.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <algorithm>

namespace kw {

QFont MsSansSerif(int pixelHeight) {
  QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(pixelHeight);
  font.setBold(false);
  font.setItalic(false);
  return font;
}

QFont FitToWidth(QFont font, const QString& text, int width) {
  QString plain = text;
  plain.remove(QLatin1Char('&'));
  const int natural = QFontMetrics(font).horizontalAdvance(plain);
  if (natural <= width || natural <= 0) return font;
  // Starts at the ratio needed (90 of 120 pixels gives 75) and lowers it by one until the text
  // fits, never below 50.
  int stretch = std::max(50, 100 * width / natural);
  for (; stretch > 50; --stretch) {
    font.setStretch(stretch);
    if (QFontMetrics(font).horizontalAdvance(plain) <= width) break;
  }
  font.setStretch(stretch);
  return font;
}

}  // namespace kw
