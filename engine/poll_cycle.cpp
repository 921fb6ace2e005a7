// The 100 ms poll cycle: read the tool's text, move the bar, and move the run on from step
// to step and from row to row.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "tool_commands.h"
#include "tool_supervisor.h"
#include "tool_text.h"

#include <unistd.h>

#include <algorithm>

namespace {

// Thrown after an event inside which the client closed: it unwinds the engine's call to where
// the client made it, so nothing after that event runs, whichever event it was.
struct TClosedDuringEvent {};

// Marks the engine as inside a client's call on every way out, exceptions included.
class TInsideCall {
public:
  explicit TInsideCall(bool& inside) : FInside(inside) { FInside = true; }
  ~TInsideCall() { FInside = false; }
  TInsideCall(const TInsideCall&) = delete;
  TInsideCall& operator=(const TInsideCall&) = delete;

private:
  bool& FInside;
};

}  // namespace

void TConvertEngine::Notify(const std::function<void(TRunClient&)>& send) {
  send(FClient);
  if (FClosed) throw TClosedDuringEvent{};
}

void TConvertEngine::EngineCall(const std::function<void()>& call) {
  // The one guard against re-entry: a tick or a Convert that arrives from inside one of our
  // own events waits for the next tick (a Convert is refused while the run is active anyway).
  if (FClosed || FState.FInsideCall) return;
  try {
    {
      const TInsideCall inside(FState.FInsideCall);
      call();
    }
    // A run that ended inside the call is over once the engine is out of it: a Convert from
    // inside this last event starts the next run as any other would.
    if (FRunPhase == TRunPhase::Ending) {
      FRunPhase = TRunPhase::Idle;
      Notify([](TRunClient& client) { client.ReadyForNextRun(); });
    }
  } catch (const TClosedDuringEvent&) {
    // Close has ended the tool and the run; nothing more is sent.
  }
}

void TConvertEngine::StartRun() {
  if (FWindow) StartRun(FWindow->RunRequest(FState.FOutputDir));
}

void TConvertEngine::StartRun(TRunRequest request) {
  EngineCall([&] {
    if (FRunPhase != TRunPhase::Idle || request.Sources.empty()) return;
    FRunPhase = TRunPhase::Running;  // busy from here on, before the client hears of the run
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
    Notify([&](TRunClient& client) { client.RunStarted(static_cast<int>(FRequest.Sources.size()), s.FOutputDir); });
    ReserveOutput();
    StartRowJobs();
  });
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
      FOwnReason = NoFreeNameReason;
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
  EngineCall([this] {
    if (FRunPhase != TRunPhase::Running || FPaused) return;  // a paused run waits for Resume
    if (FStopRequested) {
      (void)FinishStop();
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
  });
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

void TConvertEngine::NoteDamageSkipped() {
  const TRunState& s = FState;
  if (FSalvage) return;  // an earlier step of the job said it (the MOV route's intermediate)
  if (const auto damage = ParseDamageSkipped(FToolText)) {
    FSalvage = TJobSalvage{s.FCurrentIndex, damage->ConvertedSeconds, damage->SourceSeconds};
    if (FSalvage->SourceSeconds <= 0) FSalvage->SourceSeconds = s.FDuration;
  }
  // A tool that says nothing of damage met none: an output shorter than the probe's length is
  // no damage by itself (a clip whose sound ends before its picture, on the MP3 route).
}

void TConvertEngine::FinishStep() {
  TRunState& s = FState;
  FProcess->Release();
  s.FPendingBytes.clear();
  const TRouteStep* step = FindRouteStep(FRequest.TabIndex, FRequest.FormatIndex, s.FStep);
  if (!step || !step->Probe) NoteDamageSkipped();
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
  Notify([](TRunClient& client) { client.SetPollTimer(false); });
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
  if (!succeeded && !FStopRequested && FailJob(FOwnReason.empty())) {
    EndRun(TRunEnd::OutputFolderFailed);
    return;
  }
  if (succeeded) {
    FEstimate.FinishRow(RunClock(), s.FDuration, true);
    FBarPosition = ProgressMax;
    Notify([&](TRunClient& client) { client.JobConverted(s.FCurrentIndex, s.FOutputFile); });
    if (FSalvage) Notify([&](TRunClient& client) { client.JobPartlyConverted(*FSalvage); });
  }
  // Stop was pressed while this job ended: the run ends here, as stopped.
  if (FStopRequested) {
    (void)FinishStop();
    return;
  }
  if (NextRow())
    StartRowJobs();
  else
    EndRun(TRunEnd::Finished);
}

std::string TConvertEngine::JobFailureReason(TToolEnd& end) const {
  end = {};
  if (!FOwnReason.empty()) return FOwnReason;
  if (const auto signal = FProcess->EndSignal()) {
    // A tool killed from outside (a crash, the OOM killer) says nothing useful of its own; the
    // engine's own kills end a run by Stop or Close, which fail no job.
    end = {TToolEnd::TKind::Signalled, *signal};
    return SignalReason(FState.FToolKind == FirstToolKind ? FirstToolFileName : SecondToolFileName, *signal);
  }
  if (const auto code = FProcess->ExitCode()) end = {TToolEnd::TKind::Exited, *code};
  return FailureReason(FToolText);
}

bool TConvertEngine::FailJob(bool toolRan) {
  TToolEnd end;
  std::string reason = JobFailureReason(end);
  // A tool that ran and failed while the output folder is gone or refuses files failed for the
  // folder, whatever it said: the system's reason is the one a person can act on. Asked of the
  // folder itself, not read from the tool's words.
  auto folderProblem = toolRan ? OutputFolderProblem(FState.FOutputDir) : std::nullopt;
  // A full disk or quota is gone from the folder by the time it is asked (the tool's partial
  // file went with it), so the tool's own reason tells it, and the folder it wrote into is
  // named: the temporary one for the MOV route's intermediate.
  if (!folderProblem && toolRan) {
    const TRouteStep* step = FindRouteStep(FRequest.TabIndex, FRequest.FormatIndex, FState.FStep);
    folderProblem = FullFolderProblem(step && step->WritesIntermediate() ? GetTempDirectory() : FState.FOutputDir, reason);
  }
  if (folderProblem) reason = *folderProblem;
  FailJob(end, reason);
  return folderProblem.has_value();
}

void TConvertEngine::FailJob(const TToolEnd& end, const std::string& reason) {
  FEstimate.FinishRow(RunClock(), 0, false);
  const TJobFailure failure{FState.FCurrentIndex, FState.FOutputFile, reason, end};
  Notify([&](TRunClient& client) { client.JobFailed(failure); });
}

void TConvertEngine::EndRun(TRunEnd end) {
  FStopRequested = false;  // a Stop that came after the last job had ended stops nothing
  FRunPhase = TRunPhase::Ending;
  Notify([&](TRunClient& client) { client.RunEnded(end); });
  // A run that could not start its tool keeps its state: it names the job that failed.
  if (end != TRunEnd::CouldNotStart) {
    FState.FOutputFile.clear();
    FState.FCurrentIndex = -1;
  }
  // ReadyForNextRun follows when the engine's call returns (EngineCall).
}

void TConvertEngine::Close() {
  if (FClosed) return;
  FClosed = true;
  // The job cut short keeps whatever its tool completed; an empty reservation is no output,
  // and its intermediate goes. Both are looked at again once the tool is gone, should it have
  // named either file while it ended.
  std::string output;
  if (FRunPhase == TRunPhase::Running && FState.FCurrentIndex >= 0) output = FState.FOutputFile;
  const std::string intermediate = FState.FTempFile;
  DeleteIfEmpty(output);
  DiscardIntermediate();
  FProcess->Abandon(StopGraceMs, [output, intermediate] {
    DeleteIfEmpty(output);
    if (!intermediate.empty()) (void)::unlink(intermediate.c_str());
  });
}
