// Stopping and pausing a run, and how far a run is.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "tool_supervisor.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

void TConvertEngine::StopRun() {
  // It only asks the tool to end, and the ticks do the rest.
  if (FClosed || FStopRequested || !FRunActive || FState.FCurrentIndex < 0) return;
  FStopRequested = true;
  // SIGTERM first: a tool that has to write its output under a temporary name removes it
  // before it ends. A paused tool is continued after it, so that it can act on it.
  FProcess->Stop(FClock(), StopGraceMs);
  if (FPaused) ResumeRun();
  // The ticks watch the tool go; the client goes on meanwhile.
  Queue(TPollTimerEvent{true});
}

bool TConvertEngine::FinishStop() {
  TRunState& s = FState;
  if (FProcess->Started() && FProcess->Running()) {
    // A tool that does not end on SIGTERM is killed; it is reaped on a later tick.
    FProcess->KillWhenOverdue(FClock());
    return false;
  }
  FProcess->Release();
  s.FPendingBytes.clear();
  Queue(TPollTimerEvent{false});
  DeleteIfEmpty(s.FOutputFile);
  DiscardIntermediate();
  // The tools name an output only once it is complete: one that is there now was finished
  // before the stop reached its tool, and that row was converted.
  const auto size = FileExists(s.FOutputFile) ? GetFileSize(s.FOutputFile) : std::nullopt;
  if (size && *size > 0) Queue(TJobConvertedEvent{s.FCurrentIndex, s.FOutputFile});
  EndRun(TRunEnd::Stopped);
  return true;
}

void TConvertEngine::PauseRun() {
  if (FClosed || FPaused || FStopRequested || !FRunActive) return;
  FProcess->Pause();
  FPaused = true;
  FPauseStartMs = FClock();
  Queue(TPausedEvent{true});
}

void TConvertEngine::ResumeRun() {
  if (FClosed || !FPaused) return;
  FPaused = false;
  FPausedMs += FClock() - FPauseStartMs;
  FProcess->Resume();
  Queue(TPausedEvent{false});
}

int64_t TConvertEngine::RunClock() const {
  const int64_t now = FClock();
  return now - FPausedMs - (FPaused ? now - FPauseStartMs : 0);
}

void TConvertEngine::SetProgress(int position) {
  FBarPosition = position;
  TRunProgress progress = RunPosition();
  progress.Position = position;
  Queue(progress);
}

void TConvertEngine::ShowRunPosition() {
  if (FState.FCurrentIndex < 0) return;
  const TRunProgress progress = RunPosition();
  Queue(progress);
}

TRunProgress TConvertEngine::RunPosition() const {
  const TRunState& s = FState;
  const int count = static_cast<int>(FRequest.Sources.size());
  const int number = std::min(s.FCurrentIndex + 1, count);
  double fraction = static_cast<double>(FBarPosition - ProgressMin) / static_cast<double>(ProgressMax - ProgressMin);
  const bool decoder = FRequest.TabIndex == DecoderTabIndex;
  if (decoder) {
    // The bar restarts at every step: the probe moves nothing, and a route of two steps is
    // half done when its second step starts.
    const TOutputFormat* format = FindDecoderFormat(FRequest.FormatIndex);
    const int steps = format ? static_cast<int>(format->StepCount()) : 0;
    if (s.FStep <= ProbeStep || steps == 0) {
      fraction = 0;
    } else {
      const int done = std::min(s.FStep - ProbeStep - 1, steps - 1);
      fraction = (done + std::clamp(fraction, 0.0, 1.0)) / steps;
    }
  }
  const auto left = FEstimate.SecondsLeft(RunClock(), decoder, s.FDuration, fraction, count - number);
  TRunProgress progress;
  // A second of the tool's own time before its pace is told: its start-up is no converting.
  const int64_t stepMs = RunClock() - FStepStartMs;
  if (FStepMediaSeconds > 0 && stepMs >= 1000) progress.Speed = FStepMediaSeconds * 1000.0 / static_cast<double>(stepMs);
  progress.Row = s.FCurrentIndex;
  progress.FileNumber = number;
  progress.FileCount = count;
  progress.SecondsLeft = left;
  return progress;
}

void TConvertEngine::DiscardIntermediate() {
  if (FState.FTempFile.empty()) return;
  (void)::unlink(FState.FTempFile.c_str());  // gone already, or never made: nothing to do
  FState.FTempFile.clear();
}
