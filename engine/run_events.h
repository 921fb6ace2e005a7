#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// A run as a client asks for it. The engine takes it once, when the run starts, and never goes
// back to the client while the run goes on.
struct TRunRequest {
  int TabIndex = 0;                  // EncoderTabIndex or DecoderTabIndex (output_formats.h)
  int FormatIndex = 0;               // the decoder tab's row of DecoderFormats()
  std::vector<std::string> Sources;  // one source path each, as the file system's bytes, in order
  std::string OutputDir;             // the outputs' folder
};

// How the tool of a failed job ended.
struct TToolEnd {
  enum class TKind {
    NoToolRan,   // the job failed before a tool ran (the source is gone, no free name)
    NotStarted,  // the system would not start the tool; Number: the errno
    Exited,      // Number: its exit code
    Signalled,   // Number: the signal that killed it
  };
  TKind Kind = TKind::NoToolRan;
  int Number = 0;
};

// Why a job failed, as data: each client words it in its own language.
struct TFailureReason {
  enum class TCode {
    SourceGone,     // the source file is not there any more
    NoFreeName,     // every name for the output file is taken
    NoTempName,     // Path: the intermediate file's name, "{UniqueID}" where its number goes
    ToolSaid,       // Text: the tool's own last lines; empty when it said nothing but progress
    ToolSignalled,  // Tool ended by Number, a signal that did not come from this program
    NoTool,         // there was no tool to start
    NoPipe,         // Error: the tool's pipes could not be made
    NoOutputPipe,   // Error: the tool's output pipe could not be set up
    SpawnFailed,    // Tool could not be started; Error: the system's reason
    FolderFailed,   // Path: the output folder (or the temporary one) takes no files; Error: why
  };
  TCode Code = TCode::ToolSaid;
  std::string Text;  // ToolSaid
  std::string Tool;  // ToolSignalled: the tool's file name; SpawnFailed: the path started
  std::string Path;  // NoTempName, FolderFailed
  int Number = 0;    // ToolSignalled: the signal
  int Error = 0;     // an errno

  // A reason of the program's own (SourceGone, NoFreeName, NoTempName with its path).
  static TFailureReason Own(TCode code, std::string path = {}) {
    TFailureReason reason;
    reason.Code = code;
    reason.Path = std::move(path);
    return reason;
  }
};

// A step of a job is being started: the row's source is its job's, the output its name.
struct TJobStart {
  int Row = -1;
  int Step = 0;   // the format's own step, from 1; 0 for the decoder's probe
  int Steps = 1;  // how many steps of its own the format takes
  std::string OutputFile;
};

// The status line of a step whose tool starts now: its output's file name, and the step's
// number on a format that takes more than one (Step 0: the probe or a one-step format).
struct TStepStatus {
  std::string OutputName;
  int Step = 0;
  int Steps = 1;
};

// How far the current step is, and the run.
struct TRunProgress {
  int Row = -1;
  int Position = -1;         // the step's bar, 0 to 100; -1: unchanged since the last event
  std::optional<TStepStatus> Status;  // set when a step's tool starts; else unchanged
  int FileNumber = 0;        // the file the run is at, from 1, of FileCount
  int FileCount = 0;
  std::optional<int64_t> SecondsLeft;  // the whole list's time left; nullopt while it cannot be told
  // The step's pace: seconds of media its tool converts per second (2.4: 2.4x real time); 0
  // while it cannot be told (the probe, a tool that gives no media position yet).
  double Speed = 0;
};

// A job whose tool converted only the readable part of a damaged source, as its tool said. The
// job is converted all the same; this comes right after its JobConverted.
struct TJobSalvage {
  int Row = -1;
  double ConvertedSeconds = 0;  // how long the output is; 0 when not known
  double SourceSeconds = 0;     // how long the source is said to be; 0 when not known
};

struct TJobFailure {
  int Row = -1;
  std::string OutputFile;  // the output it would have had; empty when no name was free
  TFailureReason Reason;
  TToolEnd End;
};

enum class TRunEnd {
  Finished,       // every row was tried
  Stopped,        // by StopRun
  CouldNotStart,  // a tool could not be started: the rows after it were not tried
  // A job failed because the output folder is gone or takes no files: its failure's reason
  // names the folder and the system's reason, and the rows after it were not tried.
  OutputFolderFailed,
};

// The run's events, in the order they happened. A client takes them after each of its calls
// to the engine has returned (TConvertEngine::TakeEvents); the engine never calls a client.
struct TPollTimerEvent {
  bool On = false;  // the client ticks the engine every PollIntervalMs while on
};
struct TRunStartedEvent {
  int Rows = 0;
  std::string OutputDir;
};
struct TJobConvertedEvent {
  int Row = -1;
  std::string OutputFile;
};
struct TPausedEvent {
  bool Paused = false;  // the run's tool is suspended, or goes on again
};
struct TRunEndedEvent {
  TRunEnd End = TRunEnd::Finished;  // the engine takes a new request from now on
};
using TRunEvent = std::variant<TPollTimerEvent, TRunStartedEvent, TJobStart, TRunProgress, TJobConvertedEvent,
                               TJobSalvage, TJobFailure, TPausedEvent, TRunEndedEvent>;

// A client's handlers, one per event; DeliverEvents (convert_engine.h) hands each event to its
// handler, in order, after the client's call to the engine has returned. A handler may call
// the engine again (a modal box runs the window's events): the events that call queues wait
// for the delivery under way, so no handler ever starts inside another's delivery.
class TRunClient {
public:
  virtual ~TRunClient() = default;
  // Inside one of the handlers below, called by DeliverEvents.
  bool Delivering() const { return FDelivering; }

  virtual void SetPollTimer(bool on) = 0;
  virtual void RunStarted(int rows, const std::string& outputDir) = 0;
  virtual void JobStarted(const TJobStart& job) = 0;
  virtual void StepProgress(const TRunProgress& progress) = 0;
  virtual void JobConverted(int row, const std::string& outputFile) = 0;
  virtual void JobPartlyConverted(const TJobSalvage& salvage) = 0;
  virtual void JobFailed(const TJobFailure& failure) = 0;
  virtual void Paused(bool paused) = 0;
  virtual void RunEnded(TRunEnd end) = 0;

private:
  friend class TEventDelivery;
  bool FDelivering = false;
};
