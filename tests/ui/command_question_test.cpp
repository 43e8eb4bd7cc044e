// A question a long command asks (a folder's counts before Wipe): while the
// command throws the rest of the input away, the question takes its answer;
// a stop that closes the command's boxes answers it Cancel.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QEvent>
#include <QMessageBox>
#include <QTimer>

#include "desktop/command_loop.h"

namespace kw {
namespace {

TEST(CommandQuestionTest, TakesItsAnswerWhileOtherInputIsDiscarded) {
  CommandLoop loop;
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
  CommandLoop loop;
  QMessageBox question(QMessageBox::Question, "Confirm", "Wipe 2 files (8 bytes) in 1 folder?",
                       QMessageBox::Ok | QMessageBox::Cancel);
  QTimer::singleShot(0, [&] { loop.CloseBoxes(); });
  EXPECT_FALSE(loop.ShowQuestion(question));
}

}  // namespace
}  // namespace kw
