#include "ui/addlist.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTabWidget>
#include <QTimer>
#include <initializer_list>

#include "engine/free_space_go.h"
#include "platform/file_system.h"
#include "process/sibling_program.h"
#include "terminal/application.h"
#include "widgets/directory_list_box.h"
#include "widgets/drive_combo_box.h"
#include "widgets/file_list_box.h"
#include "widgets/fonts.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "desktop/command_loop.h"
#include "desktop/screen.h"
#include "desktop/shell.h"
#include "widgets/spin_edit.h"
#include "engine/free_space_go.h"
#include "startup/free_space_helper_client.h"
#include "startup/command_line.h"
#include "ui/about.h"
#include "ui/window_command.h"

// kw_ui is a static library: its resources (the window icon) are linked in
// only when asked for by name, which must happen outside any namespace.
static void LoadUiResources() { Q_INIT_RESOURCE(ui); }

namespace kw {

Tmain* main = nullptr;

namespace {

void SetTextColour(QWidget* widget, const QColor& colour) {
  // Enabled states only: a disabled control is drawn greyed as usual.
  QPalette palette = widget->palette();
  for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
    palette.setColor(group, QPalette::ButtonText, colour);
    palette.setColor(group, QPalette::WindowText, colour);
    palette.setColor(group, QPalette::Text, colour);
  }
  widget->setPalette(palette);
}

// The room a caption has inside its control.
int CaptionRoom(QWidget* widget) {
  QStyle* style = widget->style();
  if (qobject_cast<QCheckBox*>(widget) != nullptr)
    return widget->width() - style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, widget) -
           style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, widget);
  if (qobject_cast<QPushButton*>(widget) != nullptr)
    return widget->width() - 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, widget) - 4;
  return widget->width();
}

// Fixed-size captions stay whole in the desktop's (often wider) face.
void FitCaption(QWidget* widget, const QString& caption) {
  widget->setFont(FitToWidth(widget->font(), caption, CaptionRoom(widget)));
}

QPushButton* MakeButton(QWidget* parent, const char* caption, QRect place) {
  auto* button = new QPushButton(QString::fromUtf8(caption), parent);
  button->setGeometry(place);
  FitCaption(button, button->text());
  // A focused button takes Enter for itself, as on the desktop this window
  // comes from; wipebutton is the default for everything else.
  button->setAutoDefault(true);
  return button;
}

QLabel* MakeLabel(QWidget* parent, const char* caption, QRect place, Qt::Alignment alignment = Qt::AlignLeft) {
  auto* label = new QLabel(QString::fromUtf8(caption), parent);
  label->setGeometry(place);
  label->setAlignment(alignment | Qt::AlignTop);
  label->setTextFormat(Qt::PlainText);
  FitCaption(label, label->text());
  return label;
}

}  // namespace

Tmain::Tmain(FileSystem& files, Clock& clock, ByteSource& source, const WindowStart& start, Threads* threads,
             DesktopTraces* traces, QWidget* parent)
    : QMainWindow(parent),
      files_(files),
      start_(start),
      clock_(clock),
      source_(source),
      threads_(threads),
      traces_(traces),
      fillers_(files.Drives()) {
  LoadUiResources();

  // Single fixed border, system menu and minimise box, no maximise box.
  setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
  setWindowTitle(QString::fromStdString(Application::Title().empty() ? "Kestrane Wipe" : Application::Title()));
  if (QFile::exists(QStringLiteral(":/kestrane/kestrane-wipe-32.png")))
    setWindowIcon(QIcon(QStringLiteral(":/kestrane/kestrane-wipe-32.png")));
  setFont(MsSansSerif(11));
  QPalette palette = this->palette();
  palette.setColor(QPalette::Window, palette.color(QPalette::Button));
  setPalette(palette);
  setAutoFillBackground(true);

  auto* client = new QWidget(this);
  client->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(client);

  status = new Panel(client);
  status->setObjectName(QStringLiteral("status"));
  status->setGeometry(0, 409, 531, 17);
  status->SetCaption("");

  PageControl1 = new QTabWidget(client);
  PageControl1->setObjectName(QStringLiteral("PageControl1"));
  PageControl1->setGeometry(0, 0, 529, 409);
  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Wipe File(s)"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Wipe Unused Disk Space"));
  PageControl1->setCurrentWidget(TabSheet1);

  BuildPage1();
  BuildPage2();
  BuildMenu();
  ConnectHandlers();
  NameForScreenReaders();

  // Fixed size: the client area and the menu bar above it.
  layout()->setSizeConstraint(QLayout::SetFixedSize);
  adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  pickedbox->setFocus();

  Guard([this] { FormCreate(this); });
}

Tmain::~Tmain() {
  if (main == this) main = nullptr;
  if (Application::MainForm() == this) Application::SetMainForm(nullptr);
}

void Tmain::BuildPage1() {
  QWidget* page = TabSheet1;

  drivelist = new DriveComboBox(files_, page);
  drivelist->setObjectName(QStringLiteral("drivelist"));
  drivelist->setGeometry(8, 8, 249, 19);

  dirtree1 = new DirectoryListBox(files_, page);
  dirtree1->setObjectName(QStringLiteral("dirtree1"));
  dirtree1->setGeometry(8, 32, 249, 145);
  dirtree1->SetItemHeight(16);

  filelist = new FileListBox(files_, page);
  filelist->setObjectName(QStringLiteral("filelist"));
  filelist->setGeometry(8, 184, 249, 145);
  filelist->SetItemHeight(13);

  drivelist->SetDirList(dirtree1);
  dirtree1->SetFileList(filelist);

  pickedbox = new ListBox(page);
  pickedbox->setObjectName(QStringLiteral("pickedbox"));
  pickedbox->setGeometry(264, 7, 250, 322);
  pickedbox->SetItemHeight(13);
  pickedbox->setFont(MsSansSerif(11));
  SetTextColour(pickedbox, kClBlack);

  SpinEdit1 = new SpinEdit(page);
  SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
  SpinEdit1->setGeometry(8, 335, 50, 22);
  SpinEdit1->SetRange(1, 100);
  SpinEdit1->SetMaxLength(3);
  SpinEdit1->SetValue(2);
  SpinEdit1->setToolTip(QStringLiteral("wipe the file this many times"));

  Label4 = MakeLabel(page, "Wipe multiplier", QRect(8, 363, 68, 13));
  Label4->setObjectName(QStringLiteral("Label4"));

  BitBtn1 = MakeButton(page, "&Add >>", QRect(208, 335, 50, 22));
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  SetTextColour(BitBtn1, kClGreen);

  wipebutton = MakeButton(page, "&Wipe", QRect(264, 335, 50, 22));
  wipebutton->setObjectName(QStringLiteral("wipebutton"));
  SetTextColour(wipebutton, kClRed);
  wipebutton->setAutoDefault(false);
  wipebutton->setDefault(true);
  wipebutton->setEnabled(false);

  wipereadonly = new QCheckBox(QStringLiteral("Wipe &Read Only"), page);
  wipereadonly->setObjectName(QStringLiteral("wipereadonly"));
  wipereadonly->setGeometry(336, 339, 97, 17);
  wipereadonly->setChecked(true);
  FitCaption(wipereadonly, wipereadonly->text());
  wipereadonly->setToolTip(QStringLiteral("forces wipe on read-only files"));

  deletebutton = MakeButton(page, "&Delete", QRect(464, 335, 50, 22));
  deletebutton->setObjectName(QStringLiteral("deletebutton"));
  SetTextColour(deletebutton, kClRed);
  deletebutton->setEnabled(false);

  QWidget* order[] = {pickedbox,    SpinEdit1, wipebutton, deletebutton, BitBtn1,
                      wipereadonly, drivelist, dirtree1,   filelist};
  for (std::size_t i = 0; i + 1 < std::size(order); ++i) QWidget::setTabOrder(order[i], order[i + 1]);
}

void Tmain::BuildPage2() {
  QWidget* page = TabSheet2;

  Label3 = MakeLabel(page, "Do not run any programs in the background", QRect(128, 53, 255, 16));
  Label3->setObjectName(QStringLiteral("Label3"));
  Label3->setFont(MsSansSerif(13));
  FitCaption(Label3, Label3->text());
  SetTextColour(Label3, kClRed);

  Label1 = MakeLabel(page, "Select drive to wipe unused disk space", QRect(24, 156, 185, 13), Qt::AlignRight);
  Label1->setObjectName(QStringLiteral("Label1"));

  // Built after the process's current directory is known and before the
  // creation handler moves it: it starts on the drive the program started on.
  DriveComboBox1 = new DriveComboBox(files_, page);
  DriveComboBox1->setObjectName(QStringLiteral("DriveComboBox1"));
  DriveComboBox1->setGeometry(224, 154, 200, 19);

  Label2 = MakeLabel(page, "Wipe unused disk space", QRect(92, 214, 117, 13), Qt::AlignRight);
  Label2->setObjectName(QStringLiteral("Label2"));

  wipeunused = MakeButton(page, "&Go", QRect(224, 209, 200, 25));
  wipeunused->setObjectName(QStringLiteral("wipeunused"));
  wipeunused->setToolTip(QStringLiteral("wipe-delete unused disk space"));

  QWidget::setTabOrder(DriveComboBox1, wipeunused);
}

void Tmain::NameForScreenReaders() {
  // Buttons and the check box by their captions, without the access key's
  // "&"; the hints that the window shows are their descriptions.
  for (QAbstractButton* button :
       std::initializer_list<QAbstractButton*>{BitBtn1, wipebutton, wipereadonly, deletebutton, wipeunused}) {
    QString caption = button->text();
    caption.remove(QLatin1Char('&'));
    button->setAccessibleName(caption);
  }
  // Controls by what their labels say; the labels point at them.
  SpinEdit1->setAccessibleName(Label4->text());
  Label4->setBuddy(SpinEdit1);
  DriveComboBox1->setAccessibleName(Label1->text());
  Label1->setBuddy(DriveComboBox1);
  Label2->setBuddy(wipeunused);
  // The browser and the pick list have no labels on the window: what they hold.
  drivelist->setAccessibleName(QStringLiteral("Drive"));
  // The drop-down lists by the names of their boxes: a list read on its own
  // says what it picks.
  for (QComboBox* box : std::initializer_list<QComboBox*>{drivelist, DriveComboBox1})
    box->view()->setAccessibleName(box->accessibleName());
  dirtree1->setAccessibleName(QStringLiteral("Directories"));
  filelist->setAccessibleName(QStringLiteral("Files"));
  pickedbox->setAccessibleName(QStringLiteral("Files to wipe"));
  PageControl1->setAccessibleName(QStringLiteral("Pages"));
  MainMenu1->setAccessibleName(QStringLiteral("Menu"));
  for (QMenu* menu : {File1, Selection1, Help1}) {
    QString title = menu->title();
    menu->setAccessibleName(title.remove(QLatin1Char('&')));
  }
  TabSheet1->setAccessibleName(PageControl1->tabText(0));
  TabSheet2->setAccessibleName(PageControl1->tabText(1));
  status->setAccessibleName(QStringLiteral("Status"));
}

void Tmain::BuildMenu() {
  MainMenu1 = menuBar();
  MainMenu1->setObjectName(QStringLiteral("MainMenu1"));

  File1 = MainMenu1->addMenu(QStringLiteral("&File"));
  WipeDeleteClipboard1 = File1->addAction(QStringLiteral("&Clear Clipboard"));
  Exit1 = File1->addAction(QStringLiteral("E&xit"));

  Selection1 = MainMenu1->addMenu(QStringLiteral("&Selection"));
  Remove1 = Selection1->addAction(QStringLiteral("&Remove"));
  Clear1 = Selection1->addAction(QStringLiteral("&Clear"));
  FullPath1 = Selection1->addAction(QStringLiteral("&Full Path"));
  AddFolder1 = Selection1->addAction(QStringLiteral("Add F&older"));
  Remove1->setEnabled(false);
  Clear1->setEnabled(false);
  FullPath1->setEnabled(false);

  Help1 = MainMenu1->addMenu(QStringLiteral("&Help"));
  About1 = Help1->addAction(QStringLiteral("&About"));
  Help2 = Help1->addAction(QStringLiteral("&Help"));

  File1->setObjectName(QStringLiteral("File1"));
  WipeDeleteClipboard1->setObjectName(QStringLiteral("WipeDeleteClipboard1"));
  Exit1->setObjectName(QStringLiteral("Exit1"));
  Selection1->setObjectName(QStringLiteral("Selection1"));
  Remove1->setObjectName(QStringLiteral("Remove1"));
  Clear1->setObjectName(QStringLiteral("Clear1"));
  FullPath1->setObjectName(QStringLiteral("FullPath1"));
  AddFolder1->setObjectName(QStringLiteral("AddFolder1"));
  Help1->setObjectName(QStringLiteral("Help1"));
  About1->setObjectName(QStringLiteral("About1"));
  Help2->setObjectName(QStringLiteral("Help2"));

  connect(WipeDeleteClipboard1, &QAction::triggered, this,
          Guarded([this] { WipeDeleteClipboard1Click(WipeDeleteClipboard1); }));
  connect(Exit1, &QAction::triggered, this, Guarded([this] { Exit1Click(Exit1); }));
  connect(About1, &QAction::triggered, this, Guarded([this] { About1Click(About1); }));
  connect(Help2, &QAction::triggered, this, Guarded([this] { Help2Click(Help2); }));
}

template <class Handler>
auto Tmain::AsCommand(Handler handler) {
  return [this, handler = std::move(handler)] {
    // Also when the handler leaves with an error: the command has ended.
    struct Running {
      explicit Running(Tmain& form) : form_(form) { ++form_.commandDepth_; }
      ~Running() {
        if (--form_.commandDepth_ == 0 && !form_.waitingHandIns_.empty())
          QTimer::singleShot(0, &form_, [form = &form_] { form->TakeWaitingHandIns(); });
      }
      Tmain& form_;
    } running(*this);
    handler();
  };
}

void Tmain::ConnectHandlers() {
  // Every handler runs under the default error handler: an error ends the
  // command and is shown, and the window goes on taking commands.
  connect(BitBtn1, &QPushButton::clicked, this, Guarded([this] { BitBtn1Click(BitBtn1); }));
  // Files handed in while Wipe, Delete or Go runs join the pick list once the
  // command has ended, its last step done.
  connect(wipebutton, &QPushButton::clicked, this, Guarded(AsCommand([this] { wipebuttonClick(wipebutton); })));
  connect(deletebutton, &QPushButton::clicked, this, Guarded(AsCommand([this] { deletebuttonClick(deletebutton); })));
  connect(wipeunused, &QPushButton::clicked, this, Guarded(AsCommand([this] { wipeunusedClick(wipeunused); })));
  connect(pickedbox, &ListBox::Click, this, Guarded([this] { pickedboxClick(pickedbox); }));
  // The list box runs these two under the default error handler itself.
  pickedbox->OnDragOver = [this](QObject* source) { return pickedboxDragOver(pickedbox, source); };
  pickedbox->OnDragDrop = [this](QObject* source) { pickedboxDragDrop(pickedbox, source); };
  // What a file manager drags over: its files, as a list of URIs.
  pickedbox->OnUriListDrop = [this](const std::string& list) { HandInUris(UrisOfUriList(list)); };
  connect(Remove1, &QAction::triggered, this, Guarded([this] { Remove1Click(Remove1); }));
  connect(Clear1, &QAction::triggered, this, Guarded([this] { Clear1Click(Clear1); }));
  connect(FullPath1, &QAction::triggered, this, Guarded([this] { FullPath1Click(FullPath1); }));
  connect(AddFolder1, &QAction::triggered, this, Guarded([this] { AddFolder1Click(AddFolder1); }));
}

void Tmain::FormCreate(QObject*) {
  // An error leaves at once (the default error handler shows it), and the
  // window then serves as it is.
  UnpickAll();
  ExeDir = ExeDirFor(start_.programFile, files_.Drives());
  // Which makes it the process's current directory.
  dirtree1->SetDirectory("c:\\");
  AddArguments(start_.added);
}

void Tmain::FormClose(QObject*) {}

void Tmain::WipeDeleteClipboard1Click(QObject*) { ClearClipboard(); }

void Tmain::Exit1Click(QObject*) { close(); }

void Tmain::Help2Click(QObject*) {
  // The help file lies beside the program file. Named by its full host path
  // it is found whether or not a drive holds that directory (ExeDir is empty
  // then), and by whichever program the opener hands it to.
  std::string document = BesideProgramFile(start_.programFile, "tovrin.hlp");
  if (document.empty()) document = "tovrin.hlp";
  start_.shell.OpenDocument(document, ExeDir);
}

void Tmain::About1Click(QObject*) { aboutform1 = new Taboutform1(); }

bool Tmain::RunCommand(const std::function<void()>& work) {
  return kw::RunCommand(start_.commands, commandUi_, stop_, work);
}

void Tmain::wipeunusedClick(QObject*) {
  // The wipe runs on the worker; the window shows its progress meanwhile.
  // After an error, shown by the default error handler, Go can be pressed
  // again.
  GoSteps steps;
  steps.setGoEnabled = [this](bool enabled) { wipeunused->setEnabled(enabled); };
  steps.run = [this](const std::function<void()>& work) { return RunCommand(work); };
  steps.reportError = [] { Application::HandleException(); };
  const char drive = DriveComboBox1->Drive();
  CommandPorts ports = Ports();
  ports.fillers = &fillers_;
  // As an ordinary user on a disk, the privileged helper reaches what root's
  // wipe reaches. What the wipe did the window has said already, through its
  // texts.
  static_cast<void>(RunGo(ui_, steps, [&] {
    static_cast<void>(RunFreeSpaceWhereItReaches({drive, DriveShownName(drive)}, ports, helper_));
  }));
}

void Tmain::keyPressEvent(QKeyEvent* event) {
  // Enter that no focused control took: the default button's, while it is
  // enabled and its page is shown.
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
  if (enter && modifiers == Qt::NoModifier) {
    if (PageControl1->currentWidget() == TabSheet1 && wipebutton->isEnabled()) wipebutton->click();
    event->accept();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void Tmain::closeEvent(QCloseEvent* event) {
  // During a command: it stops at its next block (a free-space wipe deletes
  // its filler files), then the program ends.
  if (start_.commands.RequestStop(0)) {
    event->ignore();
    return;
  }
  Guard([this] { FormClose(this); });
  event->accept();
  // Closing the main window ends the program.
  if (Application::MainForm() == this) Application::Terminate(endStatus_);
}

}  // namespace kw
