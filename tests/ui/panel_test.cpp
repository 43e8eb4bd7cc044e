// The status panel: it paints exactly what a label with the same sunken frame
// shows over its parent, and a repaint of a new text alone leaves the screen
// showing the panel as a full paint draws it.

#include "widgets/panel.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QWidget>
#include <memory>
#include <string>

namespace kw {
namespace {

QImage Pixels(const QPixmap& pixmap) { return pixmap.toImage().convertToFormat(QImage::Format_RGB32); }

// A window coloured as the main window is, a panel at the status line's
// place and a label of the same frame beside it.
struct Scene {
  Scene() {
    window.resize(531, 60);
    QPalette palette = window.palette();
    palette.setColor(QPalette::Window, palette.color(QPalette::Button));
    window.setPalette(palette);
    window.setAutoFillBackground(true);
    panel = new Panel(&window);
    panel->setGeometry(0, 0, 531, 17);
    label = new QLabel(&window);
    label->setFrameStyle(QFrame::WinPanel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText);
    label->setGeometry(0, 30, 531, 17);
    window.show();
  }
  void Show(const std::string& text) {
    panel->SetCaption(text);
    label->setText(QString::fromStdString(text));
  }
  QImage OnScreen(QWidget* widget) {
    const QPoint at = widget->mapTo(&window, QPoint(0, 0));
    return Pixels(window.screen()->grabWindow(window.winId(), at.x(), at.y(), widget->width(), widget->height()));
  }
  QWidget window;
  Panel* panel;
  QLabel* label;
};

TEST(PanelTest, PaintsWhatALabelWithTheSameFramePaints) {
  Scene scene;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  const std::string wide(200, 'W');
  for (const std::string& text : {std::string(), std::string("Vorlent(TM) operation finished"),
                                  std::string("C:\\some folder\\file.txt"), wide}) {
    SCOPED_TRACE(text);
    scene.Show(text);
    for (bool enabled : {true, false}) {
      scene.panel->setEnabled(enabled);
      scene.label->setEnabled(enabled);
      EXPECT_EQ(Pixels(scene.panel->grab()), Pixels(scene.label->grab())) << "enabled " << enabled;
    }
  }
}

TEST(PanelTest, RepaintNowPutsTheNewTextOnTheScreenAtOnce) {
  Scene scene;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&scene.window));
  QCoreApplication::processEvents();
  // Long first, then shorter, so that a stale end of the old text would show.
  for (const std::string& text : {std::string("C:\\a rather long folder name\\and a long file name.txt"),
                                  std::string("C:\\b.txt"), std::string()}) {
    SCOPED_TRACE(text);
    scene.panel->SetCaption(text);
    scene.panel->RepaintNow();
    const QImage shown = scene.OnScreen(scene.panel);
    scene.label->setText(QString::fromStdString(text));
    scene.label->repaint();
    EXPECT_EQ(shown, scene.OnScreen(scene.label));
    EXPECT_EQ(shown, Pixels(scene.panel->grab()));
  }
}

}  // namespace
}  // namespace kw
