#pragma once

#include "run_estimate.h"
#include "run_state.h"
#include "run_events.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class TToolSupervisor;

// The conversion engine: the run's sequence of rows and steps, the 100 ms poll cycle, Stop and
// Pause. A client (the window, quellivo-batch) hands it one request per run and learns what
// happens from the events it queues (run_events.h), which the client takes after each of its
// calls has returned: the engine never calls client code, so no client call can come from
// inside the engine. The tool process is its supervisor's (tool_supervisor.h), why a job
// failed is job_verdict.h's judgement, and the time left is the estimate's (run_estimate.h).
class TConvertEngine {
public:
  // The client's ticks, and the range of the progress positions it is given.
  static constexpr int PollIntervalMs = 100;
  static constexpr int ProgressMin = 0, ProgressMax = 100;

  explicit TConvertEngine(std::string appPath = GetAppPath());
  ~TConvertEngine();  // ends a tool that still runs (the client is going away)
  TConvertEngine(const TConvertEngine&) = delete;
  TConvertEngine& operator=(const TConvertEngine&) = delete;

  // The next event the run has queued, oldest first; nullopt when none waits.
  std::optional<TRunEvent> NextEvent();

  // The last tool started, 0 before the first; it stays set after that tool has ended.
  pid_t CurrentToolPid() const;
  // A run holds the engine from its request until its RunEnded event is queued: a client takes
  // no new request, and lets nothing change its list, meanwhile.
  bool RunActive() const { return FRunActive; }
  // The current job: its row in the run's list (-1 outside a run) and its output file (empty
  // when no free name was found). After a run that could not start its tool they still name
  // the job that failed.
  int CurrentIndex() const { return FState.FCurrentIndex; }
  const std::string& OutputFile() const { return FState.FOutputFile; }
  // What the current step's tool has printed: all of it, or once it grows past twice
  // ToolTextKept, about the last ToolTextKept bytes, starting at a whole line. Emptied when a
  // step is started; a failed job's reason is read from it (job_verdict.h).
  const std::string& ToolText() const { return FToolText; }
  static constexpr size_t ToolTextKept = 8 * 1024;

  // Monotonic milliseconds: how long rows take and how long a stopped tool is given. Tests
  // put a clock of their own here.
  using TClock = std::function<int64_t()>;
  void SetClock(TClock clock) { FClock = std::move(clock); }

  bool ToolFilesPresent() const;  // both tool files exist in FAppPath
  // A Convert: the run starts at once and goes on with Tick. Ignored while a run is active
  // and for an empty list.
  void StartRun(TRunRequest request);
  void StartConvert();            // start the job the run state describes
  void Tick();                    // one poll tick
  bool ToolRunning();
  int ToolEndFd() const;          // readable once the last tool started has exited (tool_supervisor.h)
  void TerminateTool();           // SIGKILL to a running tool, which a later tick reaps; never waits

  // Stop: the running tool is asked to end (SIGTERM, SIGKILL after StopGraceMs) and the run
  // ends on a later tick, once the tool is gone, with RunEnded(Stopped). The client never
  // waits for the tool. Does nothing when no run is in progress.
  void StopRun();
  bool Stopping() const { return FStopRequested; }
  static constexpr int64_t StopGraceMs = 2000;

  // Pause: the running tool is suspended (SIGSTOP) and the run with it: no tick moves it on,
  // and the time-left estimate leaves the paused time out. Resume continues the tool
  // (SIGCONT). Stop while paused continues the tool after asking it to end, so that it can;
  // Close ends it as Stop does. Both queue a Paused event.
  void PauseRun();
  void ResumeRun();
  bool Paused() const { return FPaused; }

  // The client is going away: the running tool is ended as Stop ends it (SIGTERM, and SIGKILL
  // after StopGraceMs) without the client waiting for it, an empty reserved output and the
  // job's intermediate are removed (again once the tool is gone), the events not yet taken
  // are dropped, and from now on the engine starts no tool and queues no event.
  void Close();

  // All the text waiting in the tool's output pipe, in order, decoded from UTF-8; at most
  // MaxReadPerPoll bytes per call so a flooding tool cannot stall the client (the rest
  // comes with the next tick). Never waits.
  std::string ReadPipeOutput();
  static constexpr size_t MaxReadPerPoll = 64 * 1024;

private:
  enum class TStartResult { Started, NotStarted, ToolFailed, Stopped };
  TStartResult StartStep();       // one step of the current job
  void ContinueJob();             // the current job's next step, or the next rows' jobs
  void StartRowJobs();            // the current row's job, or the next rows' while one cannot start
  bool NextRow();                 // make the next row the current job; false after the last row
  void StartNextRow();            // the next row's job, or the run's end after the last row
  void ReserveOutput();           // the current row's source and output name
  void FinishStep();              // the step's tool has ended and all its text was read
  void CompleteJob();
  void EndRun(TRunEnd end);
  void FailJob(const TToolEnd& end, const TFailureReason& reason);
  // The current job, with the reason JudgeJobFailure gives; true when that reason is the
  // output folder's, which ends the run.
  bool FailJob(bool toolRan);
  bool FinishStop();              // true when the stopped tool is gone and the run has ended
  void SetProgress(int position);
  TRunProgress RunPosition() const;
  int64_t RunClock() const;       // the engine's clock less the run's paused time
  void ShowRunPosition();
  void KeepToolText(const std::string& text);
  void DiscardIntermediate();     // the MOV route's intermediate goes with its job, whatever the end
  void Queue(TRunEvent event);    // nothing once closed

  friend struct TConvertEngineTestAccess;  // tests only: tests/engine/engine_state_access.h

  TRunState FState;
  TRunRequest FRequest;           // the run's, taken once
  std::deque<TRunEvent> FEvents;  // queued, not yet taken by the client
  bool FClosed = false;
  bool FRunActive = false;
  std::string FToolText;
  std::unique_ptr<TToolSupervisor> FProcess;
  TClock FClock;
  // Set when a step could not start its tool for a reason of the program's own; emptied with
  // FToolText.
  std::optional<TFailureReason> FOwnReason;
  TRunEstimate FEstimate;
  int FBarPosition = 0;           // the progress position last set
  int64_t FStepStartMs = 0;       // the run's clock when the step's tool started
  double FStepMediaSeconds = 0;   // how far the step's tool has got in the media, as it last said
  std::optional<TJobSalvage> FSalvage;  // the current job converted only what could be read
  bool FPaused = false;
  int64_t FPauseStartMs = 0;
  int64_t FPausedMs = 0;          // the run's paused time before the current pause
  bool FStopRequested = false;
  bool FNextRowDue = false;       // a job failed: the next row starts with the next tick
};

// Hands the client every event the engine has queued, in order, through its handlers; called
// by the client after each of its calls to the engine. Inside a delivery it does nothing: the
// delivery under way goes on with the events queued meanwhile.
void DeliverEvents(TConvertEngine& engine, TRunClient& client);
