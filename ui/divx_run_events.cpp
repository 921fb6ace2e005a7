// The run's events where the window adds to what the window operations show: the desktop's
// share (the docks' progress, the notification of a run that ended unseen).
// The desktop hears of an event before the event's box, which waits for the user.

#include "divx_unit.h"

#include "desktop_bus.h"

#include <QApplication>
#include <QPushButton>

void TDivXForm::SetUpDesktopBus() {
  FDesktopBus = std::make_unique<TDesktopBus>();
  connect(FDesktopBus.get(), &TDesktopBus::ActivationRequested, this, [this] { BringToFront(); });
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
}

void TDivXForm::RunStarted(int rows, const std::string& outputDir) {
  TWindowOps::RunStarted(rows, outputDir);
  FDesktopBus->RunStarted(rows);
}

void TDivXForm::JobStarted(const TJobStart& job) {
  TWindowOps::JobStarted(job);
  FDesktopBus->JobStarted(job);
}

void TDivXForm::StepProgress(const TRunProgress& progress) {
  TWindowOps::StepProgress(progress);
  FDesktopBus->StepProgress(progress);
}

void TDivXForm::JobConverted(int row, const std::string& outputFile) {
  TWindowOps::JobConverted(row, outputFile);
  FDesktopBus->JobEnded(true);
}

void TDivXForm::JobFailed(const TJobFailure& failure) {
  FDesktopBus->JobEnded(false);
  TWindowOps::JobFailed(failure);
}

void TDivXForm::RunEnded(TRunEnd end) {
  FDesktopBus->RunEnded(end, !LookedAt());
  TWindowOps::RunEnded(end);
}
