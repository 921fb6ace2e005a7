// Starting a job step: select the row, build the command, show the busy look, start the tool.
#include "output_naming.h"
#include "convert_engine.h"
#include "tool_commands.h"
#include "tool_process.h"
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

TConvertEngine::TConvertEngine(TWindowOps& window, std::string appPath)
    : FWindow(window), FProcess(std::make_unique<TToolProcess>(FState)), FClock(SteadyMilliseconds) {
  if (!appPath.empty() && appPath.back() != '/') appPath.push_back('/');
  FState.FAppPath = std::move(appPath);
}

// The window is going away: a tool still running is killed and reaped, the pipes closed.
TConvertEngine::~TConvertEngine() { FProcess->Release(); }

bool TConvertEngine::ToolFilesPresent() const {
  return FileExists(FState.FAppPath + FirstToolFileName) && FileExists(FState.FAppPath + SecondToolFileName);
}

bool TConvertEngine::ToolRunning() { return FProcess->Running(); }

void TConvertEngine::SetControlsEnabled(bool enabled) {
  FWindow.SetControlsEnabled(enabled);
  FBusyLook = !enabled;
}

void TConvertEngine::HideBusyPanel() {
  FWindow.HideBusyPanel();
  FBusyLook = false;
}

void TConvertEngine::TerminateTool() { FProcess->Terminate(); }

void TConvertEngine::StartConvert() {
  if (FClosed) return;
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
  if (FStopRequested) {  // asked for inside a tick that went on to start this step
    FWindow.SetPollTimer(true);
    return TStartResult::Stopped;
  }
  FToolText.clear();  // a step that does not start has no text of its own
  FOwnReason.clear();
  if (s.FStep == 1) {
    FEstimate.StartRow(FClock());
    s.FBitrate.clear();
    s.FDuration = 0;
    s.FProbeLines.clear();
  }
  try {
    TSourceList& list = FWindow.ActiveList();
    list.SetItemIndex(s.FCurrentIndex);
    list.SetSelected(list.ItemIndex(), true);
  } catch (...) {
    // Marking the row is only a courtesy to the user; the job does not depend on it.
  }
  FWindow.ProcessMessages();
  // Every call that lets window events run may have closed the window: then nothing more.
  if (FClosed) return TStartResult::NotStarted;
  if (s.FSourceFile.empty() || !FileExists(s.FSourceFile)) {
    FOwnReason = SourceGoneReason;
    return TStartResult::NotStarted;
  }
  if (s.FOutputFile.empty()) {
    FOwnReason = NoFreeNameReason;
    return TStartResult::NotStarted;
  }

  const int formatIndex = FWindow.FormatIndex();
  const TToolCommand command = BuildToolCommand(s, FWindow.TabIndex(), formatIndex);
  if (command.Empty() || s.FToolKind == 0) return TStartResult::NotStarted;

  FWindow.SetStatusLine(StatusLineText(s, formatIndex));
  ShowRunPosition();
  FWindow.ProcessMessages();
  if (FClosed) return TStartResult::NotStarted;
  SetProgress(0);
  FWindow.ProcessMessages();
  if (FClosed) return TStartResult::NotStarted;

  // The previous step's tool: killed if it still runs, reaped, its pipes closed.
  if (FProcess->Started() && FProcess->Running()) TerminateTool();
  FProcess->Release();
  s.FPendingBytes.clear();

  if (!FBusyLook) {
    SetControlsEnabled(false);
    FWindow.ProcessMessages();
    if (FClosed) return TStartResult::NotStarted;
  }
  FWindow.SetPollTimer(true);
  if (FStopRequested) return TStartResult::Stopped;  // Stop was pressed while this step was set up
  std::string errorText;
  if (!FProcess->Start(command.Arguments, errorText)) {
    FWindow.SetPollTimer(false);
    if (FBusyLook) SetControlsEnabled(true);
    DeleteIfEmpty(s.FOutputFile);  // the reserved name: no job will fill it
    FWindow.ActiveList().SetFailureMark(s.FCurrentIndex, errorText);
    FWindow.ShowMessageWithReason(CantStartText, "ERROR", TMessageIcon::Error, errorText);
    return TStartResult::ToolFailed;
  }
  return TStartResult::Started;
}

std::string TConvertEngine::ReadPipeOutput() {
  const std::string bytes = FProcess->ReadWaiting(MaxReadPerPoll);
  if (bytes.empty()) return {};
  return DecodeToolText(bytes, FState.FPendingBytes);
}
