/*
 * Runs one source file as an engine run of its own: each call drives the engine, then delivers the
 * queued events to the client, from which state and progress are read back.
 */
#include "engine_job.h"

#include <algorithm>

TEngineJob::TEngineJob(int row, int tabIndex, int formatIndex, const std::string& outputDir, std::string source)
    : FRow(row), FSource(std::move(source)) {
  FRequest.TabIndex = tabIndex;
  FRequest.FormatIndex = formatIndex;
  FRequest.OutputDir = outputDir;
}

bool TEngineJob::ToolFilesPresent() { return TConvertEngine().ToolFilesPresent(); }

void TEngineJob::Start() {
  FRequest.Sources = {FSource};
  FEngine.StartRun(FRequest);
  DeliverEvents(FEngine, FClient);
}

void TEngineJob::Tick() {
  FEngine.Tick();
  DeliverEvents(FEngine, FClient);
}

void TEngineJob::Stop() {
  FEngine.StopRun();
  DeliverEvents(FEngine, FClient);
}

void TEngineJob::Pause() {
  FEngine.PauseRun();
  DeliverEvents(FEngine, FClient);
}

void TEngineJob::Resume() {
  FEngine.ResumeRun();
  DeliverEvents(FEngine, FClient);
}

int TEngineJob::WaitFd() const {
  // Once ToolEndSeen has recorded the current tool, its descriptor is withheld: it stays readable
  // after the exit, so polling it again would wake the loop at once every time.
  return FEngine.CurrentToolPid() != FEndedTool ? FEngine.ToolEndFd() : -1;
}

std::vector<TConsoleEvent> TEngineJob::TakeEvents() {
  std::vector<TConsoleEvent> events = FClient.TakeEvents();
  for (TConsoleEvent& event : events) event.Row = FRow;
  return events;
}

double TEngineJob::Done() const {
  if (FClient.Step <= 0 || FClient.Steps <= 0) return 0;  // the probe, or nothing started yet
  const double step = std::clamp(FClient.Position(), TConvertEngine::ProgressMin, TConvertEngine::ProgressMax) /
                      static_cast<double>(TConvertEngine::ProgressMax - TConvertEngine::ProgressMin);
  // Step 2 of 2 with its bar half full gives (2 - 1 + 0.5) / 2 = 0.75.
  return std::clamp((FClient.Step - 1 + step) / FClient.Steps, 0.0, 1.0);
}
