#include "desktop/command_loop.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>

#include "terminal/application.h"

namespace kw {

namespace {

constexpr const char* kCommandBox = "kwCommandBox";
constexpr const char* kCommandQuestion = "kwCommandQuestion";

bool IsInput(int type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::NonClientAreaMouseButtonPress:
    case QEvent::NonClientAreaMouseButtonRelease:
    case QEvent::NonClientAreaMouseButtonDblClick:
    case QEvent::NonClientAreaMouseMove:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::InputMethod:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::DragMove:
    case QEvent::DragLeave:
    case QEvent::Drop:
    case QEvent::TabletPress:
    case QEvent::TabletMove:
    case QEvent::TabletRelease:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel:
      return true;
    default:
      return false;
  }
}

QWidget* WindowOf(QObject* receiver) {
  if (auto* widget = qobject_cast<QWidget*>(receiver)) return widget->window();
  if (auto* window = qobject_cast<QWindow*>(receiver)) {
    for (QWidget* top : QApplication::topLevelWidgets())
      if (top->windowHandle() == window) return top;
  }
  return nullptr;
}

bool IsCommandBox(QWidget* window) { return window != nullptr && window->property(kCommandBox).toBool(); }

int FrameMilliseconds() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const qreal rate = screen != nullptr ? screen->refreshRate() : 60.0;
  return rate >= 1.0 ? std::max(1, static_cast<int>(1000.0 / rate)) : 16;
}

}  // namespace

class CommandLoop::Filter final : public QObject {
 public:
  bool eventFilter(QObject* receiver, QEvent* event) override {
    return CommandLoop::Discards(receiver, event->type());
  }
};

bool CommandLoop::Discards(QObject* receiver, int type) {
  const bool input = IsInput(type);
  if (!input && type != QEvent::Close) return false;
  QWidget* window = WindowOf(receiver);
  if (IsCommandBox(window)) return false;
  // Closing the main window asks the command to stop: the window decides.
  if (type == QEvent::Close) return window == nullptr || window != Application::MainForm();
  return true;
}

CommandLoop::CommandLoop(Threads& threads) : threads_(threads), filter_(new Filter) {}

CommandLoop::~CommandLoop() { delete filter_; }

bool CommandLoop::RequestStop(int exitStatus) {
  if (running_ == nullptr) return false;
  running_->RequestStop(exitStatus);
  return true;
}

bool CommandLoop::StopForSignal(int signo) {
  if (running_ == nullptr) return false;
  running_->StopForSignal(signo);
  return true;
}

bool CommandLoop::Run(const std::function<void()>& work, std::function<void()> stop) {
  if (running_ != nullptr) throw std::logic_error("a command runs already");
  CommandRunner runner(threads_, *this, [this, stop = std::move(stop)] {
    if (stop) stop();
    CloseBoxes();
  });
  // The input is thrown away while the command runs, and only then.
  struct Filtering {
    explicit Filtering(QObject* filter) : filter_(filter) {
      if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->installEventFilter(filter_);
    }
    ~Filtering() {
      if (QCoreApplication::instance() != nullptr) QCoreApplication::instance()->removeEventFilter(filter_);
    }
    QObject* filter_;
  } filtering(filter_);
  QEventLoop loop;
  {
    std::lock_guard lock(mutex_);
    dispatcher_ = QAbstractEventDispatcher::instance();
  }
  QTimer frame;
  frame.setInterval(FrameMilliseconds());
  QObject::connect(&frame, &QTimer::timeout, &loop, [this] {
    try {
      if (onFrame) onFrame();
    } catch (...) {
      // Showing progress must not end the command.
    }
  });
  frame.start();
  loop_ = &loop;
  running_ = &runner;
  bool finished = false;
  std::exception_ptr error;
  try {
    finished = runner.Run(work);
  } catch (...) {
    error = std::current_exception();
  }
  running_ = nullptr;
  loop_ = nullptr;
  if (!finished && !error) {
    exitStatus_ = runner.ExitStatus();
    stopError_ = runner.StopError();
  }
  // Whatever the worker posted runs before this returns.
  RunPosted();
  {
    std::lock_guard lock(mutex_);
    dispatcher_ = nullptr;
  }
  frame.stop();
  if (onFrame) {
    try {
      onFrame();
    } catch (...) {
    }
  }
  if (error) std::rethrow_exception(error);
  return finished;
}

void CommandLoop::WaitOnce(CommandRunner&) {
  // A wake-up that comes between the runner's check and this wait is kept
  // by the dispatcher, so the wait returns at once.
  RunPosted();
  loop_->processEvents(QEventLoop::WaitForMoreEvents);
  RunPosted();
}

void CommandLoop::Wake() {
  std::lock_guard lock(mutex_);
  if (dispatcher_ != nullptr) dispatcher_->wakeUp();
}

void CommandLoop::RunPosted() {
  for (;;) {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      if (posted_.empty()) return;
      action = std::move(posted_.front());
      posted_.pop_front();
    }
    try {
      action();
    } catch (...) {
    }
  }
}

// The worker's actions go through a queue of our own rather than Qt's event
// queue, so that their handoff is one that the thread checker sees; Qt is
// only asked to wake the GUI thread.
void CommandLoop::Post(std::function<void()> action) {
  {
    std::lock_guard lock(mutex_);
    posted_.push_back(std::move(action));
  }
  Wake();
}

void CommandLoop::Call(const std::function<void()>& action) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  std::exception_ptr error;
  Post([&] {
    try {
      action();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

void CommandLoop::ShowBox(QMessageBox& box) {
  box.setWindowModality(Qt::NonModal);
  box.setProperty(kCommandBox, true);
  QEventLoop loop;
  QObject::connect(&box, &QDialog::finished, &loop, &QEventLoop::quit);
  box.show();
  box.raise();
  box.activateWindow();
  if (box.isVisible()) loop.exec();
}

bool CommandLoop::ShowQuestion(QMessageBox& box) {
  box.setProperty(kCommandQuestion, true);
  ShowBox(box);
  return box.result() == QMessageBox::Ok;
}

void CommandLoop::CloseBoxes() {
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (!IsCommandBox(top) || !top->isVisible()) continue;
    // A stop answers no question with OK: nothing is written unasked.
    const bool question = top->property(kCommandQuestion).toBool();
    if (auto* dialog = qobject_cast<QDialog*>(top)) dialog->done(question ? QMessageBox::Cancel : QMessageBox::Ok);
  }
}

}  // namespace kw
