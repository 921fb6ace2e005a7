// The batch's poll loop: the engine driven as the window drives it, a tick every 100 ms, with
// the signals that end a program read from a descriptor between ticks instead of handled in
// a handler.
#include "batch_run.h"

#include "batch_report.h"
#include "job_count.h"
#include "job_pool.h"
#include "output_naming.h"
#include "signal_watch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string_view>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The signals that end a program (a terminal closed: SIGHUP; Ctrl+C: SIGINT; Ctrl+\:
// SIGQUIT; SIGTERM), those of job control (Ctrl+Z: SIGTSTP; fg: SIGCONT) and SIGUSR1, which
// pauses and resumes a run for scripts, blocked for the whole run and read from a signalfd:
// nothing runs in a handler, and a signal that comes during a tick waits for the loop. The
// tools run in process groups of their own, so a terminal's signals reach the batch alone, and
// the engine is the tools' only signaller: a stop signal is the run's Stop, Ctrl+Z its Pause
// while the batch is suspended, and fg resumes only a run that was not paused before.
bool IsStopSignal(int signal) { return signal == SIGHUP || signal == SIGINT || signal == SIGQUIT || signal == SIGTERM; }

class TRunSignals {
public:
  TRunSignals() : FWatch({SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGCONT, SIGUSR1}) {}
  // The run is over: a signal that came after its last tick would otherwise act once the mask
  // is restored, a SIGUSR1 ending the program instead of its exit status.
  ~TRunSignals() {
    while (FWatch.Read() != 0) {
    }
  }
  TRunSignals(const TRunSignals&) = delete;
  TRunSignals& operator=(const TRunSignals&) = delete;

  // Stops this process as a terminal's Ctrl+Z would have, had SIGTSTP not been blocked, and
  // returns once it has been continued.
  static void SuspendSelf() {
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &stop, nullptr);  // its action is the default one: stop
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_BLOCK, &stop, nullptr);
  }

  int Fd() const { return FWatch.Fd(); }
  int Read() { return FWatch.Read(); }  // the signal waiting, or 0

private:
  TSignalWatch FWatch;
};

// Absolute, so no path reaches a tool looking like an option. Only "." parts and repeated
// slashes go: ".." and links stay as given, since undoing them by text could name another file.
std::string AbsolutePath(const std::string& path) {
  const std::string full = path.starts_with('/') ? path : std::filesystem::current_path().string() + "/" + path;
  std::string result;
  size_t start = 0;
  while (start <= full.size()) {
    const size_t end = std::min(full.find('/', start), full.size());
    const std::string_view part = std::string_view(full).substr(start, end - start);
    if (!part.empty() && part != ".") result.append("/").append(part);
    start = end + 1;
  }
  return result.empty() ? "/" : result;
}

class TBatchRun {
public:
  TBatchRun(const TBatchArguments& arguments, std::vector<std::string> names, std::vector<std::string> sources)
      : FArguments(arguments),
        FReport(std::move(names), ::isatty(STDOUT_FILENO) == 1),
        FSources(std::move(sources)) {}

  int Run(const std::string& outputDir, const std::string& outputDirAsGiven);

private:
  // Acts on a signal; a stop signal becomes stopSignal (the first one), and the run's Stop.
  void TakeSignal(TJobPool& pool, int signal, int& stopSignal);

  TRunSignals FSignals;
  const TBatchArguments& FArguments;
  TBatchReport FReport;
  std::vector<std::string> FSources;
};

void TBatchRun::TakeSignal(TJobPool& pool, int signal, int& stopSignal) {
  if (IsStopSignal(signal)) {
    // A second one does not wait for the tools' grace: they are killed at once.
    if (stopSignal == 0) stopSignal = signal;
    pool.Stop();
  } else if (signal == SIGUSR1) {
    if (pool.Paused())
      pool.Resume();
    else
      pool.Pause();
    pool.Flush(stopSignal != 0);
  } else if (signal == SIGTSTP) {
    // The tools are paused and the batch stops, whoever sent it; fg continues the batch, which
    // resumes the tools unless the run was paused before, and draws the terminal's line again.
    const bool pausedBefore = pool.Paused();
    pool.Pause();
    TRunSignals::SuspendSelf();
    if (!pausedBefore) pool.Resume();
    FReport.Redraw();
    pool.Flush(stopSignal != 0);
  }
  // SIGCONT: the continuing has happened; a run paused by SIGUSR1 stays paused.
}

int TBatchRun::Run(const std::string& outputDir, const std::string& outputDirAsGiven) {
  // The checks of the window's Convert command, in its order.
  if (!TEngineJob::ToolFilesPresent()) {
    FReport.Error("DivX codec error, please reinstall this software.");
    FReport.Summary(0, static_cast<int>(FSources.size()));
    return 1;
  }
  if (!DirectoryExists(outputDir)) {
    FReport.Error("Directory \"" + outputDirAsGiven + "\" don't exists.");
    return 2;
  }
  const int files = static_cast<int>(FSources.size());
  const int jobs = FArguments.Jobs > 0 ? FArguments.Jobs : AutoJobCount(FArguments.TabIndex, FArguments.FormatIndex, files);
  TJobPool pool(FArguments.TabIndex, FArguments.FormatIndex, outputDir, FSources, jobs, FReport);

  int signal = 0;
  pool.Flush(false);  // starts the first files
  std::vector<pollfd> entries;
  while (pool.Busy()) {
    entries.assign(1, {FSignals.Fd(), POLLIN, 0});
    pool.AddWaits(entries);
    const int wait = static_cast<int>(pool.UntilNextTick(TClock::now()).count());
    if (::poll(entries.data(), entries.size(), wait) > 0 && (entries[0].revents & POLLIN)) {
      if (const int received = FSignals.Read()) {
        TakeSignal(pool, received, signal);
        continue;
      }
    }
    pool.Advance(entries, 1, TClock::now());
    if (const int received = FSignals.Read()) TakeSignal(pool, received, signal);
    pool.Flush(signal != 0);
  }
  pool.Flush(signal != 0);
  return pool.Finish(signal);
}

}  // namespace

int RunBatch(const TBatchArguments& arguments) {
  // A file named twice is one row, as the window's list never holds a path twice.
  std::vector<std::string> names, sources;
  std::set<std::string> seen;
  for (const std::string& file : arguments.Files) {
    std::string source = AbsolutePath(file);
    if (!seen.insert(source).second) continue;
    names.push_back(file);
    sources.push_back(std::move(source));
  }
  const std::string outputDir = arguments.OutputDir.empty() ? AbsolutePath(".") : AbsolutePath(arguments.OutputDir);
  TBatchRun run(arguments, std::move(names), std::move(sources));
  return run.Run(outputDir, arguments.OutputDir.empty() ? "." : arguments.OutputDir);
}
