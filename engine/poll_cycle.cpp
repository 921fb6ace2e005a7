// The 100 ms poll cycle: read the tool's text, move the bar, and move the run on from step
// to step and from row to row.
#include "convert_engine.h"

#include "output_formats.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "tool_process.h"

#include <cstdio>

namespace {

constexpr const char* CantConvertText = "Can't convert file.";
constexpr const char* SuccessText = "Success conversion, Output files save in the output folder.";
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

// Deletes an empty file at path; a failure to delete is ignored.
void DeleteIfEmpty(const std::string& path) {
  if (path.empty() || !FileExists(path)) return;
  const auto size = GetFileSize(path);
  if (size && *size == 0) (void)std::remove(path.c_str());
}

}  // namespace

void TConvertEngine::StartRun() {
  TSourceList& list = FWindow.ActiveList();
  if (list.Count() == 0) return;
  TRunState& s = FState;
  s.FStep = 1;
  for (int row = 0; row < list.Count(); ++row) list.SetOutputCell(row, "");
  s.FCurrentIndex = 0;
  s.FSourceFile = list.Caption(0);
  s.FSourceName = ExtractFileName(s.FSourceFile);
  s.FOutputFile = GetOutputFileName(s.FSourceName, s.FOutputDir, FWindow.TabIndex(), FWindow.FormatIndex());
  s.FTempFile.clear();
  StartRowJobs();
}

void TConvertEngine::StartRowJobs() {
  // A loop, not recursion: a long list of vanished sources must not deepen the stack.
  for (;;) {
    const TStartResult result = FState.FOutputFile.empty() ? TStartResult::NotStarted : StartStep();
    if (result != TStartResult::NotStarted) return;  // started, or the run is over
    // The source vanished, no output name was free or there is no command: a failed job.
    FWindow.ShowMessage(CantConvertText, InformationCaption, TMessageIcon::Error);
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
  s.FOutputFile = GetOutputFileName(s.FSourceName, s.FOutputDir, FWindow.TabIndex(), FWindow.FormatIndex());
  s.FTempFile.clear();
  s.FStep = 1;
  return true;
}

void TConvertEngine::TimerTimer() {
  if (FState.FBusy) return;
  const TBusyGuard guard(FState.FBusy);
  FWindow.ProcessMessages();

  // Asked before reading: once the tool is seen ended, everything it wrote is already in
  // the pipe, so a text read after that is its last, and no text can come after the check.
  const bool toolEnded = FProcess->Started() && !FProcess->Running();
  const std::string text = ReadPipeOutput();
  if (text.empty()) {
    if (toolEnded) FinishStep();
    return;
  }

  if (!FBusyLook) {
    SetControlsEnabled(false);
    FWindow.ProcessMessages();
  }
  if (FBusyLook) {
    TRunState& s = FState;
    if (s.FToolKind == FirstToolKind) {
      if (const auto percentage = ParseMencoderProgress(text)) FWindow.SetProgress(*percentage);
      FWindow.ProcessMessages();
    } else if (s.FToolKind == SecondToolKind && s.FDuration == 0 && s.FStep == ProbeStep) {
      ParseProbeText(text, s.FProbeLines, s.FDuration, s.FBitrate, s.FSourceFile);
    } else if (s.FToolKind == SecondToolKind && s.FStep > ProbeStep && s.FDuration > 0) {
      if (const auto position = ParseFfmpegProgress(text, s.FDuration, FWindow.ProgressMin(), FWindow.ProgressMax()))
        FWindow.SetProgress(*position);
      FWindow.ProcessMessages();
    }
  }
  // The tool had ended before this read and the pipe is now empty: its last text has been
  // parsed, so the step ends now instead of one interval later.
  if (toolEnded && FProcess->BytesWaiting() == 0) FinishStep();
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
    if (!s.FTempFile.empty() && FileExists(s.FTempFile)) {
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
  if (!succeeded) FWindow.ShowMessage(CantConvertText, InformationCaption, TMessageIcon::Error);
  if (succeeded) {
    FWindow.ActiveList().SetOutputCell(s.FCurrentIndex, s.FOutputFile);
    FWindow.SetProgress(FWindow.ProgressMax());
    FWindow.ProcessMessages();
  }
  if (NextRow())
    StartRowJobs();
  else
    EndRun(succeeded);
}

void TConvertEngine::EndRun(bool lastJobSucceeded) {
  if (FBusyLook) HideBusyPanel();
  if (lastJobSucceeded) FWindow.ShowMessage(SuccessText, InformationCaption, TMessageIcon::Information);
  FWindow.ProcessMessages();
  FState.FOutputFile.clear();
  FState.FCurrentIndex = -1;
  SetControlsEnabled(true);
}
