// The run's events where the window adds to what the window operations show: the desktop's
// share (the docks' progress, the notification of a run that ended unseen, the call for
// attention while a box waits).
// The desktop hears of an event before the event's box, which waits for the user.

#include "divx_unit.h"

#include "desktop_attention.h"
#include "desktop_bus.h"
#include "local_paths.h"
#include "row_actions.h"
#include "run_texts.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>

void TDivXForm::SetUpDesktopBus() {
  FDesktopBus = std::make_unique<TDesktopBus>();
  connect(FDesktopBus.get(), &TDesktopBus::ActivationRequested, this, [this] { BringToFront(); });
  FAttention = new TDesktopAttention(*this);
  connect(FAttention, &TDesktopAttention::ActivationRequested, this, [this] { BringToFront(); });
  FRowActions = new TRowActions(*this, FDialogs, [this] { return ListsLocked(); });
  FRowActions->Attach(*DivXListView);
  FRowActions->Attach(*VideoListView);
  connect(FDesktopBus.get(), &TDesktopBus::ShowFolderRequested, this, [this] {
    if (!FLastOutput.isEmpty()) FRowActions->ShowInFolder(FLastOutput);
  });
}

bool TDivXForm::LookedAt() const {
  // The window itself, or one of its boxes.
  for (const QWidget* active = QApplication::activeWindow(); active; active = active->parentWidget()) {
    if (active == this) return true;
  }
  return false;
}

void TDivXForm::BringToFront() {
  if (FClosed) return;
  setWindowState(windowState() & ~Qt::WindowMinimized);
  show();
  raise();
  activateWindow();
  // A box of the run waiting over the window is what the person is called back for.
  if (QWidget* box = QApplication::activeModalWidget(); box && box != this) {
    box->raise();
    box->activateWindow();
  }
}

void TDivXForm::RunStarted(int rows, const std::string& outputDir) {
  TWindowOps::RunStarted(rows, outputDir);
  FLastOutput.clear();
  FDesktopBus->RunStarted(rows);
}

void TDivXForm::JobStarted(const TJobStart& job) {
  TWindowOps::JobStarted(job);
  FBoxJustAnswered = false;
  FDesktopBus->JobStarted(job);
}

void TDivXForm::StepProgress(const TRunProgress& progress) {
  TWindowOps::StepProgress(progress);
  FDesktopBus->StepProgress(progress);
}

void TDivXForm::JobConverted(int row, const std::string& outputFile) {
  TWindowOps::JobConverted(row, outputFile);
  FLastOutput = PathText(outputFile);
  FDesktopBus->JobEnded(true);
}

void TDivXForm::JobFailed(const TJobFailure& failure) {
  FDesktopBus->JobEnded(false);
  // Its box waits for OK: a person looking elsewhere is called back.
  const bool unseen = !LookedAt();
  if (unseen) {
    const TSourceList& list = ActiveList();
    const std::string source = failure.Row >= 0 && failure.Row < list.Count() ? list.Caption(failure.Row) : std::string();
    FAttention->BoxOpening(TDesktopAttention::FailedFileSummary(QFileInfo(PathText(source)).fileName()));
  }
  TWindowOps::JobFailed(failure);
  FBoxJustAnswered = true;
  if (unseen) FAttention->BoxClosed();
}

void TDivXForm::RunEnded(TRunEnd end) {
  // Right after a person closed a failure box no window is active until the window manager
  // hands the focus back: they were looking all the same, and hear of the end in the window.
  const bool unseen = !LookedAt() && !(FBoxJustAnswered && !QApplication::activeWindow());
  FDesktopBus->RunEnded(end, unseen);
  if (unseen) FAttention->BoxOpening(QString());  // the end notification is the run's own
  TWindowOps::RunEnded(end);
  if (unseen) FAttention->BoxClosed();
}

// The run's texts, worded by the window in its language.

void TDivXForm::ShowRunBox(TRunBox box, const std::optional<TFailureReason>& reason) {
  FDialogs.ShowMessage(this, TRunTexts::BoxText(box), TRunTexts::Caption(RunBoxCaption(box)), RunBoxIcon(box),
                       reason ? TRunTexts::Reason(*reason) : QString());
}

void TDivXForm::ShowRunPosition(int fileNumber, int fileCount, std::optional<int64_t> secondsLeft) {
  FileCountLabel->setText(TRunTexts::FileCounter(fileNumber, fileCount));
  TimeLeftLabel->setText(TRunTexts::TimeLeft(secondsLeft));
}

void TDivXForm::ShowRunPaused() {
  // A paused run still tells where in the list it is.
  const QString fileText = FileCountLabel->text();
  FileCountLabel->setText(fileText.isEmpty() ? TRunTexts::Paused() : tr("Paused - %1").arg(fileText));
  TimeLeftLabel->clear();
}
