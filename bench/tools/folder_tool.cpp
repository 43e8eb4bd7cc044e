// The folder rows of scripts/bench: a fresh tree each run, one command timed.
//
//   folder_tool make DIR FOLDERS FILES SIZE   DIR/tree with FILES files of SIZE bytes spread over FOLDERS folders
//   folder_tool list DIR                      the walk of C:\tree alone (drive C is DIR), its directories
//                                             listed side by side on this machine's threads
//   folder_tool list-one-thread DIR           the same walk on this thread alone (WalkFolder)
//   folder_tool wipe-folder DIR               the Wipe command on C:\tree picked as a folder
//   folder_tool wipe-files DIR                the Wipe command on the same files picked one by one
//                                             (listed and picked untimed)
//   folder_tool wipe-delete DIR               the Wipe command on the folder, then Delete of it
//
// Prints "seconds <s>" for the timed command ("delete-seconds <s>" too for
// wipe-delete), "files <n>" and "peak-rss <KiB>" (this process's peak).

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "../quiet_ui.h"
#include "engine/byte_source.h"
#include "engine/delete_command.h"
#include "engine/folder_walk.h"
#include "engine/pick_list.h"
#include "engine/wipe_command.h"
#include "platform/clock.h"
#include "platform/folder_tree.h"
#include "platform/host_file_system.h"
#include "process/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

long PeakKiB() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int Make(const std::string& dir, int folders, int files, int size) {
  const std::string tree = dir + "/tree";
  ::mkdir(tree.c_str(), 0755);
  const std::string bytes(static_cast<std::size_t>(size), '\xff');
  for (int f = 0; f < folders; ++f) ::mkdir((tree + "/d" + std::to_string(f)).c_str(), 0755);
  for (int i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/d%d/f%07d", i % folders, i);
    const int fd = ::open((tree + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) return 1;
    ::close(fd);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: folder_tool make|list|list-one-thread|wipe-folder|wipe-files|wipe-delete DIR ...\n");
    return 2;
  }
  const std::string method = argv[1];
  const std::string dir = argv[2];
  if (method == "make") {
    if (argc < 6) return 2;
    return Make(dir, std::atoi(argv[3]), std::atoi(argv[4]), std::atoi(argv[5]));
  }
  kw::HostFileSystem files(kw::DriveMap({{'C', dir}}));
  kw::bench::QuietUi ui;
  kw::SystemClock clock;
  kw::ByteSource source;
  kw::StopFlag stop;
  kw::SystemThreads threads;
  const kw::CommandPorts ports{files, source, clock, ui, stop, &threads};
  const std::string folder = "C:\\tree";
  if (method == "list" || method == "list-one-thread") {
    const auto start = Clock::now();
    kw::FolderTree tree;
    if (kw::WalkFolderOn(files, method == "list" ? &threads : nullptr, folder, std::nullopt, {}, tree)) return 1;
    std::printf("seconds %.6f\nfiles %zu\n", Since(start), tree.files.size());
  } else if (method == "wipe-files") {
    kw::FolderTree tree;
    if (kw::WalkFolder(files, folder, std::nullopt, {}, tree)) return 1;
    kw::PickList picks;
    // Picked last to first, so that the walk (last to first) meets them in
    // the folder's order.
    for (std::size_t i = tree.files.size(); i-- > 0;)
      picks.Append(kw::PickFile(files, tree.PathOf(tree.files[i].directory, tree.files[i].entry.name)));
    const auto start = Clock::now();
    kw::WipePickedFiles(picks, {2, false}, ports);
    std::printf("seconds %.6f\nfiles %zu\n", Since(start), picks.size());
  } else if (method == "wipe-folder" || method == "wipe-delete") {
    kw::PickList picks;
    picks.Append(kw::PickFolder(files, folder));
    const auto start = Clock::now();
    const kw::WipeResult wiped = kw::WipePickedFiles(picks, {2, false}, ports);
    std::printf("seconds %.6f\n", Since(start));
    std::size_t count = 0;
    for (const auto& f : wiped.folders) count += f.overwritten.size();
    std::printf("files %zu\n", count);
    if (method == "wipe-delete") {
      const auto deleting = Clock::now();
      static_cast<void>(kw::DeletePickedFiles(picks, ports, wiped.folders));
      std::printf("delete-seconds %.6f\n", Since(deleting));
    }
  } else {
    return 2;
  }
  std::printf("peak-rss %ld\n", PeakKiB());
  return 0;
}
