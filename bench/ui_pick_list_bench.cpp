// The pick list at scale, in the real main window on Qt's offscreen
// platform: listing a directory of 100,000 files in the file list, adding
// 10,000 selected files, and removing a few items from a pick list of
// 10,000. Each timed step includes the event processing that follows it, so
// the figure is what the user waits for before the window shows the result.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "desktop/command_loop.h"
#include "desktop/shell.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_file_system.h"
#include "terminal/dialogs.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "terminal/application.h"
#include "ui/addlist.h"

namespace {

constexpr int kBigDirectory = 100'000;
constexpr int kPicked = 10'000;

// Messages go nowhere: nothing may wait for a user here.
class SilentDialogs final : public kw::Dialogs {
 public:
  void ShowMessage(const std::string&) override {}
  bool Confirm(const std::string&) override { return false; }
};

std::string g_root;          // host directory of drive C
kw::HostFileSystem g_files;  // drive C on g_root, once main has made it
kw::SystemClock g_clock;
kw::ByteSource g_source;
kw::SystemThreads g_threads;
kw::HostShell g_shell;
const kw::WindowStart* g_start = nullptr;  // what the windows are handed, once main has made it

std::string Name(int i) {
  std::string digits = std::to_string(i);
  return "file-" + std::string(6 - digits.size(), '0') + digits + ".dat";
}

void MakeDirectory(const std::string& directory, int files) {
  std::filesystem::create_directories(directory);
  for (int i = 0; i < files; ++i) {
    const int fd = ::open((directory + "/" + Name(i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) std::abort();
    ::close(fd);
  }
}

std::unique_ptr<kw::Tmain> MakeWindow() {
  auto form = std::make_unique<kw::Tmain>(g_files, g_clock, g_source, *g_start);
  form->show();
  QCoreApplication::processEvents();
  return form;
}

// Selects rows first..last of the file list in one range (Shift+click).
void SelectRange(kw::ListBox& box, int first, int last) {
  const QItemSelection range(box.model()->index(first, 0), box.model()->index(last, 0));
  box.selectionModel()->select(range, QItemSelectionModel::ClearAndSelect);
}

// Selects every step-th row, each row a range of its own (Ctrl+clicks).
void SelectScattered(kw::ListBox& box, int step, int count) {
  box.clearSelection();
  QItemSelection selection;
  for (int i = 0; i < count; ++i) {
    const QModelIndex index = box.model()->index(i * step, 0);
    selection.select(index, index);
  }
  box.selectionModel()->select(selection, QItemSelectionModel::Select);
}

void BM_ListDirectoryOf100000Files(benchmark::State& state) {
  auto form = MakeWindow();
  for (auto _ : state) {
    form->filelist->SetDirectory("C:\\big");
    QCoreApplication::processEvents();
    if (form->filelist->Count() != kBigDirectory) state.SkipWithError("not every file listed");
  }
}
BENCHMARK(BM_ListDirectoryOf100000Files)->Unit(benchmark::kMillisecond);

// The part of the listing above that the file layer takes (reading the
// directory and every entry's attributes), for comparison.
void BM_FileLayerListingOf100000Files(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<kw::DirEntry> entries;
    if (g_files.ListDirectory("C:\\big", entries)) state.SkipWithError("the directory cannot be read");
    if (entries.size() != static_cast<std::size_t>(kBigDirectory)) state.SkipWithError("not every file read");
    benchmark::DoNotOptimize(entries.data());
  }
}
BENCHMARK(BM_FileLayerListingOf100000Files)->Unit(benchmark::kMillisecond);

// Add with 10,000 files selected: a whole directory, one range out of
// 100,000, or every tenth of 100,000 picked one by one.
void BM_Add10000SelectedFiles(benchmark::State& state) {
  const int how = static_cast<int>(state.range(0));
  auto form = MakeWindow();
  form->dirtree1->SetDirectory(how == 0 ? "C:\\small" : "C:\\big");
  QCoreApplication::processEvents();
  if (how == 0) SelectRange(*form->filelist, 0, kPicked - 1);
  else if (how == 1) SelectRange(*form->filelist, 40'000, 40'000 + kPicked - 1);
  else SelectScattered(*form->filelist, 10, kPicked);
  if (form->filelist->SelCount() != kPicked) state.SkipWithError("selection not made");
  for (auto _ : state) {
    state.PauseTiming();
    form->Clear1Click(form->Clear1);
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form->BitBtn1Click(form->BitBtn1);
    QCoreApplication::processEvents();
    if (form->pickedbox->Count() != kPicked) state.SkipWithError("not every file added");
  }
  state.SetLabel(how == 0 ? "all of 10,000" : how == 1 ? "one range of 100,000" : "every 10th of 100,000");
}
BENCHMARK(BM_Add10000SelectedFiles)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Remove of a few items scattered over a pick list of 10,000.
void BM_RemoveFewOf10000(benchmark::State& state) {
  const int few = static_cast<int>(state.range(0));
  auto form = MakeWindow();
  std::vector<std::string> paths;
  for (int i = 0; i < kPicked; ++i) paths.push_back("C:\\small\\" + Name(i));
  for (auto _ : state) {
    state.PauseTiming();
    // The list filled as a hand-in fills it, its names and files together.
    form->Clear1Click(form->Clear1);
    form->AppendToPickList(paths);
    for (int i = 0; i < few; ++i) form->pickedbox->SetSelected((i * 7919 + 13) % kPicked, true);
    QCoreApplication::processEvents();
    state.ResumeTiming();
    form->Remove1Click(form->Remove1);
    QCoreApplication::processEvents();
    if (form->pickedbox->Count() != kPicked - few || form->PathList().size() != static_cast<std::size_t>(kPicked - few))
      state.SkipWithError("wrong count after remove");
  }
}
BENCHMARK(BM_RemoveFewOf10000)->Arg(1)->Arg(5)->Arg(50)->Unit(benchmark::kMillisecond);

// What the Wipe command paints before each file, the overwrite left out:
// the path in the status line, then the whole window (0) or the status line
// alone (1), with 10,000 files in the pick list.
void BM_WipePaintPerFile(benchmark::State& state) {
  const bool whole = state.range(0) == 0;
  auto form = MakeWindow();
  std::vector<std::string> names;
  for (int i = 0; i < kPicked; ++i) names.push_back(Name(i));
  form->pickedbox->SetItems(names);
  QCoreApplication::processEvents();
  int i = 0;
  for (auto _ : state) {
    form->status->SetCaption("C:\\small\\" + names[static_cast<std::size_t>(i++ % kPicked)]);
    if (whole) form->repaint();
    else form->status->RepaintNow();
  }
  QCoreApplication::processEvents();
  state.SetLabel(whole ? "whole window" : "status line");
}
BENCHMARK(BM_WipePaintPerFile)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  SilentDialogs dialogs;
  kw::Application::SetErrorDialogs(&dialogs);

  char pattern[] = "/tmp/kw-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  g_root = pattern;
  MakeDirectory(g_root + "/big", kBigDirectory);
  MakeDirectory(g_root + "/small", kPicked);
  g_files.SetDrives(kw::DriveMap({{'C', g_root}}));
  // Made once the application object is.
  kw::CommandLoop commands(g_threads);
  const kw::WindowStart start{dialogs, commands, g_shell, g_root, g_root + "/kestrane-wipe", {}, {}};
  g_start = &start;

  ::benchmark::Initialize(&argc, argv);
  ::benchmark::RunSpecifiedBenchmarks();
  ::benchmark::Shutdown();

  kw::Application::SetErrorDialogs(nullptr);
  if (::chdir("/") != 0) return 1;
  std::error_code ignored;
  std::filesystem::remove_all(g_root, ignored);
  return 0;
}
