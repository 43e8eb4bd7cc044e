#include "ui/about.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <utility>
#include <vector>

#include "ui/Aboutfrm.h"

namespace kw {

Taboutform1* aboutform1 = nullptr;

namespace {

const char* const kProgname = "Kestrane Wipe";
const char* const kVer = "7.3";
// The two leading blanks belong to the text and push the address right.
const char* const kCompname = "  https://kestrane.example";
const char* const kCopyright = "2026";

// The application's share of the about windows: every one ever created and
// not yet released. They are released together when the application quits
// (after its event loop) or, failing that, when it is destroyed, while the
// window system is still there. A window deleted earlier drops out by itself.
std::vector<QPointer<Taboutform1>>& ownedWindows() {
  static std::vector<QPointer<Taboutform1>> windows;
  return windows;
}

void releaseAboutWindows() {
  const auto windows = std::exchange(ownedWindows(), {});
  for (const auto& window : windows) delete window.data();
}

void adoptByApplication(Taboutform1* window) {
  static QPointer<QCoreApplication> hookedApp;
  QCoreApplication* app = QCoreApplication::instance();
  if (app != nullptr && hookedApp != app) {
    hookedApp = app;
    QObject::connect(app, &QCoreApplication::aboutToQuit, app, &releaseAboutWindows);
    // Runs first thing in the application's destructor.
    qAddPostRoutine(&releaseAboutWindows);
  }
  ownedWindows().emplace_back(window);
}

}  // namespace

Taboutform1::Taboutform1(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
  setWindowTitle(QStringLiteral("About"));
  setFont(TAboutForm::LabelFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  // An open about window does not keep the program running once the main
  // window has closed.
  setAttribute(Qt::WA_QuitOnClose, false);

  AboutForm1 = new TAboutForm(this);
  AboutForm1->setObjectName(QStringLiteral("AboutForm1"));
  AboutForm1->move(8, 8);
  AboutForm1->setProgname(QString::fromUtf8(kProgname));
  AboutForm1->setVer(QString::fromUtf8(kVer));
  AboutForm1->setCompname(QString::fromUtf8(kCompname));
  AboutForm1->setCopyright(QString::fromUtf8(kCopyright));

  BitBtn1 = new QPushButton(QStringLiteral("&Close"), AboutForm1);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn1->setGeometry(104, 144, 75, 25);
  BitBtn1->setAccessibleName(QStringLiteral("Close"));
  AboutForm1->setAccessibleName(AboutForm1->Progname());
  connect(BitBtn1, &QPushButton::clicked, this, &Taboutform1::BitBtn1Click);

  setFixedSize(kClientWidth, kClientHeight);

  // Centred on the (primary) screen, frame included as far as the window
  // system tells it before the window is shown.
  winId();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->geometry();
    const QSize outer = frameGeometry().size();
    move(area.x() + (area.width() - outer.width()) / 2, area.y() + (area.height() - outer.height()) / 2);
  }

  adoptByApplication(this);

  show();
  raise();
  activateWindow();
}

Taboutform1::~Taboutform1() {
  if (aboutform1 == this) aboutform1 = nullptr;
}

void Taboutform1::BitBtn1Click() { close(); }

}  // namespace kw
