// The about window and its panel, on real widgets (offscreen platform).

#include "ui/about.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTimer>
#include <memory>
#include <vector>

#include "ui/Aboutfrm.h"

// kw_ui is a static library: its resources are linked in only when asked for.
static void loadUiResources() { Q_INIT_RESOURCE(ui); }

namespace kw {
namespace {

// The tests use these indexes as the panel's creation order. Only direct children are taken, so
// the close button that the window places on the panel is never among them, being a push button
// rather than a label.
std::vector<QLabel*> labelsOf(const TAboutForm& panel) {
  const QList<QLabel*> found = panel.findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
  return {found.begin(), found.end()};
}

// The leftmost column of a widget's picture that holds a dark pixel, or -1.
int firstInkColumn(QWidget* widget) {
  // grab() renders the widget into an image even when it is not on screen. The outer loop runs
  // over columns, so the first dark pixel found lies in the leftmost inked column.
  const QImage image = widget->grab().toImage();
  for (int x = 0; x < image.width(); ++x)
    for (int y = 0; y < image.height(); ++y)
      if (qGray(image.pixel(x, y)) < 128) return x;
  return -1;
}

// The about windows' centres are compared against this point, the centre of the primary screen.
QPoint screenCentre() { return QGuiApplication::primaryScreen()->geometry().center(); }

// ---------------------------------------------------------------- the panel

struct LabelPlace {
  int left;
  int top;
  const char* fixedText;  // null for the labels behind the string properties
};

// In the order the panel creates them.
const LabelPlace kLabelPlaces[] = {
    {81, 54, nullptr},      // company
    {85, 8, nullptr},       // program name
    {88, 80, "Copyright"},  // notice
    {152, 32, nullptr},     // version number
    {100, 32, "Version"},   // version caption
    {160, 80, nullptr},     // year
};

// The ASSERT on the count stops the test before the loop can index past kLabelPlaces. Every label
// is 13 pixels high whatever its text, and only the two labels with fixed text have that text
// checked.
TEST(AboutPanel, BuildsSixLabelsAtTheirPlacesInOrder) {
  TAboutForm panel;
  const std::vector<QLabel*> labels = labelsOf(panel);
  ASSERT_EQ(labels.size(), std::size(kLabelPlaces));
  for (std::size_t i = 0; i < labels.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "label " << i);
    const LabelPlace& place = kLabelPlaces[i];
    EXPECT_EQ(labels[i]->x(), place.left);
    EXPECT_EQ(labels[i]->y(), place.top);
    EXPECT_EQ(labels[i]->height(), 13);
    if (place.fixedText != nullptr) {
      EXPECT_EQ(labels[i]->text(), QString::fromUtf8(place.fixedText));
    }
  }
}

TEST(AboutPanel, DefaultSizeIs281By177) {
  TAboutForm panel;
  EXPECT_EQ(panel.size(), QSize(281, 177));
}

// The parent gets a 20-pixel bold font that the labels must not inherit. QFontInfo reports the
// font actually resolved, not merely the one requested.
TEST(AboutPanel, LabelsUseTheirOwnBlackElevenPixelFont) {
  QWidget window;
  QFont big = window.font();
  big.setPixelSize(20);
  big.setBold(true);
  window.setFont(big);
  TAboutForm panel(&window);
  for (QLabel* label : labelsOf(panel)) {
    SCOPED_TRACE(label->text().toStdString());
    const QFontInfo info(label->font());
    EXPECT_EQ(info.pixelSize(), 11);
    EXPECT_FALSE(info.bold());
    EXPECT_FALSE(info.italic());
    EXPECT_FALSE(info.underline());
    EXPECT_FALSE(info.strikeOut());
    EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor(Qt::black));
  }
}

struct MappedProperty {
  const char* name;
  std::size_t label;  // index in creation order
};

const MappedProperty kMappedProperties[] = {
    {"Compname", 0},
    {"Progname", 1},
    {"Ver", 3},
    {"Copyright", 5},
};

TEST(AboutPanel, StringPropertiesReadAndWriteTheirLabels) {
  for (const MappedProperty& mapped : kMappedProperties) {
    SCOPED_TRACE(mapped.name);
    // A fresh panel on each pass keeps an earlier property's write from showing up in a later
    // pass.
    TAboutForm panel;
    QLabel* label = labelsOf(panel).at(mapped.label);

    // QObject::setProperty returns true only for a declared property. An undeclared name would
    // silently add a dynamic property and return false.
    ASSERT_TRUE(panel.setProperty(mapped.name, QStringLiteral("written")));
    EXPECT_EQ(label->text(), QStringLiteral("written"));

    // No copy of its own: a change made to the label shows through the property.
    label->setText(QStringLiteral("changed under it"));
    EXPECT_EQ(panel.property(mapped.name).toString(), QStringLiteral("changed under it"));

    // Only its own label changes.
    const std::vector<QLabel*> labels = labelsOf(panel);
    for (std::size_t i = 0; i < labels.size(); ++i)
      if (i != mapped.label) {
        // The other labels are checked only for not showing the written text, because their own
        // defaults are unknown here.
        EXPECT_NE(labels[i]->text(), QStringLiteral("written")) << "label " << i;
      }
  }
}

// The label keeps its x, y and height and grows only in width, so a longer name extends it to the
// right.
TEST(AboutPanel, LongerProgramNameWidensItsLabelToTheRight) {
  TAboutForm panel;
  QLabel* label = labelsOf(panel).at(1);
  panel.setProgname(QStringLiteral("Kestrane"));
  const int shortWidth = label->width();
  panel.setProgname(QStringLiteral("Kestrane Wipe, the file shredder"));
  EXPECT_GT(label->width(), shortWidth);
  EXPECT_EQ(label->x(), 85);
  EXPECT_EQ(label->y(), 8);
  EXPECT_EQ(label->height(), 13);
  // The width equals the text's advance exactly, so the label sizes itself to its text with no
  // margin.
  EXPECT_EQ(label->width(), label->fontMetrics().horizontalAdvance(panel.Progname()));
}

TEST(AboutPanel, LeadingBlanksPushTheVisibleTextRight) {
  TAboutForm panel;
  // WA_DontShowOnScreen lets show() lay out and paint the panel without putting a window on
  // screen.
  panel.setAttribute(Qt::WA_DontShowOnScreen);
  panel.show();
  QLabel* label = labelsOf(panel).at(0);
  panel.setCompname(QStringLiteral("kestrane.example"));
  const int plainWidth = label->width();
  // The same text is drawn first plain and then with two leading blanks. The blanks count towards
  // the width and move the first inked column to the right.
  const int plainInk = firstInkColumn(label);
  panel.setCompname(QStringLiteral("  kestrane.example"));
  EXPECT_EQ(label->x(), 81);
  EXPECT_GT(label->width(), plainWidth);
  // A plain ink column of -1 would mean nothing was drawn, and the comparison below would then
  // prove nothing.
  ASSERT_GE(plainInk, 0);
  EXPECT_GT(firstInkColumn(label), plainInk);
}

TEST(AboutPanel, CaptionIsGoneOncePainted) {
  TAboutForm plain;
  TAboutForm captioned;
  captioned.setCaption(QStringLiteral("A caption of its own"));
  // The grab must come before Caption() is read: the first paint still shows the caption, and
  // afterwards the property reads empty.
  const QImage firstPaint = captioned.grab().toImage();
  EXPECT_EQ(captioned.Caption(), QString());
  EXPECT_NE(firstPaint, plain.grab().toImage()) << "the caption is painted once, like any panel's";
  // After that first paint, the captioned panel draws exactly as a panel that never had a caption.
  EXPECT_EQ(captioned.grab().toImage(), plain.grab().toImage());
}

TEST(AboutPanel, CaptionIsGoneAfterAnOnScreenRepaint) {
  TAboutForm panel;
  panel.setAttribute(Qt::WA_DontShowOnScreen);
  panel.show();
  panel.setCaption(QStringLiteral("Panel"));
  panel.repaint();
  EXPECT_EQ(panel.Caption(), QString());
}

// ----------------------------------------------------------------- the icon

TEST(ProgramIcon, IsA32By32PictureInAtMost16Colours) {
  // The icon path below resolves only after the static library's resources are registered.
  loadUiResources();
  const QImage icon(QStringLiteral(":/kestrane/kestrane-wipe-32.png"));
  ASSERT_FALSE(icon.isNull());
  EXPECT_EQ(icon.size(), QSize(32, 32));
  QSet<QRgb> colours;
  bool transparent = false;
  for (int y = 0; y < icon.height(); ++y)
    for (int x = 0; x < icon.width(); ++x) {
      const QRgb pixel = icon.pixel(x, y);
      // Fully transparent pixels are counted as background, not as colours. Every other pixel must
      // be fully opaque, so partial alpha fails the test.
      if (qAlpha(pixel) == 0) {
        transparent = true;
      } else {
        EXPECT_EQ(qAlpha(pixel), 255) << x << "," << y;
        colours.insert(pixel);
      }
    }
  // QSet drops repeats, so its size is the number of distinct opaque colours.
  EXPECT_LE(colours.size(), 16);
  EXPECT_TRUE(transparent) << "the background shows through around the picture";
}

// --------------------------------------------------------------- the window

// Each test starts with no about window left over from another.
class AboutWindow : public testing::Test {
 protected:
  // Closing an about window only hides it (see CloseButtonHidesTheWindow), so any window left over
  // is deleted here before the next test.
  void TearDown() override {
    for (QWidget* widget : QApplication::topLevelWidgets())
      if (auto* window = qobject_cast<Taboutform1*>(widget)) delete window;
  }
};

TEST_F(AboutWindow, ShowsTheStoredValues) {
  // Construction alone shows the window; no test calls show() on it.
  aboutform1 = new Taboutform1();
  TAboutForm* panel = aboutform1->AboutForm1;
  EXPECT_EQ(panel->Ver(), QStringLiteral("7.3"));
  EXPECT_EQ(panel->Progname(), QStringLiteral("Kestrane Wipe"));
  // The company name starts with exactly two blanks: the third character is not a space.
  EXPECT_TRUE(panel->Compname().startsWith(QStringLiteral("  ")));
  EXPECT_FALSE(panel->Compname().at(2).isSpace());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}$")).match(panel->Copyright()).hasMatch());
  EXPECT_EQ(aboutform1->windowTitle(), QStringLiteral("About"));
}

TEST_F(AboutWindow, HasItsFixedLayout) {
  aboutform1 = new Taboutform1();
  // Equal minimum and maximum sizes make the window impossible to resize.
  EXPECT_EQ(aboutform1->size(), QSize(297, 194));
  EXPECT_EQ(aboutform1->minimumSize(), QSize(297, 194));
  EXPECT_EQ(aboutform1->maximumSize(), QSize(297, 194));
  EXPECT_EQ(aboutform1->AboutForm1->geometry(), QRect(8, 8, 281, 177));

  QPushButton* close = aboutform1->BitBtn1;
  EXPECT_EQ(close->parentWidget(), aboutform1->AboutForm1);
  // The button's parent is the panel, so this rectangle is in panel coordinates. With the panel at
  // (8, 8), the button sits at (112, 152) in the window.
  EXPECT_EQ(close->geometry(), QRect(104, 144, 75, 25));
  EXPECT_EQ(close->text(), QStringLiteral("&Close"));
  EXPECT_TRUE(close->icon().isNull());
}

TEST_F(AboutWindow, TitleBarHasSystemMenuAndCloseBoxOnly) {
  aboutform1 = new Taboutform1();
  const Qt::WindowFlags flags = aboutform1->windowFlags();
  EXPECT_TRUE(flags.testFlag(Qt::WindowSystemMenuHint));
  EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_FALSE(flags.testFlag(Qt::WindowContextHelpButtonHint));
}

TEST_F(AboutWindow, EachCreationGivesAFurtherWindowOnTopAndCentred) {
  QWidget mainWindow;
  mainWindow.show();
  // The main window is exposed first, so the about windows have to rise above a window that is
  // already shown.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&mainWindow));

  aboutform1 = new Taboutform1();
  Taboutform1* older = aboutform1;
  aboutform1 = new Taboutform1();
  Taboutform1* newer = aboutform1;
  ASSERT_NE(older, newer);

  for (Taboutform1* window : {older, newer}) {
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    // The Manhattan tolerance of 2 allows for half-pixel rounding. A 297-wide frame, for example,
    // has no exact integer centre.
    const QPoint offset = window->frameGeometry().center() - screenCentre();
    EXPECT_LE(offset.manhattanLength(), 2)
        << "centre " << window->frameGeometry().center().x() << "," << window->frameGeometry().center().y();
  }
  ASSERT_TRUE(QTest::qWaitForWindowActive(newer));
  EXPECT_EQ(QApplication::activeWindow(), newer);
  // The newer window is both the active window and the topmost window at the screen centre.
  EXPECT_EQ(QApplication::topLevelAt(screenCentre()), newer);
  // Modeless: the main window is still usable.
  EXPECT_TRUE(mainWindow.isEnabled());
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(AboutWindow, CloseButtonHidesTheWindow) {
  aboutform1 = new Taboutform1();
  // QPointer becomes null if the window is deleted, which separates a hidden window from a
  // destroyed one.
  QPointer<Taboutform1> window = aboutform1;
  QTest::mouseClick(window->BitBtn1, Qt::LeftButton);
  ASSERT_FALSE(window.isNull()) << "closing hides the window; it is released with the application";
  EXPECT_FALSE(window->isVisible());
}

TEST_F(AboutWindow, AltCClosesTheWindow) {
  aboutform1 = new Taboutform1();
  QPointer<Taboutform1> window = aboutform1;
  // The key goes to the window's handle, so the window must be active before the click is sent.
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // Through the window system, where access keys are looked up.
  QTest::keyClick(window->windowHandle(), Qt::Key_C, Qt::AltModifier);
  // An access key presses the button visibly first; the click follows.
  EXPECT_TRUE(QTest::qWaitFor([&] { return window.isNull() || !window->isVisible(); }, 2000));
  ASSERT_FALSE(window.isNull());
}

TEST_F(AboutWindow, AfterClosingANewCreationShowsANewWindow) {
  aboutform1 = new Taboutform1();
  Taboutform1* closed = aboutform1;
  // The version is changed on the first window only. The new window still shows 7.3, so the two
  // windows share no values.
  closed->AboutForm1->setVer(QStringLiteral("changed"));
  closed->BitBtn1->click();
  ASSERT_FALSE(closed->isVisible());

  aboutform1 = new Taboutform1();
  EXPECT_NE(aboutform1, closed);
  EXPECT_TRUE(aboutform1->isVisible());
  EXPECT_FALSE(closed->isVisible());
  EXPECT_EQ(aboutform1->AboutForm1->Ver(), QStringLiteral("7.3"));
}

// The program's end, as the user brings it about: the main window closes
// while about windows are open, shown or closed. That ends the event loop, and
// the about windows are released with the application. Kept last, since it
// ends every window.
TEST_F(AboutWindow, ClosingTheMainWindowEndsTheProgramAndReleasesAboutWindows) {
  // The test depends on Qt quitting when the last window closes.
  ASSERT_TRUE(QApplication::quitOnLastWindowClosed());
  QWidget mainWindow;
  mainWindow.show();
  // One about window is hidden before the main window closes, and the other is still showing.
  QPointer<Taboutform1> closed = new Taboutform1();
  closed->BitBtn1->click();
  aboutform1 = new Taboutform1();
  QPointer<Taboutform1> shown = aboutform1;

  bool timedOut = false;
  // A zero-delay timer fires only after exec() below has started the event loop.
  QTimer::singleShot(0, &mainWindow, &QWidget::close);
  // This guard ends the loop after five seconds, so a program that stays running fails the test
  // instead of hanging it.
  QTimer::singleShot(5000, qApp, [&] {
    timedOut = true;
    QCoreApplication::quit();
  });
  QApplication::exec();

  EXPECT_FALSE(timedOut) << "an open about window kept the program running";
  // Both pointers being null shows the about windows were deleted, and the global pointer is
  // expected to have been cleared with them.
  EXPECT_TRUE(closed.isNull());
  EXPECT_TRUE(shown.isNull());
  EXPECT_EQ(aboutform1, nullptr);
}

}  // namespace
}  // namespace kw
