#pragma once

#include <string>
#include <vector>

// A run as a client asks for it. The engine takes it once, when the run starts, and never goes
// back to the client's list or format choice while the run goes on.
struct TRunRequest {
  std::vector<std::string> Sources;  // the list's rows, one source path each, in order
  int TabIndex = 0;                  // EncoderTabIndex or DecoderTabIndex (output_formats.h)
  int FormatIndex = 0;               // the decoder tab's row of DecoderFormats()
  std::string OutputDir;             // the outputs' folder
};

// How the tool of a failed job ended.
struct TToolEnd {
  enum class TKind {
    NoToolRan,   // the job failed before a tool ran (the source is gone, no free name)
    NotStarted,  // the system would not start the tool; the reason is the system's
    Exited,      // Number: its exit code
    Signalled,   // Number: the signal that killed it
  };
  TKind Kind = TKind::NoToolRan;
  int Number = 0;
};

// A step of a job is being started: the row's source is its job's, the output its name.
struct TJobStart {
  int Row = -1;
  int Step = 0;   // the format's own step, from 1; 0 for the decoder's probe
  int Steps = 1;  // how many steps of its own the format takes
  std::string OutputFile;
};

// How far the current step is, and the run.
struct TRunProgress {
  int Row = -1;
  int Position = -1;         // the step's bar, 0 to 100; -1: unchanged since the last event
  std::string StatusText;    // the step's "convert to ..." line; empty: unchanged
  std::string FileText;      // "File 2 of 3"
  std::string TimeLeftText;  // "about 2 min left"; empty while it cannot be told
  // The step's pace: seconds of media its tool converts per second (2.4: 2.4x real time); 0
  // while it cannot be told (the probe, a tool that gives no media position yet).
  double Speed = 0;
};

// A job whose tool converted only the readable part of a damaged source: the tool said it
// skipped damage, or the output is much shorter than the source's probed length. The job is
// converted all the same; this comes right after its JobConverted.
struct TJobSalvage {
  int Row = -1;
  double ConvertedSeconds = 0;  // how long the output is; 0 when not known
  double SourceSeconds = 0;     // how long the source is said to be; 0 when not known
};

struct TJobFailure {
  int Row = -1;
  std::string OutputFile;  // the output it would have had; empty when no name was free
  std::string Reason;      // why, in words a person reads: the tool's, the system's or the program's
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

// A client of the engine: the window, quellivo-batch. The engine tells it what happens, in
// order, through these calls and nothing else. A client may call the engine back from inside
// any of them (a modal box runs the window's events): the engine ignores a tick or a run
// request that arrives meanwhile, takes a Stop, and after Close sends nothing more.
class TRunClient {
public:
  virtual ~TRunClient() = default;

  // The one thing a client must provide: while on, a Tick() of the engine every
  // PollIntervalMs (convert_engine.h), as soon as the last one has returned.
  virtual void SetPollTimer(bool on) = 0;

  virtual void RunStarted(int rows, const std::string& outputDir) = 0;
  virtual void JobStarted(const TJobStart& job) = 0;
  virtual void StepProgress(const TRunProgress& progress) = 0;
  virtual void JobConverted(int row, const std::string& outputFile) = 0;
  virtual void JobPartlyConverted(const TJobSalvage& salvage) = 0;
  virtual void JobFailed(const TJobFailure& failure) = 0;
  // The run was paused (its tool suspended), or goes on again.
  virtual void Paused(bool paused) = 0;
  // The run has ended; the engine still holds it until ReadyForNextRun.
  virtual void RunEnded(TRunEnd end) = 0;
  // The run is over for good: the engine takes a new request from now on.
  virtual void ReadyForNextRun() = 0;
};
