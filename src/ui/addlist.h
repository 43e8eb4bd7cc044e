#pragma once
// Tmain: the main window. Two pages ("Wipe File(s)" and "Wipe Unused Disk
// Space"), the status line and the main menu; the window's own commands
// (Clear Clipboard, Exit, Help, About), its creation handler and Go.
//
// The pick list's handlers are in addlist_pick_list.cpp, Wipe's and Delete's in
// addlist_wipe_delete.cpp; they reach the controls below, which are public for them.

#include <QMainWindow>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/byte_source.h"
#include "engine/command_ports.h"
#include "engine/free_space_wipe.h"
#include "startup/free_space_helper_client.h"
#include "engine/pick_list.h"
#include "engine/stop_flag.h"
#include "engine/wipe_command.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/filler_state_file.h"
#include "desktop/hand_in.h"
#include "ui/command_ui.h"
#include "ui/handed_files.h"
#include "ui/main_ui.h"
#include "ui/window_start.h"

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QMenuBar;
class QPushButton;
class QTabWidget;

namespace kw {

class CommandLoop;
class DirectoryListBox;
class DriveComboBox;
class FileListBox;
class ListBox;
class Panel;
class Shell;
class SpinEdit;

class Tmain : public QMainWindow {
  Q_OBJECT

 public:
  static constexpr int kClientWidth = 531;
  static constexpr int kClientHeight = 426;

  // Builds the controls, then runs FormCreate under the default error handler.
  // The browser controls, Wipe, Delete and Go all work on files; clock times
  // and seeds the commands' runs, source gives their filler bytes (one
  // command runs at a time); start's dialogs show the window's messages and
  // questions, its command loop runs the long commands (a close of the window
  // stops the one that runs), Help opens its file through its shell. All
  // must outlive the window. threads, when given, keep several files of a
  // Wipe under way at once. traces, when given, are the desktop's traces
  // that Wipe and Delete clean of their files (the thumbnails, the
  // recent-files entries).
  Tmain(FileSystem& files, Clock& clock, ByteSource& source, const WindowStart& start, Threads* threads = nullptr,
        DesktopTraces* traces = nullptr, QWidget* parent = nullptr);
  ~Tmain() override;

  // The loop the window's long commands run through.
  CommandLoop& Commands() { return start_.commands; }
  // The message boxes and questions the window was handed.
  Dialogs& UserDialogs() const { return start_.dialogs; }

  // Direct children.
  Panel* status = nullptr;
  QTabWidget* PageControl1 = nullptr;
  QWidget* TabSheet1 = nullptr;
  QWidget* TabSheet2 = nullptr;

  // Page "Wipe File(s)".
  DriveComboBox* drivelist = nullptr;
  DirectoryListBox* dirtree1 = nullptr;
  FileListBox* filelist = nullptr;
  ListBox* pickedbox = nullptr;
  SpinEdit* SpinEdit1 = nullptr;
  QLabel* Label4 = nullptr;
  QPushButton* BitBtn1 = nullptr;
  QPushButton* wipebutton = nullptr;
  QCheckBox* wipereadonly = nullptr;
  QPushButton* deletebutton = nullptr;

  // Page "Wipe Unused Disk Space".
  QLabel* Label3 = nullptr;
  QLabel* Label1 = nullptr;
  DriveComboBox* DriveComboBox1 = nullptr;
  QLabel* Label2 = nullptr;
  QPushButton* wipeunused = nullptr;

  // The main menu.
  QMenuBar* MainMenu1 = nullptr;
  QMenu* File1 = nullptr;
  QAction* WipeDeleteClipboard1 = nullptr;
  QAction* Exit1 = nullptr;
  QMenu* Selection1 = nullptr;
  QAction* Remove1 = nullptr;
  QAction* Clear1 = nullptr;
  QAction* FullPath1 = nullptr;
  QAction* AddFolder1 = nullptr;  // "Add F&older": the directory the directory list shows
  QMenu* Help1 = nullptr;
  QAction* About1 = nullptr;
  QAction* Help2 = nullptr;

 private:
  FileSystem& files_;
  const WindowStart start_;
  Clock& clock_;
  ByteSource& source_;
  Threads* threads_;  // several files under way in Wipe, when given
  DesktopTraces* traces_;
  MainUserInterface ui_{*this};
  // The engine's view of ui_, also from the worker thread of a command.
  CommandUserInterface commandUi_{ui_};
  // Set by a close or a signal while a command runs.
  StopFlag stop_;
  // The free-space wipe's record of its filler files, in the state directory.
  FillerStateFile fillers_;
  // How Go starts the privileged helper (pkexec).
  PkexecLauncher helper_;

 public:
  // The files picked for Wipe and Delete, in pickedbox's order: file i is
  // the one whose name row i shows. Changed only together with pickedbox's
  // names (Pick, Unpick, UnpickAll).
  const PickList& PathList() const { return pathList_; }
  // The program's directory with one trailing backslash (empty when no drive
  // holds it), set by FormCreate from the program file it was handed and
  // read by Help: kept with the window, as the pick list is.
  std::string ExeDir;

  // The status line, cursor and message boxes, for the engine.
  UserInterface& Ui() { return ui_; }

  // Runs a long command's work on the worker thread, the window alive
  // meanwhile (ui/window_command.h). False when it was stopped: the program
  // then ends, and the command's remaining steps do not run.
  bool RunCommand(const std::function<void()>& work);

  void FormCreate(QObject* Sender);
  void FormClose(QObject* Sender);
  void WipeDeleteClipboard1Click(QObject* Sender);
  void Exit1Click(QObject* Sender);
  void Help2Click(QObject* Sender);
  void About1Click(QObject* Sender);

  // The pick list (addlist_pick_list.cpp).
  // Appends every file selected in filelist to the pick list.
  void addfiles();
  // Appends these program paths as Add appends its files: each file's name
  // shown, its full path and its identity recorded (a directory as a folder,
  // "Photos\\"); then the scroll range, Wipe and Clear enabled, "file(s)
  // added". Every way in goes through it.
  void AppendToPickList(const std::vector<std::string>& programPaths);

  // Files from outside the window (addlist_handed_in.cpp).
  // --add: the files the arguments name (relative ones against the start
  // directory); the others named in one message box once the window shows.
  void AddArguments(const std::vector<std::string>& arguments);
  // file: URIs from another start of the program or a drop from another
  // program. During a command they wait, and join once it has ended, in the
  // order they came.
  void HandInUris(const std::vector<std::string>& uris);
  // From now on another start's files come through source.
  void ServeHandIns(HandIn& source);
  // Shows the window above the others (another start asked for it).
  void RaiseWindow();
  // Hand-overs waiting for the command that runs now to end.
  std::size_t WaitingHandIns() const { return waitingHandIns_.size(); }
  // The status the program ends with when the window is closed (1 after an
  // I/O error of the command-line wipe that came before it).
  void EndWith(int status) { endStatus_ = status; }
  void BitBtn1Click(QObject* Sender);
  // Whether a drag from Source may be dropped on pickedbox: only from filelist.
  bool pickedboxDragOver(QObject* Sender, QObject* Source);
  void pickedboxDragDrop(QObject* Sender, QObject* Source);
  void pickedboxClick(QObject* Sender);
  void Remove1Click(QObject* Sender);
  void Clear1Click(QObject* Sender);
  void FullPath1Click(QObject* Sender);
  // Picks the directory dirtree1 shows as a folder (not a drive's root or home).
  void AddFolder1Click(QObject* Sender);
  // The pick list and pickedbox's names change together, only here: a file
  // appended with its name, the file of a row removed with it, both emptied.
  void Pick(PickedFile file);
  void Unpick(int row);
  void UnpickAll();
  // The sideways range of pickedbox, after every add.
  void UpdatePickListScroll();
  // Remove, Clear, Full Path and Wipe off: nothing is picked (or left to wipe).
  void DisablePickListCommands();

  // Wipe and Delete (addlist_wipe_delete.cpp): the engine's walks over a copy of
  // the pick list.
  void wipebuttonClick(QObject* Sender);
  void deletebuttonClick(QObject* Sender);
  // After Wipe and Delete: the file list relisted (the selection kept where
  // the names remain) and the focus in the pick list.
  void ShowFilesAsTheyNowAre();

  // Go: the free-space wipe of the drive DriveComboBox1 holds.
  void wipeunusedClick(QObject* Sender);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildPage1();
  void BuildPage2();
  void BuildMenu();
  void ConnectHandlers();
  // Accessible names and descriptions for screen readers.
  void NameForScreenReaders();
  // A command's handler: hand-overs that come while it runs wait for its end.
  template <class Handler>
  auto AsCommand(Handler handler);
  void TakeWaitingHandIns();
  void AppendHanded(const HandedFiles& handed);
  // What a command's walk reaches, from the worker thread.
  CommandPorts Ports() { return {files_, source_, clock_, commandUi_, stop_, threads_, traces_}; }

  PickList pathList_;
  // The folders the last Wipe went through, for the Delete after it.
  std::vector<WipedFolder> wipedFolders_;

  int commandDepth_ = 0;
  std::vector<std::vector<std::string>> waitingHandIns_;
  int endStatus_ = 0;
};

// The one main window, once start-up has created it.
extern Tmain* main;

}  // namespace kw
