// The window's half of the seam: a run's events turned into the window's controls and boxes.
// Every box comes last in its event, so a window closed while it shows gets nothing more.
#include "window_ops.h"

namespace {

constexpr const char* InformationCaption = "INFORMATION";

}  // namespace

TRunRequest TWindowOps::RunRequest(const std::string& outputDir) {
  TRunRequest request;
  TSourceList& list = ActiveList();
  for (int row = 0; row < list.Count(); ++row) request.Sources.push_back(list.Caption(row));
  request.TabIndex = TabIndex();
  request.FormatIndex = FormatIndex();
  request.OutputDir = outputDir;
  return request;
}

void TWindowOps::ShowBusyLook(bool busy) {
  SetControlsEnabled(!busy);
  FBusyLook = busy;
}

void TWindowOps::RunStarted(int rows, const std::string& /*outputDir*/) {
  FRunList = &ActiveList();
  FLastJobConverted = false;
  FToolNotStarted = false;
  for (int row = 0; row < rows && row < FRunList->Count(); ++row) {
    FRunList->SetOutputCell(row, "");
    FRunList->SetFailureMark(row, "");  // the marks of the list's last run go with its outputs
  }
}

void TWindowOps::JobStarted(const TJobStart& job) {
  FLastJobConverted = false;
  try {
    FRunList->SetItemIndex(job.Row);
    FRunList->SetSelected(FRunList->ItemIndex(), true);
  } catch (...) {
    // Marking the row is only a courtesy to the user; the job does not depend on it.
  }
}

void TWindowOps::StepProgress(const TRunProgress& progress) {
  if (!progress.StatusText.empty()) SetStatusLine(progress.StatusText);
  ShowRunPosition(progress.FileText, progress.TimeLeftText);
  FShown = progress;
  if (progress.Position >= 0) SetProgress(progress.Position);
  // The busy look comes with the first step that starts a tool, not with the run's request:
  // a list whose files are all gone never shows it.
  if (!FBusyLook) ShowBusyLook(true);
}

void TWindowOps::JobConverted(int row, const std::string& outputFile) {
  FRunList->SetOutputCell(row, outputFile);
  SetProgress(100);
  FLastJobConverted = true;
}

void TWindowOps::JobPartlyConverted(const TJobSalvage& salvage) {
  // A mark on the row alone: the job counts as converted, and the run's end box is as ever.
  FRunList->SetPartlyConvertedMark(salvage.Row, salvage.ConvertedSeconds, salvage.SourceSeconds);
}

void TWindowOps::JobFailed(const TJobFailure& failure) {
  FLastJobConverted = false;
  if (failure.End.Kind == TToolEnd::TKind::NotStarted) {
    // No tool will run in this run any more: the idle look comes back before the box.
    FToolNotStarted = true;
    if (FBusyLook) ShowBusyLook(false);
    FRunList->SetFailureMark(failure.Row, failure.Reason);
    ShowMessageWithReason(CantStartText, "ERROR", TMessageIcon::Error, failure.Reason);
    return;
  }
  FRunList->SetFailureMark(failure.Row, failure.Reason);
  ShowMessageWithReason(CantConvertText, InformationCaption, TMessageIcon::Error, failure.Reason);
}

void TWindowOps::Paused(bool paused) {
  if (paused)
    ShowRunPosition(PausedText, "");
  else
    ShowRunPosition(FShown.FileText, FShown.TimeLeftText);  // the next tick tells the time left again
}

void TWindowOps::RunEnded(TRunEnd end) {
  if (end == TRunEnd::CouldNotStart) return;
  if (FBusyLook) {
    HideBusyPanel();
    FBusyLook = false;
  }
  // A run ended on its output folder has said so in that job's box: nothing follows it.
  if (end == TRunEnd::Stopped)
    ShowMessage(StoppedText, InformationCaption, TMessageIcon::Information);
  else if (FLastJobConverted)
    ShowMessage(SuccessText, InformationCaption, TMessageIcon::Information);
}

void TWindowOps::ReadyForNextRun() {
  if (!FToolNotStarted) ShowBusyLook(false);
  FRunList = nullptr;
}
