#pragma once

#include "run_estimate.h"
#include "run_state.h"
#include "window_ops.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

class TToolProcess;

// The conversion engine: the run state, the job start and the 100 ms poll cycle.
// The window owns one and reaches it only through this class; the engine reaches
// the window only through TWindowOps. The run state is the engine's own.
// StartRun, StartConvert and TimerTimer let a TTempFileError (no free intermediate name)
// escape for the window to show; the run state stays consistent and the next tick fails
// that job and goes on with the run.
class TConvertEngine {
public:
  // The texts of the engine's message boxes.
  static constexpr const char* CantConvertText = "Can't convert file.";
  static constexpr const char* CantStartText = "Can't start to convert video.";
  static constexpr const char* SuccessText = "Success conversion, Output files save in the output folder.";
  static constexpr const char* StoppedText = "Conversion stopped.";
  // The reasons of the program's own under "Can't convert file.", when no tool ran for a job.
  static constexpr const char* SourceGoneReason = "The source file is not there any more.";
  static constexpr const char* NoFreeNameReason = "Every name for the output file is taken.";

  explicit TConvertEngine(TWindowOps& window, std::string appPath = GetAppPath());
  ~TConvertEngine();  // ends a tool that still runs (the window is going away)
  TConvertEngine(const TConvertEngine&) = delete;
  TConvertEngine& operator=(const TConvertEngine&) = delete;

  // The output folder: the window sets it from every source added and from the folder browser;
  // a run names its outputs in it.
  const std::string& OutputDir() const { return FState.FOutputDir; }
  void SetOutputDir(std::string folder) { FState.FOutputDir = std::move(folder); }
  // The last tool started, 0 before the first; it stays set after that tool has ended.
  pid_t CurrentToolPid() const { return FState.FProcessInfo.ProcessId; }
  // A run holds the window: the engine has put up the busy look and not yet taken it down.
  bool Busy() const { return FBusyLook; }
  // The current job: its row in the active list (-1 outside a run) and its output file (empty
  // when no free name was found). When "Can't convert file." is shown they still name the
  // job that failed.
  int CurrentIndex() const { return FState.FCurrentIndex; }
  const std::string& OutputFile() const { return FState.FOutputFile; }
  // What the current step's tool has printed: all of it, or once it grows past twice
  // ToolTextKept, about the last ToolTextKept bytes, starting at a whole line. Emptied when a
  // step is started; FailureReason (tool_text.h) reads a failed job's reason from it.
  const std::string& ToolText() const { return FToolText; }
  static constexpr size_t ToolTextKept = 8 * 1024;

  // Monotonic milliseconds: how long rows take and how long a stopped tool is given. Tests
  // put a clock of their own here.
  using TClock = std::function<int64_t()>;
  void SetClock(TClock clock) { FClock = std::move(clock); }

  bool ToolFilesPresent() const;  // both tool files exist in FAppPath
  void StartRun();                // a Convert on the active list, output folder already chosen
  void StartConvert();            // start the job the run state describes
  void TimerTimer();              // one poll tick
  bool ToolRunning();
  void TerminateTool();           // kill and reap a running tool; failures ignored

  // Stop: the running tool is asked to end (SIGTERM, SIGKILL after StopGraceMs) and the run
  // ends on a later tick, once the tool is gone, with one "Conversion stopped." box. The
  // window never waits for the tool. Does nothing when no run is in progress.
  void StopRun();
  bool Stopping() const { return FStopRequested; }
  static constexpr int64_t StopGraceMs = 2000;

  // The window is closing: the running tool is killed and an empty reserved output removed,
  // and from now on the engine starts no tool, arms no timer and shows nothing. A tick or a
  // job start under way when the window closed (inside a call that let window events run)
  // stops right after that call.
  void Close();

  // Why the current job failed: the program's own reason when no tool ran for the step (the
  // source has gone, no output name was free), else FailureReason of the step's tool text.
  std::string JobFailureReason() const;

  // All the text waiting in the tool's output pipe, in order, decoded from UTF-8; at most
  // MaxReadPerPoll bytes per call so a flooding tool cannot stall the window (the rest
  // comes with the next tick). Never waits.
  std::string ReadPipeOutput();
  static constexpr size_t MaxReadPerPoll = 64 * 1024;

private:
  enum class TStartResult { Started, NotStarted, ToolFailed, Stopped };
  TStartResult StartStep();       // one step of the current job
  void StartRowJobs();            // the current row's job, or the next rows' while one cannot start
  bool NextRow();                 // make the next row the current job; false after the last row
  void FinishStep();              // the step's tool has ended and all its text was read
  void CompleteJob();
  void EndRun(bool lastJobSucceeded);
  void FailJob();                 // the row's mark and the "Can't convert file." box, with the reason
  bool FinishStop();              // true when the stopped tool is gone and the run has ended
  void SetProgress(int position);
  void ShowRunPosition();
  // The window's look, recorded here as it is given: the visible progress panel is the sign
  // of a run, and the engine reads that sign from FBusyLook instead of asking the window.
  void SetControlsEnabled(bool enabled);
  void HideBusyPanel();
  void KeepToolText(const std::string& text);

  friend struct TConvertEngineTestAccess;  // tests only: tests/engine/engine_state_access.h

  TWindowOps& FWindow;
  TRunState FState;
  bool FClosed = false;
  bool FBusyLook = false;
  std::string FToolText;
  std::unique_ptr<TToolProcess> FProcess;
  TClock FClock;
  std::string FOwnReason;         // set when a step could not start its tool; emptied with FToolText
  TRunEstimate FEstimate;
  int FBarPosition = 0;           // the progress position last set
  bool FStopRequested = false;
  int64_t FStopRequestedMs = 0;
};
