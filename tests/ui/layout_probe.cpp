// Prints the layout of the main window and the about window as this
// process's screen scale shows them, for scaled_layout_test: one line per
// named control, "<window> <name> <x> <y> <width> <height> <fits>", in device
// pixels of its window, where fits is 1 when the control's caption (if any)
// fits inside it; and one line per window, "<window> grab <width> <height>",
// the size of a picture of the whole window.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPixmap>
#include <QStyle>
#include <cstdio>
#include <memory>

#include "desktop/command_loop.h"
#include "desktop/shell.h"
#include "platform/drive_map.h"
#include "platform/host_file_system.h"
#include "process/program_file.h"
#include "terminal/application.h"
#include "terminal/dialogs.h"
#include "ui/about.h"
#include "ui/addlist.h"

namespace {

int CaptionRoom(QWidget* widget) {
  if (qobject_cast<QCheckBox*>(widget) != nullptr)
    return widget->width() - widget->style()->pixelMetric(QStyle::PM_IndicatorWidth) -
           widget->style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
  return widget->width();
}

void Print(const char* window, QWidget* top) {
  const qreal ratio = top->devicePixelRatioF();
  const QPixmap picture = top->grab();
  std::printf("%s grab %d %d\n", window, picture.width(), picture.height());
  for (QWidget* widget : top->findChildren<QWidget*>()) {
    QString name = widget->objectName();
    // The about panel's labels have no names of their own: by their place
    // among the panel's children.
    if (name.isEmpty() && qobject_cast<QLabel*>(widget) != nullptr && widget->parentWidget() != nullptr &&
        !widget->parentWidget()->objectName().isEmpty())
      name = widget->parentWidget()->objectName() + QStringLiteral("/") +
             QString::number(widget->parentWidget()->children().indexOf(widget));
    if (name.isEmpty() || name.startsWith(QLatin1String("qt_"))) continue;
    QString caption;
    if (auto* label = qobject_cast<QLabel*>(widget)) caption = label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) caption = button->text();
    caption.remove(QLatin1Char('&'));
    const bool fits = QFontMetrics(widget->font()).horizontalAdvance(caption) <= CaptionRoom(widget);
    const QPoint place = widget->mapTo(top, QPoint(0, 0));
    std::printf("%s %s %d %d %d %d %d\n", window, qPrintable(name), qRound(place.x() * ratio),
                qRound(place.y() * ratio), qRound(widget->width() * ratio), qRound(widget->height() * ratio),
                fits ? 1 : 0);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  kw::HostFileSystem files(kw::DriveMapForProgram().value_or(kw::DriveMap()));
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::SystemThreads threads;
  kw::CommandLoop commands(threads);
  kw::HostShell shell(&files.Drives());
  kw::WidgetDialogs dialogs(&commands);
  kw::Application::SetErrorDialogs(&dialogs);
  auto form = std::make_unique<kw::Tmain>(files, clock, source,
                                          kw::WindowStart{dialogs, commands, shell, {}, kw::ProgramFile(), {}, {}});
  form->show();
  Print("main", form.get());
  auto* about = new kw::Taboutform1();
  std::unique_ptr<kw::Taboutform1> owner(about);
  Print("about", about);
  return 0;
}
