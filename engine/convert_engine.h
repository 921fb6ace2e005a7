#pragma once

#include "run_state.h"
#include "window_ops.h"

#include <sys/types.h>

#include <cstddef>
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

  bool ToolFilesPresent() const;  // both tool files exist in FAppPath
  void StartRun();                // a Convert on the active list, output folder already chosen
  void StartConvert();            // start the job the run state describes
  void TimerTimer();              // one poll tick
  bool ToolRunning();
  void TerminateTool();           // kill and reap a running tool; failures ignored

  // All the text waiting in the tool's output pipe, in order, decoded from UTF-8; at most
  // MaxReadPerPoll bytes per call so a flooding tool cannot stall the window (the rest
  // comes with the next tick). Never waits.
  std::string ReadPipeOutput();
  static constexpr size_t MaxReadPerPoll = 64 * 1024;

private:
  enum class TStartResult { Started, NotStarted, ToolFailed };
  TStartResult StartStep();       // one step of the current job
  void StartRowJobs();            // the current row's job, or the next rows' while one cannot start
  bool NextRow();                 // make the next row the current job; false after the last row
  void FinishStep();              // the step's tool has ended and all its text was read
  void CompleteJob();
  void EndRun(bool lastJobSucceeded);
  // The window's look, recorded here as it is given: the visible progress panel is the sign
  // of a run, and the engine reads that sign from FBusyLook instead of asking the window.
  void SetControlsEnabled(bool enabled);
  void HideBusyPanel();

  friend struct TConvertEngineTestAccess;  // tests only: tests/engine/engine_state_access.h

  TWindowOps& FWindow;
  TRunState FState;
  bool FBusyLook = false;
  std::unique_ptr<TToolProcess> FProcess;
};
