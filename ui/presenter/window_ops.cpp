// The window's half of the seam: a run's events turned into the window's controls and boxes.
// Every box comes last in its event but the run's end, which gives the idle look back after
// its box unless the window was closed while the box showed.
#include "window_ops.h"

const char* RunBoxText(TRunBox box) {
  switch (box) {
    case TRunBox::CantConvert: return CantConvertText;
    case TRunBox::CantStart: return CantStartText;
    case TRunBox::Success: return SuccessText;
    case TRunBox::Stopped: return StoppedText;
  }
  return "";
}

const char* RunBoxCaption(TRunBox box) { return box == TRunBox::CantStart ? "ERROR" : "INFORMATION"; }

TMessageIcon RunBoxIcon(TRunBox box) {
  return box == TRunBox::CantConvert || box == TRunBox::CantStart ? TMessageIcon::Error : TMessageIcon::Information;
}

TRunRequest TWindowOps::RunRequest() {
  TRunRequest request;
  TSourceList& list = ActiveList();
  for (int row = 0; row < list.Count(); ++row) request.Sources.push_back(list.Caption(row));
  request.TabIndex = TabIndex();
  request.FormatIndex = FormatIndex();
  request.OutputDir = FOutputDir;
  return request;
}

void TWindowOps::Convert(TConvertEngine& engine) {
  engine.StartRun(RunRequest());
  DeliverEvents(engine, *this);
}

void TWindowOps::Tick(TConvertEngine& engine) {
  // A tick from inside one of the run's events (a modal box runs the window's timer) waits:
  // the run goes on once the person has answered.
  if (Delivering() || FClosed) return;
  engine.Tick();
  DeliverEvents(engine, *this);
}

void TWindowOps::Stop(TConvertEngine& engine) {
  engine.StopRun();
  DeliverEvents(engine, *this);
}

void TWindowOps::Pause(TConvertEngine& engine, bool pause) {
  if (pause)
    engine.PauseRun();
  else
    engine.ResumeRun();
  DeliverEvents(engine, *this);
}

void TWindowOps::Close(TConvertEngine& engine) {
  FClosed = true;
  engine.Close();
}

void TWindowOps::ShowBusyLook(bool busy) {
  SetControlsEnabled(!busy);
  FBusyLook = busy;
}

void TWindowOps::RunStarted(int rows, const std::string& /*outputDir*/) {
  FRunList = &ActiveList();
  FLastJobConverted = false;
  for (int row = 0; row < rows && row < FRunList->Count(); ++row) {
    FRunList->SetOutputCell(row, "");
    FRunList->SetFailureMark(row, std::nullopt);  // the marks of the list's last run go with its outputs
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
  if (progress.Status) SetStatusLine(*progress.Status);
  ShowRunPosition(progress.FileNumber, progress.FileCount, progress.SecondsLeft);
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
  FRunList->SetFailureMark(failure.Row, failure.Reason);
  if (failure.End.Kind == TToolEnd::TKind::NotStarted) {
    // No tool will run in this run any more: the idle look comes back before the box.
    if (FBusyLook) ShowBusyLook(false);
    ShowRunBox(TRunBox::CantStart, failure.Reason);
    return;
  }
  ShowRunBox(TRunBox::CantConvert, failure.Reason);
}

void TWindowOps::Paused(bool paused) {
  if (paused)
    ShowRunPaused();
  else
    ShowRunPosition(FShown.FileNumber, FShown.FileCount, FShown.SecondsLeft);  // the next tick tells the time left again
}

void TWindowOps::RunEnded(TRunEnd end) {
  FRunList = nullptr;
  if (end == TRunEnd::CouldNotStart) return;  // its box said it all, with the idle look already back
  if (FBusyLook) {
    HideBusyPanel();
    FBusyLook = false;
  }
  // A run ended on its output folder has said so in that job's box: nothing follows it.
  if (end == TRunEnd::Stopped)
    ShowRunBox(TRunBox::Stopped, std::nullopt);
  else if (FLastJobConverted && end == TRunEnd::Finished)
    ShowRunBox(TRunBox::Success, std::nullopt);
  if (!FClosed) ShowBusyLook(false);
}
