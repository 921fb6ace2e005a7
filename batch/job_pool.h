#pragma once

#include "batch_pace.h"
#include "batch_report.h"
#include "engine_job.h"
#include "run_events.h"

#include <poll.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Converts the batch's files, up to a number of them at once, each its own engine job started
// in the order given (so output names are reserved one by one, in that order), and reports
// them in that order: a finished file's lines wait for the files before it. Stop, Pause and
// Resume act on every running job. Single-threaded: the batch's loop calls it between waits.
class TJobPool {
public:
  using TClock = std::chrono::steady_clock;

  TJobPool(int tabIndex, int formatIndex, std::string outputDir, std::vector<std::string> sources, int jobs,
           TBatchReport& report);

  // Starts files while there is a free place and nothing keeps the run from going on.
  void StartMore();
  // A job still runs, or files are left that will be started.
  bool Busy() const;

  // The descriptors to wait on, readable once a job's tool has exited, appended to entries;
  // Advance takes them back from position first on. The time until the next job's tick is due.
  void AddWaits(std::vector<pollfd>& entries) const;
  std::chrono::milliseconds UntilNextTick(TClock::time_point now) const;
  // Ticks every job whose tool has exited and every job whose tick is due.
  void Advance(const std::vector<pollfd>& entries, size_t first, TClock::time_point now);

  // A stop signal: the first stops every job, a later one kills their tools at once.
  void Stop();
  bool Stopping() const { return FStopping; }
  void Pause();
  void Resume();
  bool Paused() const { return FPaused; }

  // Takes what the jobs told, prints the files whose turn has come, starts more files and
  // draws the terminal's line. stopping: a failure now is the stop's doing (the Stop it
  // became ended the tools), not the file's.
  void Flush(bool stopping);
  // An error an engine call let out, as the window shows it; the run goes on.
  void Error(const std::string& text) { FReport.Error(text); }

  // Once nothing is Busy: prints the files not yet printed and the summary; the exit status.
  // signal: the stop signal that ended the run, 0 for none.
  int Finish(int signal);

private:
  enum class TOutcome { None, Converted, Failed, Stopped };
  struct TRow {
    TOutcome Outcome = TOutcome::None;
    bool Started = false;
    std::string OutputFile, Message, Reason;
    std::optional<TJobSalvage> Salvage;
  };
  struct TSlot {
    std::unique_ptr<TEngineJob> Job;
    TClock::time_point NextTick;
  };
  // Why no more files start: a tool the system would not start, or the output folder gone.
  enum class THalt { None, CouldNotStart, OutputFolderFailed };

  template <typename TCall>
  void Guarded(TCall call) {
    // As the window's handlers: an error escaping the engine is shown, and the run goes on.
    try {
      call();
    } catch (const std::exception& error) {
      FReport.Error(error.what());
    }
  }
  void TakeEvents(TEngineJob& job, bool stopping);
  void ReportReady();
  void ReportRow(int row);
  void DrawProgress();
  int Count(TOutcome outcome) const;
  int64_t NowMs() const;

  int FTabIndex, FFormatIndex;
  std::string FOutputDir;
  std::vector<std::string> FSources;
  int FJobs;
  TBatchReport& FReport;
  std::vector<TRow> FRows;
  std::vector<TSlot> FSlots;  // the running jobs, in the order they started
  size_t FNext = 0;           // the next file to start
  size_t FNextReport = 0;     // the next file to print
  THalt FHalt = THalt::None;
  bool FStopping = false, FPaused = false;
  TBatchPace FPace;
};
