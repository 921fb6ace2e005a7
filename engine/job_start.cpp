// Starting a job step: queue its start, build the command, start the tool.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "tool_commands.h"
#include "tool_supervisor.h"
#include "tool_text.h"

#include <chrono>
#include <memory>
#include <string>
#include <utility>

namespace {

int64_t SteadyMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

TConvertEngine::TConvertEngine(std::string appPath)
    : FProcess(std::make_unique<TToolSupervisor>()), FClock(SteadyMilliseconds) {
  if (!appPath.empty() && appPath.back() != '/') appPath.push_back('/');
  FState.FAppPath = std::move(appPath);
}

// The client is going away: a tool still running is ended and reaped off the caller's thread.
TConvertEngine::~TConvertEngine() { FProcess->Release(); }

pid_t TConvertEngine::CurrentToolPid() const { return FProcess->Info().ProcessId; }

bool TConvertEngine::ToolFilesPresent() const {
  return FileExists(FState.FAppPath + FirstToolFileName) && FileExists(FState.FAppPath + SecondToolFileName);
}

bool TConvertEngine::ToolRunning() { return FProcess->Running(); }

int TConvertEngine::ToolEndFd() const { return FProcess->EndFd(); }

void TConvertEngine::TerminateTool() { FProcess->Kill(); }

void TConvertEngine::StartConvert() {
  if (!FClosed && FRunActive && !FPaused) ContinueJob();
}

void TConvertEngine::ContinueJob() {
  // A row's first step goes through StartRowJobs: the row's job starts, or, when it cannot,
  // it fails and the next rows are tried. A later step of the same job is started as it is;
  // one that cannot start is judged by the next tick, which finds the previous step's tool
  // ended and completes the job.
  if (FState.FStep <= 1 && FState.FCurrentIndex >= 0)
    StartRowJobs();
  else
    (void)StartStep();
}

TConvertEngine::TStartResult TConvertEngine::StartStep() {
  TRunState& s = FState;
  if (FStopRequested) {  // the ticks end the stopped run
    Queue(TPollTimerEvent{true});
    return TStartResult::Stopped;
  }
  FToolText.clear();  // a step that does not start has no text of its own
  FOwnReason.reset();
  FStepMediaSeconds = 0;
  if (s.FStep == 1) {
    FSalvage.reset();
    FEstimate.StartRow(RunClock());
    s.FBitrate.clear();
    s.FDuration = 0;
    s.FProbeLines.clear();
  }
  const TOutputFormat* format =
      FRequest.TabIndex == DecoderTabIndex ? FindDecoderFormat(FRequest.FormatIndex) : &EncoderFormat();
  const int steps = format ? static_cast<int>(format->StepCount()) : 0;
  const int step = FRequest.TabIndex == DecoderTabIndex ? s.FStep - ProbeStep : 1;
  Queue(TJobStart{s.FCurrentIndex, step, steps, s.FOutputFile});
  if (s.FSourceFile.empty() || !FileExists(s.FSourceFile)) {
    FOwnReason = TFailureReason::Own(TFailureReason::TCode::SourceGone);
    return TStartResult::NotStarted;
  }
  if (s.FOutputFile.empty()) {
    FOwnReason = TFailureReason::Own(TFailureReason::TCode::NoFreeName);
    return TStartResult::NotStarted;
  }

  TToolCommand command;
  try {
    command = BuildToolCommand(s, FRequest.TabIndex, FRequest.FormatIndex);
  } catch (const TTempFileError& error) {
    // No free name for the intermediate: this job fails, and the next rows are tried.
    FOwnReason = TFailureReason::Own(TFailureReason::TCode::NoTempName, error.Pattern());
    return TStartResult::NotStarted;
  }
  if (command.Empty() || s.FToolKind == 0) return TStartResult::NotStarted;

  FBarPosition = 0;
  TRunProgress progress = RunPosition();
  progress.Position = 0;
  progress.Status = TStepStatus{ExtractFileName(s.FOutputFile), step, steps};
  Queue(progress);

  // The previous step's tool: its pipes closed; one that still runs is ended off this thread.
  FProcess->Release();
  s.FPendingBytes.clear();

  Queue(TPollTimerEvent{true});
  FStepStartMs = RunClock();
  if (!FProcess->Start(command.Arguments)) {
    Queue(TPollTimerEvent{false});
    DeleteIfEmpty(s.FOutputFile);  // the reserved name: no job will fill it
    DiscardIntermediate();
    FailJob(FProcess->End(), FProcess->StartFailure());
    EndRun(TRunEnd::CouldNotStart);
    return TStartResult::ToolFailed;
  }
  return TStartResult::Started;
}

std::string TConvertEngine::ReadPipeOutput() {
  const std::string bytes = FProcess->ReadWaiting(MaxReadPerPoll);
  if (bytes.empty()) return {};
  return DecodeToolText(bytes, FState.FPendingBytes);
}
