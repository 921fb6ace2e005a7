// The batch's poll loop: the engine driven as the window drives it, a tick every 100 ms, with
// the signals that end a program read from a descriptor between ticks instead of handled in
// a handler.
#include "batch_run.h"

#include "batch_report.h"
#include "console_window.h"
#include "convert_engine.h"
#include "output_naming.h"
#include "signal_watch.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <string_view>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The summary's word on the files a failure on the output folder left untried.
constexpr const char* OutputFolderFailedText = "the output folder is gone or takes no files";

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

  // Waits up to timeout for a signal, or for toolEnd (-1: none) to become readable, which
  // sets toolEnded. The signal's number, or 0 when none came.
  int Wait(std::chrono::milliseconds timeout, int toolEnd, bool& toolEnded) {
    pollfd entries[2] = {{FWatch.Fd(), POLLIN, 0}, {toolEnd, POLLIN, 0}};
    toolEnded = false;
    if (::poll(entries, toolEnd >= 0 ? 2 : 1, static_cast<int>(timeout.count())) <= 0) return 0;
    toolEnded = toolEnd >= 0 && (entries[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return (entries[0].revents & POLLIN) ? FWatch.Read() : 0;
  }
  int Wait(std::chrono::milliseconds timeout) {
    bool toolEnded = false;
    return Wait(timeout, -1, toolEnded);
  }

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
      : FEngine(FClient),
        FReport(std::move(names), ::isatty(STDOUT_FILENO) == 1),
        FOutcomes(sources.size()) {
    FRequest.Sources = std::move(sources);
    FRequest.TabIndex = arguments.TabIndex;
    FRequest.FormatIndex = arguments.FormatIndex;
  }

  int Run(const std::string& outputDir, const std::string& outputDirAsGiven);

private:
  enum class TOutcome { None, Converted, Failed };

  template <typename TCall>
  void Guarded(TCall call) {
    // As the window's handlers: an error escaping the engine is shown, and the run goes on.
    try {
      call();
    } catch (const std::exception& error) {
      FReport.Error(error.what());
    }
  }
  // Prints what the engine told in its last call. A failure that comes with a stop signal is
  // the signal's doing (the Stop it became ended the tool), not the file's.
  void Flush(bool stopping);
  int Count(TOutcome outcome) const;
  // Acts on a signal; a stop signal becomes stopSignal (the first one), and the run's Stop.
  void TakeSignal(int signal, int& stopSignal);
  bool OfARow(int row) const { return row >= 0 && static_cast<size_t>(row) < FOutcomes.size(); }

  TRunSignals FSignals;
  TConsoleClient FClient;
  TConvertEngine FEngine;
  TBatchReport FReport;
  TRunRequest FRequest;
  std::vector<TOutcome> FOutcomes;
};

void TBatchRun::Flush(bool stopping) {
  for (const TConsoleEvent& event : FClient.TakeEvents()) {
    if (!OfARow(event.Row)) continue;
    TOutcome& outcome = FOutcomes[static_cast<size_t>(event.Row)];
    switch (event.Kind) {
      case TConsoleEvent::TKind::Converted:
        outcome = TOutcome::Converted;
        FReport.Converted(event.Row, event.OutputFile, event.Salvage);
        break;
      case TConsoleEvent::TKind::Failed:
        if (stopping) break;
        outcome = TOutcome::Failed;
        FReport.Failed(event.Row, event.OutputFile, event.Message, event.Reason);
        break;
      case TConsoleEvent::TKind::Stopped:
        if (outcome == TOutcome::None) FReport.Stopped(event.Row);
        break;
    }
  }
  const int row = FClient.Row();
  if (!stopping && FEngine.RunActive() && OfARow(row) && FOutcomes[static_cast<size_t>(row)] == TOutcome::None)
    FReport.Progress(row, FClient.Position(), FClient.StepLabel() + (FClient.RunPaused() ? " (paused)" : ""),
                     FClient.RunPaused() ? 0 : FClient.Speed(), FClient.RunPaused() ? std::string() : FClient.TimeLeftText());
}

void TBatchRun::TakeSignal(int signal, int& stopSignal) {
  if (IsStopSignal(signal)) {
    // A second one does not wait for the tool's grace: it is killed at once.
    if (stopSignal != 0) FEngine.TerminateTool();
    if (stopSignal == 0) stopSignal = signal;
    FEngine.StopRun();
  } else if (signal == SIGUSR1) {
    if (FEngine.Paused())
      FEngine.ResumeRun();
    else
      FEngine.PauseRun();
    Flush(stopSignal != 0);
  } else if (signal == SIGTSTP) {
    // The tool is paused and the batch stops, whoever sent it; fg continues the batch, which
    // resumes the tool unless the run was paused before, and draws the terminal's line again.
    const bool pausedBefore = FEngine.Paused();
    FEngine.PauseRun();
    TRunSignals::SuspendSelf();
    if (!pausedBefore) FEngine.ResumeRun();
    FReport.Redraw();
    Flush(stopSignal != 0);
  }
  // SIGCONT: the continuing has happened; a run paused by SIGUSR1 stays paused.
}

int TBatchRun::Count(TOutcome outcome) const {
  int count = 0;
  for (const TOutcome o : FOutcomes) count += o == outcome;
  return count;
}

int TBatchRun::Run(const std::string& outputDir, const std::string& outputDirAsGiven) {
  // The checks of the window's Convert command, in its order.
  if (!FEngine.ToolFilesPresent()) {
    FReport.Error("DivX codec error, please reinstall this software.");
    FReport.Summary(0, static_cast<int>(FOutcomes.size()));
    return 1;
  }
  if (!DirectoryExists(outputDir)) {
    FReport.Error("Directory \"" + outputDirAsGiven + "\" don't exists.");
    return 2;
  }
  FRequest.OutputDir = outputDir;

  int signal = 0;
  Guarded([this] { FEngine.StartRun(FRequest); });
  Flush(false);
  // Ticks at a steady 100 ms rate while the engine keeps its timer on, as the window's timer
  // does; a stop signal is the engine's Stop, and the ticks go on until the run has ended.
  // As in the window, a tool's exit ticks at once, once per tool, so the next step or file
  // starts without waiting out the rest of the interval.
  const auto interval = std::chrono::milliseconds(TConvertEngine::PollIntervalMs);
  auto nextTick = TClock::now() + interval;
  pid_t endedTool = 0;  // the tool whose exit has ticked already (its descriptor stays readable)
  while (FClient.PollTimerOn()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - TClock::now());
    const pid_t tool = FEngine.CurrentToolPid();
    const int toolEnd = tool != endedTool ? FEngine.ToolEndFd() : -1;
    bool toolEnded = false;
    if (const int received = FSignals.Wait(std::max(wait, std::chrono::milliseconds(0)), toolEnd, toolEnded)) {
      TakeSignal(received, signal);
      continue;
    }
    if (toolEnded) {
      endedTool = tool;
      nextTick = TClock::now() + interval;
    } else {
      if (TClock::now() < nextTick) continue;
      nextTick += interval;
      if (nextTick < TClock::now()) nextTick = TClock::now() + interval;  // after a long tick
    }
    Guarded([this] { FEngine.Tick(); });
    if (const int received = FSignals.Wait(std::chrono::milliseconds(0))) TakeSignal(received, signal);
    Flush(signal != 0);
  }

  if (signal != 0) {
    Flush(true);
    const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
    FReport.Summary(converted, failed, static_cast<int>(FOutcomes.size()) - converted - failed,
                    TBatchReport::StoppedBy(signal));
    return 128 + signal;
  }
  // A failure on the output folder ended the run: its reason is printed with that file, and
  // the files after it were not tried.
  if (FClient.Ended() && FClient.End() == TRunEnd::OutputFolderFailed) {
    const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
    FReport.Summary(converted, failed, static_cast<int>(FOutcomes.size()) - converted - failed,
                    OutputFolderFailedText);
    return 1;
  }
  // A run that ended early (a tool that could not be started) leaves rows it never reached.
  for (size_t row = 0; row < FOutcomes.size(); ++row) {
    if (FOutcomes[row] != TOutcome::None) continue;
    FOutcomes[row] = TOutcome::Failed;
    FReport.Failed(static_cast<int>(row), {}, "not converted", "the run ended before this file");
  }
  const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
  FReport.Summary(converted, failed);
  return failed == 0 ? 0 : 1;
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
