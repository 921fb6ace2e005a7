// Stopping a run, and how far a run is.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "tool_process.h"

#include <signal.h>

#include <algorithm>
#include <cstdio>

void TConvertEngine::StopRun() {
  if (FClosed || FStopRequested || !FBusyLook || FState.FCurrentIndex < 0) return;
  FStopRequested = true;
  FStopRequestedMs = FClock();
  // SIGTERM first: a tool that has to write its output under a temporary name removes it
  // before it ends. Running() has just reaped nothing, so the number is still our child's.
  if (FProcess->Started() && FProcess->Running()) (void)::kill(FState.FProcessInfo.ProcessId, SIGTERM);
  // The ticks watch the tool go; the window goes on meanwhile.
  FWindow.SetPollTimer(true);
}

bool TConvertEngine::FinishStop() {
  TRunState& s = FState;
  if (FProcess->Started() && FProcess->Running()) {
    // A tool that does not end on SIGTERM is killed; it is reaped on a later tick.
    if (FClock() - FStopRequestedMs >= StopGraceMs) (void)::kill(s.FProcessInfo.ProcessId, SIGKILL);
    return false;
  }
  FStopRequested = false;
  FProcess->Release();
  s.FPendingBytes.clear();
  FWindow.SetPollTimer(false);
  DeleteIfEmpty(s.FOutputFile);
  DeleteIfEmpty(s.FTempFile);  // a finished intermediate stays, as after any MOV job
  // The tools name an output only once it is complete: one that is there now was finished
  // before the stop reached its tool, and that row was converted.
  const auto size = FileExists(s.FOutputFile) ? GetFileSize(s.FOutputFile) : std::nullopt;
  if (size && *size > 0) FWindow.ActiveList().SetOutputCell(s.FCurrentIndex, s.FOutputFile);
  if (FBusyLook) HideBusyPanel();
  // Every call that lets window events run may have closed the window: Close has then ended
  // the run, and nothing more is shown or started.
  FWindow.ShowMessage(StoppedText, "INFORMATION", TMessageIcon::Information);
  if (FClosed) return true;
  FWindow.ProcessMessages();
  if (FClosed) return true;
  s.FOutputFile.clear();
  s.FCurrentIndex = -1;
  SetControlsEnabled(true);
  return true;
}

void TConvertEngine::SetProgress(int position) {
  FBarPosition = position;
  FWindow.SetProgress(position);
}

void TConvertEngine::ShowRunPosition() {
  const TRunState& s = FState;
  if (s.FCurrentIndex < 0) return;
  const int count = FWindow.ActiveList().Count();
  const int number = std::min(s.FCurrentIndex + 1, count);
  const int minimum = FWindow.ProgressMin(), maximum = FWindow.ProgressMax();
  double fraction =
      maximum > minimum ? static_cast<double>(FBarPosition - minimum) / static_cast<double>(maximum - minimum) : 0.0;
  const bool decoder = FWindow.TabIndex() == DecoderTabIndex;
  if (decoder) {
    // The bar restarts at every step: the probe moves nothing, and a route of two steps is
    // half done when its second step starts.
    const TOutputFormat* format = FindDecoderFormat(FWindow.FormatIndex());
    const int steps = format ? static_cast<int>(format->StepCount()) : 0;
    if (s.FStep <= ProbeStep || steps == 0) {
      fraction = 0;
    } else {
      const int done = std::min(s.FStep - ProbeStep - 1, steps - 1);
      fraction = (done + std::clamp(fraction, 0.0, 1.0)) / steps;
    }
  }
  const auto left = FEstimate.SecondsLeft(FClock(), decoder, s.FDuration, fraction, count - number);
  FWindow.ShowRunPosition(FileCounterText(number, count), left ? TimeLeftText(*left) : std::string());
}
