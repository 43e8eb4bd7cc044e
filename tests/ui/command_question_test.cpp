// A question a long command asks (a folder's counts before Wipe): while the
// command throws the rest of the input away, the question takes its answer;
// a stop that closes the command's boxes answers it Cancel. And a stop
// reaches the command of its own loop alone.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "desktop/command_loop.h"
#include "process/threads.h"

namespace kw {
namespace {

TEST(CommandQuestionTest, TakesItsAnswerWhileOtherInputIsDiscarded) {
  SystemThreads threads;
  CommandLoop loop(threads);
  QMessageBox question(QMessageBox::Question, "Confirm", "Wipe 2 files (8 bytes) in 1 folder?",
                       QMessageBox::Ok | QMessageBox::Cancel);
  QWidget other;
  bool keysReachIt = false;
  QTimer::singleShot(0, [&] {
    keysReachIt = !CommandLoop::Discards(&question, QEvent::KeyPress);
    EXPECT_TRUE(CommandLoop::Discards(&other, QEvent::KeyPress));
    question.button(QMessageBox::Ok)->click();
  });
  EXPECT_TRUE(loop.ShowQuestion(question));
  EXPECT_TRUE(keysReachIt);
}

TEST(CommandQuestionTest, ClosingTheCommandsBoxesAnswersCancel) {
  SystemThreads threads;
  CommandLoop loop(threads);
  QMessageBox question(QMessageBox::Question, "Confirm", "Wipe 2 files (8 bytes) in 1 folder?",
                       QMessageBox::Ok | QMessageBox::Cancel);
  QTimer::singleShot(0, [&] { loop.CloseBoxes(); });
  EXPECT_FALSE(loop.ShowQuestion(question));
}

// Two windows' loops in one process: a close of the one that runs no command
// stops nothing, and a stop of the other reaches its own command.
TEST(CommandLoopTest, AStopReachesOnlyTheCommandOfItsOwnLoop) {
  SystemThreads threads;
  CommandLoop mine(threads);
  CommandLoop other(threads);
  int stops = 0;
  bool otherRunning = true;
  bool otherStopped = true;
  EXPECT_TRUE(mine.Run(
      [&] {
        mine.Call([&] {
          otherRunning = other.Running();
          otherStopped = other.RequestStop(0) || other.StopForSignal(15);
        });
      },
      [&] { ++stops; }));
  EXPECT_FALSE(otherRunning);
  EXPECT_FALSE(otherStopped);
  EXPECT_EQ(stops, 0);
  EXPECT_FALSE(mine.Running());
  bool mineStopped = false;
  EXPECT_FALSE(mine.Run([&] { mine.Call([&] { mineStopped = mine.RequestStop(3); }); }, [&] { ++stops; }));
  EXPECT_TRUE(mineStopped);
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(mine.ExitStatus(), 3);
  EXPECT_FALSE(mine.RequestStop(0)) << "no command runs any more";
}

}  // namespace
}  // namespace kw
