#pragma once

#include "run_estimate.h"
#include "run_state.h"
#include "run_events.h"
#include "window_ops.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

class TToolSupervisor;

// The conversion engine: the run state, the job start and the 100 ms poll cycle. A client
// (the window, quellivo-batch) hands it one request per run and learns what happens through
// its TRunClient events alone; the run state is the engine's own. The engine never runs the
// client's events itself: a client calls it from its own event loop (a Convert, a tick, a
// Stop, a close) and, from inside one of the engine's events, may call it again: that call
// is guarded (run_events.h).
// StartRun and Tick let a TTempFileError (no free intermediate name) escape for the client to
// show; the run state stays consistent and the next tick fails that job and goes on.
class TConvertEngine {
public:
  // The reasons of the program's own under "Can't convert file.", when no tool ran for a job.
  static constexpr const char* SourceGoneReason = "The source file is not there any more.";
  static constexpr const char* NoFreeNameReason = "Every name for the output file is taken.";
  // The client's ticks, and the range of the progress positions it is given.
  static constexpr int PollIntervalMs = 100;
  static constexpr int ProgressMin = 0, ProgressMax = 100;

  explicit TConvertEngine(TRunClient& client, std::string appPath = GetAppPath());
  // A window: StartRun() then takes the window's active list, tab and format.
  explicit TConvertEngine(TWindowOps& window, std::string appPath = GetAppPath());
  ~TConvertEngine();  // ends a tool that still runs (the client is going away)
  TConvertEngine(const TConvertEngine&) = delete;
  TConvertEngine& operator=(const TConvertEngine&) = delete;

  // The output folder: the window sets it from every source added and from the folder browser;
  // StartRun() names its outputs in it.
  const std::string& OutputDir() const { return FState.FOutputDir; }
  void SetOutputDir(std::string folder) { FState.FOutputDir = std::move(folder); }
  // The last tool started, 0 before the first; it stays set after that tool has ended.
  pid_t CurrentToolPid() const;
  // A run holds the engine, from the moment it was requested until ReadyForNextRun: a client
  // takes no new request, and lets nothing change its list, meanwhile.
  bool RunActive() const { return FRunPhase != TRunPhase::Idle; }
  // The current job: its row in the run's list (-1 outside a run) and its output file (empty
  // when no free name was found). During JobFailed they still name the job that failed.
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
  // A Convert: the run starts at once and goes on with Tick. Ignored while a run is active.
  void StartRun(TRunRequest request);
  void StartRun();                // a window's Convert on its active list, into OutputDir()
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
  // Close kills it as it is. Both tell the client through Paused. Taken from inside an event.
  void PauseRun();
  void ResumeRun();
  bool Paused() const { return FPaused; }

  // The client is going away: the running tool is ended as Stop ends it (SIGTERM, and SIGKILL
  // after StopGraceMs) without the client waiting for it, an empty reserved output and the
  // job's intermediate are removed (again once the tool is gone), and from now on the engine
  // starts no tool and sends no event. A tick or a job start under way (the close came from
  // inside one of its events) ends right after that event.
  void Close();

  // All the text waiting in the tool's output pipe, in order, decoded from UTF-8; at most
  // MaxReadPerPoll bytes per call so a flooding tool cannot stall the client (the rest
  // comes with the next tick). Never waits.
  std::string ReadPipeOutput();
  static constexpr size_t MaxReadPerPoll = 64 * 1024;

private:
  enum class TStartResult { Started, NotStarted, ToolFailed, Stopped };
  TStartResult StartStep();       // one step of the current job
  void ContinueJob();             // StartConvert inside the engine's own call
  void StartRowJobs();            // the current row's job, or the next rows' while one cannot start
  bool NextRow();                 // make the next row the current job; false after the last row
  void ReserveOutput();           // the current row's source and output name
  void FinishStep();              // the step's tool has ended and all its text was read
  void NoteDamageSkipped();       // the ended step's word, or its length, on damage it skipped
  void CompleteJob();
  void EndRun(TRunEnd end);
  void FailJob(const TToolEnd& end, const std::string& reason);
  // The current job, with the reason JobFailureReason gives; after a tool that ran, true when
  // the output folder is gone or takes no files, which the reason then names.
  bool FailJob(bool toolRan);
  // Why the current job failed, and how its tool ended: the program's own reason when no tool
  // ran for the step, the signal of a tool killed from outside, else FailureReason of the
  // step's tool text.
  std::string JobFailureReason(TToolEnd& end) const;
  // Runs a client's call to the engine: not inside another, and never after Close.
  void EngineCall(const std::function<void()>& call);
  bool FinishStop();              // true when the stopped tool is gone and the run has ended
  void SetProgress(int position);
  TRunProgress RunPosition() const;
  int64_t RunClock() const;       // the engine's clock less the run's paused time
  void ShowRunPosition();
  void KeepToolText(const std::string& text);
  void DiscardIntermediate();     // the MOV route's intermediate goes with its job, whatever the end
  // Every event goes out through here: a close from inside it ends the engine's call at once.
  void Notify(const std::function<void(TRunClient&)>& send);

  friend struct TConvertEngineTestAccess;  // tests only: tests/engine/engine_state_access.h

  TRunClient& FClient;
  TWindowOps* FWindow = nullptr;  // the client when it is a window (StartRun())
  TRunState FState;
  TRunRequest FRequest;           // the run's, taken once
  bool FClosed = false;
  // Running: jobs go on; Ending: the run has ended inside the engine's current call and takes
  // no Stop or tick; Idle again, with ReadyForNextRun, once that call returns.
  enum class TRunPhase { Idle, Running, Ending } FRunPhase = TRunPhase::Idle;
  std::string FToolText;
  std::unique_ptr<TToolSupervisor> FProcess;
  TClock FClock;
  std::string FOwnReason;         // set when a step could not start its tool; emptied with FToolText
  TRunEstimate FEstimate;
  int FBarPosition = 0;           // the progress position last set
  int64_t FStepStartMs = 0;       // the run's clock when the step's tool started
  double FStepMediaSeconds = 0;   // how far the step's tool has got in the media, as it last said
  std::optional<TJobSalvage> FSalvage;  // the current job converted only what could be read
  bool FPaused = false;
  int64_t FPauseStartMs = 0;
  int64_t FPausedMs = 0;          // the run's paused time before the current pause
  bool FStopRequested = false;
};
