// The 100 ms poll cycle: read the tool's text, move the bar, and move the run on from step
// to step and from row to row.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "tool_commands.h"
#include "tool_process.h"
#include "tool_text.h"

namespace {

constexpr const char* InformationCaption = "INFORMATION";

// Clears the busy flag on every way out of a tick, exceptions included.
class TBusyGuard {
public:
  explicit TBusyGuard(bool& busy) : FBusy(busy) { FBusy = true; }
  ~TBusyGuard() { FBusy = false; }
  TBusyGuard(const TBusyGuard&) = delete;
  TBusyGuard& operator=(const TBusyGuard&) = delete;

private:
  bool& FBusy;
};

}  // namespace

void TConvertEngine::StartRun() {
  if (FClosed) return;
  TSourceList& list = FWindow.ActiveList();
  if (list.Count() == 0) return;
  TRunState& s = FState;
  s.FStep = 1;
  for (int row = 0; row < list.Count(); ++row) {
    list.SetOutputCell(row, "");
    list.SetFailureMark(row, "");  // the marks of the list's last run go with its outputs
  }
  FStopRequested = false;
  FEstimate.StartRun(FClock());
  s.FCurrentIndex = 0;
  s.FSourceFile = list.Caption(0);
  s.FSourceName = ExtractFileName(s.FSourceFile);
  s.FOutputFile = ReserveOutputFileName(s.FSourceName, s.FOutputDir, FWindow.TabIndex(), FWindow.FormatIndex());
  s.FTempFile.clear();
  StartRowJobs();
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
    if (result != TStartResult::NotStarted || FClosed) return;  // started, the run is over, or the window closed
    // The source vanished, no output name was free or there is no command: a failed job,
    // which leaves no empty output behind.
    DeleteIfEmpty(FState.FOutputFile);
    FailJob();
    if (FClosed) return;
    if (!NextRow()) {
      EndRun(false);
      return;
    }
  }
}

bool TConvertEngine::NextRow() {
  TSourceList& list = FWindow.ActiveList();
  TRunState& s = FState;
  if (s.FCurrentIndex >= list.Count() - 1) return false;
  ++s.FCurrentIndex;
  s.FSourceFile = list.Caption(s.FCurrentIndex);
  s.FSourceName = ExtractFileName(s.FSourceFile);
  s.FOutputFile = ReserveOutputFileName(s.FSourceName, s.FOutputDir, FWindow.TabIndex(), FWindow.FormatIndex());
  s.FTempFile.clear();
  s.FStep = 1;
  return true;
}

void TConvertEngine::TimerTimer() {
  if (FState.FBusy || FClosed) return;
  const TBusyGuard guard(FState.FBusy);
  // After every call that lets window events run, the window may have been closed: the tick
  // then ends at once (Close has ended the tool and the run).
  FWindow.ProcessMessages();
  if (FClosed) return;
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

  if (!FBusyLook) {
    SetControlsEnabled(false);
    FWindow.ProcessMessages();
    if (FClosed) return;
  }
  if (FBusyLook) {
    TRunState& s = FState;
    if (s.FToolKind == FirstToolKind) {
      if (const auto percentage = ParseMencoderProgress(text)) SetProgress(*percentage);
      FWindow.ProcessMessages();
      if (FClosed) return;
    } else if (s.FToolKind == SecondToolKind && s.FDuration == 0 && s.FStep == ProbeStep) {
      ParseProbeText(text, s.FProbeLines, s.FDuration, s.FBitrate, s.FSourceFile);
    } else if (s.FToolKind == SecondToolKind && s.FStep > ProbeStep && s.FDuration > 0) {
      if (const auto position = ParseFfmpegProgress(text, s.FDuration, FWindow.ProgressMin(), FWindow.ProgressMax()))
        SetProgress(*position);
      FWindow.ProcessMessages();
      if (FClosed) return;
    }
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
  const TRouteStep* step = FindRouteStep(FWindow.TabIndex(), FWindow.FormatIndex(), s.FStep);
  if (step && step->Probe) {  // the probe has ended: convert, whatever the format
    TerminateTool();
    ++s.FStep;
    StartConvert();
    return;
  }
  if (step && step->WritesIntermediate()) {  // the next step reads the file this one wrote
    DeleteIfEmpty(s.FTempFile);
    // Judged as an output is: one whose size cannot be taken is no intermediate to copy from,
    // and the job fails at once instead of in the copy step.
    if (!s.FTempFile.empty() && FileExists(s.FTempFile) && GetFileSize(s.FTempFile).value_or(0) > 0) {
      TerminateTool();
      ++s.FStep;
      StartConvert();
      return;
    }
  }
  FWindow.SetPollTimer(false);
  TerminateTool();
  if (!FBusyLook) return;
  if (s.FOutputFile.empty())
    SetControlsEnabled(true);
  else
    CompleteJob();
}

void TConvertEngine::CompleteJob() {
  TRunState& s = FState;
  DeleteIfEmpty(s.FOutputFile);
  // Judged by the output alone; a file whose size cannot be taken is not a converted file.
  bool succeeded = false;
  if (FileExists(s.FOutputFile)) {
    const auto size = GetFileSize(s.FOutputFile);
    succeeded = size && *size > 0;
  }
  // A job that ended by itself after Stop was pressed is the stopped one: no box of its own.
  if (!succeeded && !FStopRequested) FailJob();
  if (succeeded) {
    FEstimate.FinishRow(FClock(), s.FDuration, true);
    FWindow.ActiveList().SetOutputCell(s.FCurrentIndex, s.FOutputFile);
    SetProgress(FWindow.ProgressMax());
    FWindow.ProcessMessages();
  }
  if (FClosed) return;
  // Stop was pressed while this job ended: the run ends here, with the stopped box.
  if (FStopRequested) {
    (void)FinishStop();
    return;
  }
  if (NextRow())
    StartRowJobs();
  else
    EndRun(succeeded);
}

std::string TConvertEngine::JobFailureReason() const {
  if (!FOwnReason.empty()) return FOwnReason;
  // A tool killed from outside (a crash, the OOM killer) says nothing useful of its own; the
  // engine's own kills end a run by Stop or Close, which fail no job.
  if (const auto signal = FProcess->EndSignal())
    return SignalReason(FState.FToolKind == FirstToolKind ? FirstToolFileName : SecondToolFileName, *signal);
  return FailureReason(FToolText);
}

void TConvertEngine::FailJob() {
  const std::string reason = JobFailureReason();
  FEstimate.FinishRow(FClock(), 0, false);
  FWindow.ActiveList().SetFailureMark(FState.FCurrentIndex, reason);
  FWindow.ShowMessageWithReason(CantConvertText, InformationCaption, TMessageIcon::Error, reason);
}

void TConvertEngine::EndRun(bool lastJobSucceeded) {
  FStopRequested = false;  // a Stop that came after the last job had ended stops nothing
  if (FBusyLook) HideBusyPanel();
  if (lastJobSucceeded) FWindow.ShowMessage(SuccessText, InformationCaption, TMessageIcon::Information);
  if (FClosed) return;
  FWindow.ProcessMessages();
  if (FClosed) return;
  FState.FOutputFile.clear();
  FState.FCurrentIndex = -1;
  SetControlsEnabled(true);
}

void TConvertEngine::Close() {
  if (FClosed) return;
  FClosed = true;
  TerminateTool();
  // The job cut short keeps whatever its tool completed; an empty reservation is no output.
  if (FState.FCurrentIndex >= 0) DeleteIfEmpty(FState.FOutputFile);
}
