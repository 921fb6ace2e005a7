// The run's sequence: the request, the 100 ms poll cycle that reads the tool's text and moves
// the bar, and the moves from step to step and from row to row; the events queued for the client.
#include "convert_engine.h"

#include "job_verdict.h"
#include "output_formats.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "tool_commands.h"
#include "tool_supervisor.h"
#include "tool_text.h"

#include <unistd.h>

#include <algorithm>
#include <type_traits>
#include <utility>
#include <variant>

void TConvertEngine::Queue(TRunEvent event) {
  if (!FClosed) FEvents.push_back(std::move(event));
}

std::optional<TRunEvent> TConvertEngine::NextEvent() {
  if (FEvents.empty()) return std::nullopt;
  TRunEvent event = std::move(FEvents.front());
  FEvents.pop_front();
  return event;
}

// Marks a client as inside a delivery on every way out, exceptions included.
class TEventDelivery {
public:
  explicit TEventDelivery(TRunClient& client) : FClient(client) { FClient.FDelivering = true; }
  ~TEventDelivery() { FClient.FDelivering = false; }
  TEventDelivery(const TEventDelivery&) = delete;
  TEventDelivery& operator=(const TEventDelivery&) = delete;

private:
  TRunClient& FClient;
};

void DeliverEvents(TConvertEngine& engine, TRunClient& client) {
  if (client.Delivering()) return;
  const TEventDelivery delivery(client);
  // One at a time: a handler that calls the engine again (or closes it) changes what is next.
  while (const auto event = engine.NextEvent()) {
    std::visit(
        [&client](const auto& e) {
          using T = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<T, TPollTimerEvent>) client.SetPollTimer(e.On);
          else if constexpr (std::is_same_v<T, TRunStartedEvent>) client.RunStarted(e.Rows, e.OutputDir);
          else if constexpr (std::is_same_v<T, TJobStart>) client.JobStarted(e);
          else if constexpr (std::is_same_v<T, TRunProgress>) client.StepProgress(e);
          else if constexpr (std::is_same_v<T, TJobConvertedEvent>) client.JobConverted(e.Row, e.OutputFile);
          else if constexpr (std::is_same_v<T, TJobSalvage>) client.JobPartlyConverted(e);
          else if constexpr (std::is_same_v<T, TJobFailure>) client.JobFailed(e);
          else if constexpr (std::is_same_v<T, TPausedEvent>) client.Paused(e.Paused);
          else client.RunEnded(e.End);
        },
        *event);
  }
}

void TConvertEngine::StartRun(TRunRequest request) {
  if (FClosed || FRunActive || request.Sources.empty()) return;
  FRunActive = true;
  FRequest = std::move(request);
  TRunState& s = FState;
  s.FOutputDir = FRequest.OutputDir;
  s.FStep = 1;
  FStopRequested = false;
  FPaused = false;
  FPausedMs = 0;
  FEstimate.StartRun(RunClock());
  s.FCurrentIndex = 0;
  s.FOutputFile.clear();
  Queue(TRunStartedEvent{static_cast<int>(FRequest.Sources.size()), s.FOutputDir});
  ReserveOutput();
  StartRowJobs();
}

void TConvertEngine::ReserveOutput() {
  TRunState& s = FState;
  s.FSourceFile = FRequest.Sources.at(static_cast<size_t>(s.FCurrentIndex));
  s.FSourceName = ExtractFileName(s.FSourceFile);
  s.FTempFile.clear();
  s.FOutputFile = ReserveOutputFileName(s.FSourceName, s.FOutputDir, FRequest.TabIndex, FRequest.FormatIndex);
}

void TConvertEngine::StartRowJobs() {
  // A loop, not recursion: a long list of vanished sources must not deepen the stack.
  for (;;) {
    TStartResult result = TStartResult::NotStarted;
    if (!FState.FOutputFile.empty()) {
      result = StartStep();
    } else {
      FToolText.clear();  // the previous job's text says nothing of this one
      FOwnReason = TFailureReason::Own(TFailureReason::TCode::NoFreeName);
    }
    if (result != TStartResult::NotStarted) return;  // started, or the run is over
    // The source vanished, no output name was free or there is no command: a failed job,
    // which leaves no empty output behind.
    DeleteIfEmpty(FState.FOutputFile);
    (void)FailJob(false);
    if (!NextRow()) {
      EndRun(TRunEnd::Finished);
      return;
    }
  }
}

bool TConvertEngine::NextRow() {
  TRunState& s = FState;
  if (s.FCurrentIndex >= static_cast<int>(FRequest.Sources.size()) - 1) return false;
  ++s.FCurrentIndex;
  s.FStep = 1;
  s.FOutputFile.clear();  // no reservation of this row's until the name is taken
  ReserveOutput();
  return true;
}

void TConvertEngine::Tick() {
  if (FClosed || !FRunActive || FPaused) return;  // a paused run waits for Resume
  if (FStopRequested) {
    (void)FinishStop();
    return;
  }
  if (FNextRowDue) {
    Queue(TPollTimerEvent{false});  // on again once the next row's tool starts
    StartNextRow();
    return;
  }
  ShowRunPosition();

  // Asked before reading: once the tool is seen ended, everything it wrote is already in
  // the pipe, so a text read after that is its last, and no text can come after the check.
  const bool toolEnded = FProcess->Started() && !FProcess->Running();
  const std::string text = ReadPipeOutput();
  if (text.empty()) {
    if (toolEnded) FinishStep();
    return;
  }
  KeepToolText(text);

  TRunState& s = FState;
  if (FRequest.TabIndex != DecoderTabIndex || s.FStep > ProbeStep) {
    if (const auto seconds = ParseMediaPosition(text)) FStepMediaSeconds = *seconds;
  }
  if (s.FToolKind == FirstToolKind) {
    if (const auto percentage = ParseMencoderProgress(text)) SetProgress(*percentage);
  } else if (s.FToolKind == SecondToolKind && s.FDuration == 0 && s.FStep == ProbeStep) {
    ParseProbeText(text, s.FProbeLines, s.FDuration, s.FBitrate, s.FSourceFile);
  } else if (s.FToolKind == SecondToolKind && s.FStep > ProbeStep && s.FDuration > 0) {
    if (const auto position = ParseFfmpegProgress(text, s.FDuration, ProgressMin, ProgressMax))
      SetProgress(*position);
  }
  // The tool had ended before this read and the pipe is now empty: its last text has been
  // parsed, so the step ends now instead of one interval later.
  if (toolEnded && FProcess->BytesWaiting() == 0) FinishStep();
}

void TConvertEngine::KeepToolText(const std::string& text) {
  FToolText.append(text);
  if (FToolText.size() <= 2 * ToolTextKept) return;
  // Cut at a line break, so the oldest line kept is whole; else at a character's start.
  size_t cut = FToolText.find_first_of("\r\n", FToolText.size() - ToolTextKept);
  if (cut != std::string::npos) {
    ++cut;
  } else {
    cut = FToolText.size() - ToolTextKept;
    while (cut < FToolText.size() && IsContinuationByte(FToolText[cut])) ++cut;
  }
  FToolText.erase(0, cut);
}

void TConvertEngine::FinishStep() {
  TRunState& s = FState;
  FProcess->Release();
  s.FPendingBytes.clear();
  const TRouteStep* step = FindRouteStep(FRequest.TabIndex, FRequest.FormatIndex, s.FStep);
  // An earlier step of the job may have said it already (the MOV route's intermediate).
  if ((!step || !step->Probe) && !FSalvage) FSalvage = JudgeSalvage(s.FCurrentIndex, FToolText, s.FDuration);
  if (step && step->Probe) {  // the probe has ended: convert, whatever the format
    ++s.FStep;
    ContinueJob();
    return;
  }
  if (step && step->WritesIntermediate()) {  // the next step reads the file this one wrote
    DeleteIfEmpty(s.FTempFile);
    // Judged as an output is: one whose size cannot be taken is no intermediate to copy from,
    // and the job fails at once instead of in the copy step.
    if (!s.FTempFile.empty() && FileExists(s.FTempFile) && GetFileSize(s.FTempFile).value_or(0) > 0) {
      ++s.FStep;
      ContinueJob();
      return;
    }
  }
  Queue(TPollTimerEvent{false});
  CompleteJob();
}

void TConvertEngine::CompleteJob() {
  TRunState& s = FState;
  DeleteIfEmpty(s.FOutputFile);
  DiscardIntermediate();
  // Judged by the output alone; a file whose size cannot be taken is not a converted file.
  bool succeeded = false;
  if (FileExists(s.FOutputFile)) {
    const auto size = GetFileSize(s.FOutputFile);
    succeeded = size && *size > 0;
  }
  // A job that ended by itself after Stop was pressed is the stopped one: no failure of its own.
  // One that failed on its output folder ends the run: every row after it would fail the same.
  if (!succeeded && !FStopRequested && FailJob(!FOwnReason)) {
    EndRun(TRunEnd::OutputFolderFailed);
    return;
  }
  if (succeeded) {
    FEstimate.FinishRow(RunClock(), s.FDuration, true);
    FBarPosition = ProgressMax;
    Queue(TJobConvertedEvent{s.FCurrentIndex, s.FOutputFile});
    if (FSalvage) Queue(*FSalvage);
  }
  // Stop was pressed while this job ended: the run ends here, as stopped.
  if (FStopRequested) {
    (void)FinishStop();
    return;
  }
  if (!succeeded && s.FCurrentIndex < static_cast<int>(FRequest.Sources.size()) - 1) {
    // The next row starts on the next tick, so a client shows the failure before the next job
    // begins: the window's box waits for its OK, and no tick comes meanwhile.
    FNextRowDue = true;
    Queue(TPollTimerEvent{true});
    return;
  }
  StartNextRow();
}

void TConvertEngine::StartNextRow() {
  FNextRowDue = false;
  if (NextRow())
    StartRowJobs();
  else
    EndRun(TRunEnd::Finished);
}

bool TConvertEngine::FailJob(bool toolRan) {
  const TRouteStep* step = FindRouteStep(FRequest.TabIndex, FRequest.FormatIndex, FState.FStep);
  const std::string writtenFolder = step && step->WritesIntermediate() ? GetTempDirectory() : FState.FOutputDir;
  const TFailureVerdict verdict = JudgeJobFailure(
      {FOwnReason, *FProcess, FState.FToolKind, FToolText, toolRan, FState.FOutputDir, writtenFolder});
  FailJob(verdict.End, verdict.Reason);
  return verdict.FolderFailed;
}

void TConvertEngine::FailJob(const TToolEnd& end, const TFailureReason& reason) {
  FEstimate.FinishRow(RunClock(), 0, false);
  Queue(TJobFailure{FState.FCurrentIndex, FState.FOutputFile, reason, end});
}

void TConvertEngine::EndRun(TRunEnd end) {
  FStopRequested = false;  // a Stop that came after the last job had ended stops nothing
  FNextRowDue = false;
  FRunActive = false;
  Queue(TRunEndedEvent{end});
  // A run that could not start its tool keeps its state: it names the job that failed.
  if (end != TRunEnd::CouldNotStart) {
    FState.FOutputFile.clear();
    FState.FCurrentIndex = -1;
  }
}

void TConvertEngine::Close() {
  if (FClosed) return;
  FClosed = true;
  // The job cut short keeps whatever its tool completed; an empty reservation is no output,
  // and its intermediate goes. Both are looked at again once the tool is gone, should it have
  // named either file while it ended.
  std::string output;
  if (FRunActive && FState.FCurrentIndex >= 0) output = FState.FOutputFile;
  FRunActive = false;
  FEvents.clear();
  const std::string intermediate = FState.FTempFile;
  DeleteIfEmpty(output);
  DiscardIntermediate();
  FProcess->Abandon(StopGraceMs, [output, intermediate] {
    DeleteIfEmpty(output);
    if (!intermediate.empty()) (void)::unlink(intermediate.c_str());
  });
}
