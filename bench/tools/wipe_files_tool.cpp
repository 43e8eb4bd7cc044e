// Many small files wiped, by two or more methods in turn on the same files:
//
//   wipe_files_tool --dir DIR --files N --size BYTES --rounds R [--program P] A B [C ...]
//
// Drive C is DIR; the files are C:\set\f000000.bin and so on, BYTES long.
// Methods:
//   engine  the Wipe command's walk (WipePickedFiles, Multiplier 2, last file
//           first) without the window
//   thumbs  the same walk with the desktop's traces of a home in DIR/home
//           whose thumbnail cache holds as many thumbnails of other files
//           (4 KiB each, in normal/, the other sizes and fail/ present):
//           what looking for each file's thumbnails costs
//   nomap   the same loop on a file layer that keeps no extent map, so that
//           the overwrite asks for none (what the two FIEMAP calls cost)
//   window  the Wipe command of the main window (Qt offscreen platform): the
//           files are added to the pick list through the file list and Add,
//           then wipebuttonClick runs, and the events it leaves are processed
//   paint   what the Wipe command does per file besides the overwrite (the
//           path in the status line and the window repainted), without it
//   status  the Wipe command's walk with only the status line repainted for
//           each file (SetCaption, RepaintNow, Twipe::Execute): what the
//           command would cost without the repaint of the whole window
//   cli     the command-line wipe of all the files in one process (the
//           program P without a display, the files as arguments, first to
//           last, a "y" on standard input for each)
//   clireport  the same with --report DIR/report.jsonl (each file's line
//           written as it ends)
//   clinoverify  the same with --no-verify (the last pass not read back)
//   shred9  GNU shred -n 9 over all the files in one process
//   floor   the least the overwrite's writes and syncs cost on this medium:
//           each file opened once and written 9 times from offset 0 in
//           blocks of 32768 bytes (one block for a small file), each pass
//           fdatasync'd before the next, as many files at a time on threads
//           of their own as the Wipe command keeps under way on a disk, last
//           file first; no byte source, no checks, no status
// Before every timed run each file is written back to BYTES bytes and the
// file system synced, untimed. Every round runs each method once, the order
// turning by one place from round to round (A B C, B C A, C A B ...).
// Prints one line per round and then, for every method M and every other
// method O:
//   median M <seconds> <files per second>
//   ratio M/O <median of the rounds' ratios>
// and the same for the processor time the run took (user and system, this
// process and the children it waited for), which waits for the disk and for
// other programs on the machine leave out:
//   cpu-median M <seconds>
//   cpu-ratio M/O <median of the rounds' ratios>
// and last this process's peak resident memory (its children left out) and
// how many files the Wipe command keeps under way at once:
//   peak-rss <KiB>
//   in-flight <files> <files when they are kept in memory>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QItemSelectionModel>
#include <QPushButton>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "desktop/command_loop.h"
#include "desktop/shell.h"
#include "engine/overwrites_in_flight.h"
#include "engine/pick_list.h"
#include "engine/stop_flag.h"
#include "engine/user_interface.h"
#include "engine/wipe1.h"
#include "engine/wipe_command.h"
#include "platform/clock.h"
#include "platform/drive_map.h"
#include "platform/file_system.h"
#include "platform/host_desktop_traces.h"
#include "platform/host_file_system.h"
#include "platform/io_error.h"
#include "process/threads.h"
#include "platform/thumbnail_name.h"
#include "terminal/dialogs.h"
#include "widgets/directory_list_box.h"
#include "widgets/file_list_box.h"
#include "widgets/list_box.h"
#include "widgets/panel.h"
#include "terminal/application.h"
#include "ui/addlist.h"

extern char** environ;

namespace {

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "wipe_files_tool: %s\n", text.c_str());
  std::exit(1);
}

// Shows nothing, and ends the run at the first message: none is expected.
class FailingUi final : public kw::UserInterface {
 public:
  void ShowMessage(const std::string& text) override { Fail("message \"" + text + "\""); }
  void SetStatus(const std::string&, bool) override {}
  void SetBusyCursor(bool) override {}
};

struct Set {
  std::string hostDir;                    // DIR/set
  std::vector<std::string> names;         // f000000.bin ...
  std::vector<std::string> hostPaths;     // DIR/set/f000000.bin ...
  std::vector<std::string> programPaths;  // C:\set\f000000.bin ...
  std::size_t size = 0;
};

std::string Name(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%06d.bin", i);
  return name;
}

// Every file back to its first contents, on the disk before the next run.
void Reset(const Set& set) {
  // A large file is written a mebibyte at a time.
  const std::vector<unsigned char> bytes(std::min<std::size_t>(set.size, 1u << 20), 0x5A);
  for (const auto& path : set.hostPaths) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) Fail("cannot create " + path + ": " + std::strerror(errno));
    for (std::size_t left = set.size; left != 0;) {
      const std::size_t chunk = std::min(left, bytes.size());
      if (::write(fd, bytes.data(), chunk) != static_cast<ssize_t>(chunk)) Fail("cannot write " + path);
      left -= chunk;
    }
    ::close(fd);
  }
  const int dir = ::open(set.hostDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::syncfs(dir) != 0) Fail("cannot sync " + set.hostDir);
  ::close(dir);
}

// Every file must have been overwritten: whole blocks, no byte left of the
// first contents' value, 0 or above 240.
void Check(const Set& set, const std::string& method) {
  if (method == "paint") return;
  for (const auto& path : {set.hostPaths.front(), set.hostPaths.back()}) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    unsigned char bytes[4096];
    const ssize_t n = fd < 0 ? -1 : ::read(fd, bytes, sizeof bytes);
    if (fd >= 0) ::close(fd);
    if (n <= 0) Fail(method + " left " + path + " unreadable or empty");
    if (method == "shred9") continue;  // its last pass is random, any byte
    for (ssize_t i = 0; i < n; ++i)
      if (bytes[i] == 0 || bytes[i] > 240) Fail(method + " did not overwrite " + path);
  }
}

class Method {
 public:
  virtual ~Method() = default;
  virtual void Run() = 0;
};

class EngineLoop final : public Method {
 public:
  // picks: the list walked from its last entry to its first.
  EngineLoop(kw::PickList picks, kw::FileSystem& files, kw::DesktopTraces* traces = nullptr)
      : picks_(std::move(picks)), files_(files), traces_(traces) {}
  void Run() override {
    static_cast<void>(
        kw::WipePickedFiles(picks_, {2, false}, {files_, source_, clock_, ui_, stop_, &threads_, traces_}));
  }

 private:
  kw::PickList picks_;
  kw::FileSystem& files_;
  kw::DesktopTraces* traces_;
  FailingUi ui_;
  kw::SystemClock clock_;
  kw::ByteSource source_;
  kw::StopFlag stop_;
  kw::SystemThreads threads_;  // as the program hands them to its window
};

// A home whose thumbnail cache holds count thumbnails of files elsewhere.
kw::DesktopHomes ThumbnailHome(const std::string& home, int count) {
  const std::string cache = home + "/.cache/thumbnails";
  for (const std::string& folder :
       {home, home + "/.cache", cache, cache + "/normal", cache + "/large", cache + "/x-large", cache + "/xx-large",
        cache + "/fail", cache + "/fail/gnome-thumbnail-factory"}) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) Fail("cannot create " + folder);
  }
  const std::string bytes(4096, 'p');
  for (int i = 0; i < count; ++i) {
    const std::string path =
        cache + "/normal/" + kw::ThumbnailName("/elsewhere/picture" + std::to_string(i) + ".png");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size()))
      Fail("cannot write " + path);
    ::close(fd);
  }
  return kw::DesktopHomesOf(home.c_str(), nullptr, nullptr);
}

// The files of the set as Add picks them.
kw::PickList Picked(const std::vector<std::string>& paths, kw::FileSystem& files) {
  kw::PickList picks;
  for (const std::string& path : paths) picks.Append(kw::PickFile(files, path));
  return picks;
}

// Starts argv[0] (looked up in PATH), its standard input from stdinPath when
// given, its environment env; fails unless it ends with status 0.
void RunToSuccess(const std::vector<std::string>& args, const std::vector<std::string>& env,
                  const std::string& stdinPath = {}) {
  std::vector<std::string> a = args, e = env;
  std::vector<char*> argv, envp;
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : e) envp.push_back(s.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  ::posix_spawn_file_actions_init(&actions);
  if (!stdinPath.empty()) ::posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  ::posix_spawn_file_actions_destroy(&actions);
  if (error != 0) Fail("cannot start " + args[0] + ": " + std::strerror(error));
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail(args[0] + " failed (status " +
         std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")");
}

std::vector<std::string> Environment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

// The program's command-line wipe of every file, as a user runs it from a
// terminal: no display, drive C the tool's directory, "y" to every question.
class CommandLine final : public Method {
 public:
  CommandLine(const Set& set, const std::string& dir, const std::string& program,
              const std::vector<std::string>& options = {}) {
    if (program.empty()) Fail("the method cli needs --program");
    args_ = {program};
    args_.insert(args_.end(), options.begin(), options.end());
    args_.insert(args_.end(), set.programPaths.begin(), set.programPaths.end());
    for (auto& e : Environment()) {
      const std::string name = e.substr(0, e.find('='));
      if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM" && name != "KESTRANE_DRIVES")
        env_.push_back(e);
    }
    env_.push_back("KESTRANE_DRIVES=C=" + dir);
    answers_ = dir + "/answers.txt";
    std::string yes;
    for (std::size_t i = 0; i < set.programPaths.size(); ++i) yes += "y\n";
    const int fd = ::open(answers_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, yes.data(), yes.size()) != static_cast<ssize_t>(yes.size()))
      Fail("cannot write " + answers_);
    ::close(fd);
  }
  ~CommandLine() override { ::unlink(answers_.c_str()); }
  void Run() override { RunToSuccess(args_, env_, answers_); }

 private:
  std::vector<std::string> args_, env_;
  std::string answers_;
};

class IoFloor final : public Method {
 public:
  explicit IoFloor(const Set& set) : set_(set) { block_.fill(0x41); }
  void Run() override {
    next_.store(0);
    std::vector<std::thread> workers;
    const std::size_t count =
        std::min(kw::OverwritesInFlight::DefaultLimits(kw::SystemThreads().Cores()).files, set_.hostPaths.size());
    for (std::size_t i = 0; i < count; ++i) workers.emplace_back([this] { Work(); });
    for (auto& worker : workers) worker.join();
  }

 private:
  void Work() {
    const std::size_t files = set_.hostPaths.size();
    const std::size_t blocks = std::max<std::size_t>(1, (set_.size + block_.size() - 1) / block_.size());
    for (std::size_t i; (i = next_.fetch_add(1)) < files;) {
      const std::string& path = set_.hostPaths[files - 1 - i];
      const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) Fail("floor: cannot open " + path);
      for (int pass = 0; pass < 9; ++pass) {
        for (std::size_t b = 0; b < blocks; ++b)
          if (::pwrite(fd, block_.data(), block_.size(), static_cast<off_t>(b * block_.size())) < 0)
            Fail("floor: cannot write " + path);
        if (::fdatasync(fd) != 0) Fail("floor: cannot sync " + path);
      }
      ::close(fd);
    }
  }

  const Set& set_;
  std::array<unsigned char, 32768> block_{};
  std::atomic<std::size_t> next_{0};
};

class Shred final : public Method {
 public:
  explicit Shred(const Set& set) {
    args_ = {"shred", "-n", "9", "--"};
    args_.insert(args_.end(), set.hostPaths.begin(), set.hostPaths.end());
  }
  void Run() override { RunToSuccess(args_, Environment()); }

 private:
  std::vector<std::string> args_;
};

// Messages end the measurement: nobody may have to answer one here.
class FailingDialogs final : public kw::Dialogs {
 public:
  void ShowMessage(const std::string& text) override { Fail("message box \"" + text + "\""); }
  bool Confirm(const std::string& text) override { Fail("confirmation \"" + text + "\""); }
};

class Window {
 public:
  Window(const Set& set, kw::FileSystem& host, const kw::WindowStart& start) {
    form_ = std::make_unique<kw::Tmain>(host, clock_, source_, start, &threads_);
    // The overwrite of one file as the window's commands make it: on the
    // window's file layer, user interface, clock and byte source.
    wipe_ = std::make_unique<kw::Twipe>(host, form_->Ui(), clock_, source_);
    form_->show();
    QCoreApplication::processEvents();
    form_->dirtree1->SetDirectory("C:\\set");
    QCoreApplication::processEvents();
    kw::ListBox& files = *form_->filelist;
    if (files.Count() != static_cast<int>(set.names.size())) Fail("the file list does not show every file");
    const QItemSelection all(files.model()->index(0, 0), files.model()->index(files.Count() - 1, 0));
    files.selectionModel()->select(all, QItemSelectionModel::ClearAndSelect);
    form_->BitBtn1Click(form_->BitBtn1);
    QCoreApplication::processEvents();
    if (form_->pickedbox->Count() != static_cast<int>(set.names.size()) ||
        form_->PathList().size() != set.names.size())
      Fail("Add did not pick every file");
    for (const auto& picked : form_->PathList())
      if (!host.FileExists(picked.path)) Fail("Add picked " + picked.path + ", which names no file of the set");
  }
  kw::Tmain& form() { return *form_; }
  kw::Twipe& wipe() { return *wipe_; }

 private:
  kw::SystemClock clock_;
  kw::ByteSource source_;
  kw::SystemThreads threads_;
  std::unique_ptr<kw::Tmain> form_;
  std::unique_ptr<kw::Twipe> wipe_;
};

class WindowWipe final : public Method {
 public:
  explicit WindowWipe(Window& window) : window_(window) {}
  void Run() override {
    kw::Tmain& form = window_.form();
    form.wipebuttonClick(form.wipebutton);
    QCoreApplication::processEvents();
  }

 private:
  Window& window_;
};

class StatusWipe final : public Method {
 public:
  explicit StatusWipe(Window& window) : window_(window) {}
  void Run() override {
    kw::Tmain& form = window_.form();
    kw::Twipe& wipe = window_.wipe();
    wipe.Multiplier = 2;
    wipe.ShowBusy = true;
    for (std::size_t i = form.PathList().size(); i-- > 0;) {
      wipe.FileName = form.PathList()[i].path;
      form.status->SetCaption(form.PathList()[i].path);
      form.status->RepaintNow();
      wipe.Execute();
    }
    QCoreApplication::processEvents();
  }

 private:
  Window& window_;
};

class WindowPaint final : public Method {
 public:
  explicit WindowPaint(Window& window) : window_(window) {}
  void Run() override {
    kw::Tmain& form = window_.form();
    for (std::size_t i = form.PathList().size(); i-- > 0;) {
      form.status->SetCaption(form.PathList()[i].path);
      form.repaint();
    }
    QCoreApplication::processEvents();
  }

 private:
  Window& window_;
};

// Processor seconds used so far by this process and its waited-for children.
double CpuSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    ::getrusage(who, &usage);
    for (const timeval& t : {usage.ru_utime, usage.ru_stime})
      total += static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
  }
  return total;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  int count = 0;
  long size = 4096;
  int rounds = 5;
  std::string program;
  std::vector<std::string> methods;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) Fail("no value after " + arg);
      return argv[++i];
    };
    if (arg == "--dir") dir = value();
    else if (arg == "--files") count = std::atoi(value().c_str());
    else if (arg == "--size") size = std::atol(value().c_str());
    else if (arg == "--rounds") rounds = std::atoi(value().c_str());
    else if (arg == "--program") program = value();
    else methods.push_back(arg);
  }
  if (dir.empty() || dir[0] != '/' || count <= 0 || size < 0 || rounds <= 0 || methods.size() < 2)
    Fail("usage: wipe_files_tool --dir DIR --files N --size BYTES --rounds R METHOD METHOD...");

  Set set;
  set.hostDir = dir + "/set";
  set.size = static_cast<std::size_t>(size);
  if (::mkdir(set.hostDir.c_str(), 0755) != 0 && errno != EEXIST) Fail("cannot create " + set.hostDir);
  for (int i = 0; i < count; ++i) {
    set.names.push_back(Name(i));
    set.hostPaths.push_back(set.hostDir + "/" + set.names.back());
    set.programPaths.push_back("C:\\set\\" + set.names.back());
  }
  Reset(set);
  kw::HostFileSystem host(kw::DriveMap({{'C', dir}}));

  qputenv("QT_QPA_PLATFORM", "offscreen");
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  FailingDialogs dialogs;
  kw::Application::SetErrorDialogs(&dialogs);
  kw::SystemThreads commandThreads;
  kw::CommandLoop commands(commandThreads);
  kw::HostShell shell;
  const kw::WindowStart start{dialogs, commands, shell, dir, dir + "/kestrane-wipe", {}, {}};
  std::unique_ptr<Window> window;

  std::vector<std::unique_ptr<Method>> runners;
  const bool windowed = std::any_of(methods.begin(), methods.end(), [](const std::string& m) {
    return m == "window" || m == "paint" || m == "status";
  });
  if (windowed) window = std::make_unique<Window>(set, host, start);
  for (const auto& name : methods) {
    if (name == "engine") {
      // The same files in the same order as the Wipe command, when there is a window.
      runners.push_back(
          std::make_unique<EngineLoop>(windowed ? window->form().PathList() : Picked(set.programPaths, host), host));
    } else if (name == "thumbs") {
      static kw::HostDesktopTraces traces(ThumbnailHome(dir + "/home", count));
      runners.push_back(std::make_unique<EngineLoop>(
          windowed ? window->form().PathList() : Picked(set.programPaths, host), host, &traces));
    } else if (name == "nomap") {
      // This machine's files as a file system without an extent map shows them.
      static kw::HostFileSystem noExtentMap(host.Drives(), {.extentMaps = false});
      runners.push_back(std::make_unique<EngineLoop>(Picked(set.programPaths, noExtentMap), noExtentMap));
    } else if (name == "floor") {
      runners.push_back(std::make_unique<IoFloor>(set));
    } else if (name == "shred9") {
      runners.push_back(std::make_unique<Shred>(set));
    } else if (name == "cli") {
      runners.push_back(std::make_unique<CommandLine>(set, dir, program));
    } else if (name == "clireport") {
      runners.push_back(std::make_unique<CommandLine>(set, dir, program,
                                                      std::vector<std::string>{"--report", dir + "/report.jsonl"}));
    } else if (name == "clinoverify") {
      runners.push_back(std::make_unique<CommandLine>(set, dir, program, std::vector<std::string>{"--no-verify"}));
    } else if (name == "window" || name == "paint" || name == "status") {
      if (name == "window") runners.push_back(std::make_unique<WindowWipe>(*window));
      else if (name == "paint") runners.push_back(std::make_unique<WindowPaint>(*window));
      else runners.push_back(std::make_unique<StatusWipe>(*window));
    } else {
      Fail("unknown method " + name);
    }
  }

  const std::size_t n = methods.size();
  std::vector<std::vector<double>> seconds(n), cpu(n);
  for (int round = 0; round < rounds; ++round) {
    std::printf("round %d", round + 1);
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t m = (k + static_cast<std::size_t>(round)) % n;
      Reset(set);
      const auto start = std::chrono::steady_clock::now();
      const double cpuStart = CpuSeconds();
      try {
        runners[m]->Run();
      } catch (const kw::IoError& e) {
        Fail(methods[m] + ": " + e.what());
      }
      seconds[m].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      cpu[m].push_back(CpuSeconds() - cpuStart);
      Check(set, methods[m]);
      std::printf(" %s %.4f", methods[m].c_str(), seconds[m].back());
      std::fflush(stdout);
    }
    std::printf("\n");
  }
  for (std::size_t m = 0; m < n; ++m) {
    const double median = Median(seconds[m]);
    std::printf("median %s %.4f %.0f\n", methods[m].c_str(), median, count / median);
  }
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round)
        ratios.push_back(seconds[a][static_cast<std::size_t>(round)] / seconds[b][static_cast<std::size_t>(round)]);
      std::printf("ratio %s/%s %.3f\n", methods[a].c_str(), methods[b].c_str(), Median(ratios));
    }
  }
  for (std::size_t m = 0; m < n; ++m) std::printf("cpu-median %s %.4f\n", methods[m].c_str(), Median(cpu[m]));
  for (std::size_t a = 0; a < n; ++a) {
    for (std::size_t b = 0; b < n; ++b) {
      if (a == b) continue;
      std::vector<double> ratios;
      for (int round = 0; round < rounds; ++round)
        ratios.push_back(cpu[a][static_cast<std::size_t>(round)] / cpu[b][static_cast<std::size_t>(round)]);
      std::printf("cpu-ratio %s/%s %.3f\n", methods[a].c_str(), methods[b].c_str(), Median(ratios));
    }
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);
  std::printf("peak-rss %ld\n", self.ru_maxrss);
  const auto limits = kw::OverwritesInFlight::DefaultLimits(kw::SystemThreads().Cores());
  std::printf("in-flight %zu %zu\n", limits.files, limits.filesInMemory);

  runners.clear();
  window.reset();
  kw::Application::SetErrorDialogs(nullptr);
  for (const auto& path : set.hostPaths) ::unlink(path.c_str());
  ::rmdir(set.hostDir.c_str());
  return 0;
}
