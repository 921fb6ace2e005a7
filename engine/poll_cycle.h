#pragma once

#include "run_state.h"
#include "window_ops.h"

#include <cstddef>
#include <memory>
#include <string>

class TToolProcess;

// The conversion engine: the run state, the job start and the 100 ms poll cycle.
// The window owns one and reaches it only through this class; the engine reaches
// the window only through TWindowOps.
// StartRun, StartConvert and TimerTimer let a TTempFileError (no free intermediate name)
// escape for the window to show; the run state stays consistent and the next tick fails
// that job and goes on with the run.
class TConvertEngine {
public:
  explicit TConvertEngine(TWindowOps& window, std::string appPath = GetAppPath());
  ~TConvertEngine();  // ends a tool that still runs (the window is going away)
  TConvertEngine(const TConvertEngine&) = delete;
  TConvertEngine& operator=(const TConvertEngine&) = delete;

  TRunState& State() { return FState; }
  const TRunState& State() const { return FState; }

  bool ToolFilesPresent() const;  // both tool files exist in FAppPath
  void StartRun();                // a Convert on the active list, output folder already chosen
  void StartConvert();            // start the job the run state describes
  void TimerTimer();              // one poll tick
  bool ToolRunning();
  void TerminateTool();           // kill and reap a running tool; failures ignored

  // The window is closing: the running tool is killed and an empty reserved output removed,
  // and from now on the engine starts no tool, arms no timer and shows nothing. A tick or a
  // job start under way when the window closed (inside a call that let window events run)
  // stops right after that call.
  void Close();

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

  TWindowOps& FWindow;
  TRunState FState;
  bool FClosed = false;
  std::unique_ptr<TToolProcess> FProcess;
};
