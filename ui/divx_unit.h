#pragma once

#include "dialogs.h"
#include "list_view_source.h"
#include "convert_engine.h"
#include "run_state.h"
#include "window_ops.h"

#include <QLabel>
#include <QStringList>
#include <QWidget>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QButtonGroup;
class TDesktopAttention;
class TDesktopBus;
class TRowActions;
class QCloseEvent;
class QFrame;
class QGroupBox;
class QProgressBar;
class QSocketNotifier;
class QPushButton;
class QTableWidget;
class QTabWidget;
class QTimer;

// The application title: the error box of a failed command carries it.
inline constexpr const char* ApplicationTitle = "Quellivo";
// The host name the web link shows and opens with "http://".
inline constexpr const char* WebHostName = "www.quellivo.example";

// The format group's grid: four columns of up to three items, so twelve formats fit its 84 pixels.
inline constexpr int FormatColumns = 4;
inline constexpr int FormatRows = 3;

// Fills the format group with one radio item per text (object names FormatItem0, ..., button
// ids in order), filling the columns top to bottom.
void PlaceFormatItems(QGroupBox& group, QButtonGroup& buttons, const QStringList& items);

// A label that reports a click, for the web link.
class TLinkLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;
signals:
  void Clicked();

protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The main window: both job lists, the format choice, the progress panel and the
// commands. The conversion itself is the engine's; the window hands it a run request and
// shows the run's events through the window operations. While the engine holds a run, from
// the Convert on, no command changes a list or starts another run.
class TDivXForm : public QWidget, public TWindowOps {
  Q_OBJECT
public:
  // appPath: the folder the tools are looked for in, ending with "/".
  explicit TDivXForm(TDialogs& dialogs, std::string appPath = GetAppPath(),
                     QWidget* parent = nullptr);
  ~TDivXForm() override;

  TConvertEngine& Engine() { return *FEngine; }
  TSourceList& DivXList() { return *FDivXList; }
  TSourceList& VideoList() { return *FVideoList; }
  bool BusyLookShown() const;  // the progress panel is visible
  // No command may change a list or start a run: the engine holds a run (from its request
  // on, before any look has changed), the busy look is shown, or the run's events are being shown.
  bool ListsLocked() const;
  int ProgressMin() const;
  int ProgressMax() const;

  // Window operations.
  void SetControlsEnabled(bool enabled) override;
  void HideBusyPanel() override;
  void SetStatusLine(const TStepStatus& status) override;
  void SetProgress(int position) override;
  void SetPollTimer(bool on) override;
  void ShowRunBox(TRunBox box, const std::optional<TFailureReason>& reason) override;
  void ShowRunPosition(int fileNumber, int fileCount, std::optional<int64_t> secondsLeft) override;
  void ShowRunPaused() override;
  void Paused(bool paused) override;  // Pause becomes Resume, and back
  // The run's events are also told to the desktop (divx_desktop.cpp), before the window's boxes.
  void RunStarted(int rows, const std::string& outputDir) override;
  void JobStarted(const TJobStart& job) override;
  void StepProgress(const TRunProgress& progress) override;
  void JobConverted(int row, const std::string& outputFile) override;
  void JobFailed(const TJobFailure& failure) override;
  void RunEnded(TRunEnd end) override;
  int TabIndex() const override;
  int FormatIndex() const override;
  TSourceList& ActiveList() override;

  // List commands, also used by the Add handlers.
  enum class TAddResult { Added, AlreadyListed, NotFound, NoPath };
  bool FindSourceItem(TSourceList& list, const std::string& path);
  TAddResult AddSourceFile(TSourceList& list, const std::string& path, bool select);
  // Files dropped onto a list: each file in order, and the files of each folder, below it
  // too, whose names are of the tab's kinds (its Add dialog's filters but All Files), sorted
  // by path. A dropped file of another kind is skipped, as are the items of the drop that
  // name no local file (skippedAlready: remote addresses); the status line under the tabs
  // says how many. Nothing while busy.
  void AddDroppedPaths(TSourceList& list, const std::vector<std::string>& paths, const TOpenDialogSetup& dialog,
                       int skippedAlready = 0);
  // Files given to the program (its command line, a file manager's "Open with"): .divx files to
  // the decoder tab's list, every other file to the encoder tab's, each selected, a missing one
  // reported as the Add dialog reports it; then shows the tab of the last one. Nothing while busy.
  void AddFilesToLists(const std::vector<std::string>& paths);

protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;  // drops onto the lists

private:
  void CreateControls();
  void CreateBusyPanels();
  void CreateCommands();
  void SetTabOrder();
  void UpdateFormatTabStop();  // only the checked format item is a Tab stop
  void FormCreate();
  void FormDestroy();
  void SetUpDesktopBus();
  bool LookedAt() const;  // one of the program's windows is the active one
  void BringToFront();    // with the box that waits over it
  // The focus where a stray Space harms nothing: the run panel while busy, the list after it.
  void PlaceRunFocus(bool busy);

  void DivXAddButtonClick();
  void DivXDeleteButtonClick();
  void DivXConvertButtonClick();
  void VideoAddButtonClick();
  void VideoDeleteButtonClick();
  void VideoConvertButtonClick();
  void WebLabelClick();
  void StopButtonClick();
  void PauseButtonClick();
  void PollTick();  // the poll timer's tick, or a tool's end noticed at once

  // A tool that ends is noticed at once, not only on the next 100 ms tick: the window
  // watches each tool the engine starts and runs a tick the moment it exits.
  void WatchToolEnd();
  void StopWatchingToolEnd();

  void AddClick(TSourceList& list, const TOpenDialogSetup& dialog);
  void ShowDropStatus(int skipped);  // the status line under the tabs: how many a drop skipped
  void SetUpKeysAndDrops();
  void DeleteClick(TSourceList& list, const QString& nothingSelectedText);
  void ConvertClick(TSourceList& list, const QString& emptyListText, const QString& folderTitle);
  // A box of the window's own text; caption "INFORMATION" or "ERROR", in the window's language.
  void ShowBox(const QString& text, const std::string& caption, TMessageIcon icon);
  void ShowNotFound(const std::string& path);  // the box of a file to add that is not there
  bool CheckCodecFiles();
  bool BrowseForFolder(QWidget* owner, const QString& title, std::string& folder);

  // Runs a handler; whatever escapes it is shown in an error box and the program goes on.
  template <class THandler>
  void Guarded(THandler&& handler) noexcept;

  TDialogs& FDialogs;

  QLabel* LogoImage = nullptr;
  TLinkLabel* WebLabel = nullptr;
  QTabWidget* PageControl = nullptr;
  QWidget* TabSheet1 = nullptr;
  QTableWidget* DivXListView = nullptr;
  QPushButton* DivXAddButton = nullptr;
  QPushButton* DivXDeleteButton = nullptr;
  QPushButton* DivXConvertButton = nullptr;
  QWidget* TabSheet2 = nullptr;
  QTableWidget* VideoListView = nullptr;
  QGroupBox* FormatRadioGroup = nullptr;
  QButtonGroup* FFormatButtons = nullptr;
  QPushButton* VideoAddButton = nullptr;
  QPushButton* VideoDeleteButton = nullptr;
  QPushButton* VideoConvertButton = nullptr;
  QFrame* LogPanel = nullptr;
  QLabel* MsgLabel = nullptr;
  QProgressBar* ProgressBar = nullptr;
  // Shown with LogPanel, right above it over the list's rows, so neither panel covers the other
  // nor the decoder tab's format group: the run's position, Pause and Stop. LogPanel and its
  // two controls keep their places and sizes.
  QFrame* RunPanel = nullptr;
  QLabel* FileCountLabel = nullptr;
  QLabel* TimeLeftLabel = nullptr;
  QPushButton* PauseButton = nullptr;
  QPushButton* StopButton = nullptr;
  // Under the tabs, beside the web link: what the last drop skipped; empty otherwise.
  QLabel* DropStatusLabel = nullptr;
  QTimer* Timer = nullptr;
  TOpenDialogSetup DivXOpenDialog;
  TOpenDialogSetup VideoOpenDialog;

  bool FClosed = false;         // the window was closed: the run is over for good
  bool FPollOn = false;         // the engine has the poll cycle running
  pid_t FWatchedTool = 0;       // the tool whose end is watched (0: none)
  int FWatchedFd = -1;          // the engine's descriptor of its end (ToolEndFd)
  QSocketNotifier* FToolEndNotifier = nullptr;
  bool FWaitCursorSet = false;  // the hourglass is set once per busy look and restored once
  std::unique_ptr<TListViewSource> FDivXList;
  std::unique_ptr<TListViewSource> FVideoList;
  std::unique_ptr<TDesktopBus> FDesktopBus;
  TDesktopAttention* FAttention = nullptr;  // children of the window
  TRowActions* FRowActions = nullptr;
  QString FLastOutput;  // the run's last converted output, for its end notification's "Show in Folder"
  bool FBoxJustAnswered = false;  // a failure box was closed and no job has started since
  std::unique_ptr<TConvertEngine> FEngine;  // last: goes first, while the lists still exist
};
