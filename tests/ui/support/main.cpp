// GUI tests run on the real widgets with Qt's offscreen platform. The
// program's state directory is a temporary one.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  char state[] = "/tmp/kw-state-XXXXXX";
  if (::mkdtemp(state) != nullptr) ::setenv("XDG_STATE_HOME", state, 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::error_code ignored;
  std::filesystem::remove_all(state, ignored);
  return status;
}
