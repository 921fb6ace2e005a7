// The batch's poll loop: the engine driven as the window drives it, a tick every 100 ms, with
// SIGINT and SIGTERM read from a descriptor between ticks instead of handled in a handler.
#include "batch_run.h"

#include "batch_report.h"
#include "console_window.h"
#include "convert_engine.h"
#include "output_naming.h"
#include "unique_fd.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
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
constexpr auto PollInterval = std::chrono::milliseconds(100);  // the window's timer interval
// How long a stopped tool gets to remove its named temporary output (on a file system
// without unnamed files) before it is killed.
constexpr auto ToolGraceTime = std::chrono::seconds(3);

// SIGINT and SIGTERM blocked for the whole run and read from a signalfd: nothing runs in a
// handler, and a signal that comes during a tick waits for the loop. The tools start with
// no blocked signals (the engine's spawn sets their mask), so they still get a terminal's
// Ctrl+C themselves.
class TStopSignals {
public:
  TStopSignals() {
    sigemptyset(&FSet);
    sigaddset(&FSet, SIGINT);
    sigaddset(&FSet, SIGTERM);
    if (::sigprocmask(SIG_BLOCK, &FSet, &FOldMask) != 0) throw std::runtime_error("cannot block SIGINT and SIGTERM");
    FFd.Reset(::signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!FFd) {
      ::sigprocmask(SIG_SETMASK, &FOldMask, nullptr);
      throw std::runtime_error("cannot watch SIGINT and SIGTERM");
    }
  }
  ~TStopSignals() { ::sigprocmask(SIG_SETMASK, &FOldMask, nullptr); }
  TStopSignals(const TStopSignals&) = delete;
  TStopSignals& operator=(const TStopSignals&) = delete;

  // Waits up to timeout for a stop signal; the signal's number, or 0 when none came.
  int Wait(std::chrono::milliseconds timeout) {
    pollfd entry{FFd.Get(), POLLIN, 0};
    if (::poll(&entry, 1, static_cast<int>(timeout.count())) <= 0) return 0;
    signalfd_siginfo info{};
    if (::read(FFd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
    return static_cast<int>(info.ssi_signo);
  }

private:
  sigset_t FSet, FOldMask;
  TUniqueFd FFd;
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
      : FWindow(arguments.TabIndex, arguments.FormatIndex, sources),
        FEngine(FWindow),
        FReport(std::move(names), ::isatty(STDOUT_FILENO) == 1),
        FOutcomes(sources.size()) {
    FWindow.SetEngine(&FEngine);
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
  // Prints what the engine showed in its last call. A failure that comes with a stop signal
  // is the signal's doing (a terminal's Ctrl+C reaches the tool too), not the file's.
  void Flush(bool stopping);
  void Stop();
  int Count(TOutcome outcome) const;

  TStopSignals FSignals;
  TConsoleWindow FWindow;
  TConvertEngine FEngine;
  TBatchReport FReport;
  std::vector<TOutcome> FOutcomes;
};

void TBatchRun::Flush(bool stopping) {
  for (const TConsoleEvent& event : FWindow.TakeEvents()) {
    const bool ofARow = event.Row >= 0 && static_cast<size_t>(event.Row) < FOutcomes.size();
    switch (event.Kind) {
      case TConsoleEvent::TKind::Converted:
        if (!ofARow) break;
        FOutcomes[static_cast<size_t>(event.Row)] = TOutcome::Converted;
        FReport.Converted(event.Row, event.OutputFile);
        break;
      case TConsoleEvent::TKind::Failed:
        if (!ofARow || stopping) break;
        FOutcomes[static_cast<size_t>(event.Row)] = TOutcome::Failed;
        FReport.Failed(event.Row, event.OutputFile, event.Text, event.Reason);
        break;
      case TConsoleEvent::TKind::Message:
        FReport.Error(event.Text);
        break;
    }
  }
  const int row = FEngine.CurrentIndex();
  if (!stopping && FEngine.Busy() && row >= 0 && static_cast<size_t>(row) < FOutcomes.size() &&
      FOutcomes[static_cast<size_t>(row)] == TOutcome::None)
    FReport.Progress(row, FWindow.Progress(), FWindow.StatusLine());
}

void TBatchRun::Stop() {
  if (FEngine.ToolRunning()) {
    // SIGTERM first: a tool writing a named temporary output removes it; a second signal
    // or the grace time running out ends the wait, and the engine kills what is left.
    ::kill(FEngine.CurrentToolPid(), SIGTERM);
    const auto deadline = TClock::now() + ToolGraceTime;
    while (FEngine.ToolRunning() && TClock::now() < deadline && FSignals.Wait(std::chrono::milliseconds(10)) == 0) {
    }
  }
  FEngine.TerminateTool();

  const int row = FEngine.CurrentIndex();
  if (row < 0 || static_cast<size_t>(row) >= FOutcomes.size() || FOutcomes[static_cast<size_t>(row)] != TOutcome::None)
    return;
  // The tools name an output only when it is complete, so what stands under the job's
  // name now is either the whole file, just finished, or an empty placeholder of ours.
  const std::string& output = FEngine.OutputFile();
  if (!output.empty() && FileExists(output)) {
    const auto size = GetFileSize(output);
    if (size && *size > 0) {
      FOutcomes[static_cast<size_t>(row)] = TOutcome::Converted;
      FReport.Converted(row, output);
      return;
    }
    if (size) (void)std::remove(output.c_str());
  }
  FReport.Stopped(row);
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
    FReport.Summary(0, static_cast<int>(FOutcomes.size()), 0, 0);
    return 1;
  }
  if (!DirectoryExists(outputDir)) {
    FReport.Error("Directory \"" + outputDirAsGiven + "\" don't exists.");
    return 2;
  }
  FEngine.SetOutputDir(outputDir);

  int signal = 0;
  Guarded([this] { FEngine.StartRun(); });
  Flush(false);
  // Ticks at a steady 100 ms rate while the engine keeps its timer on, as the window's timer does.
  auto nextTick = TClock::now() + PollInterval;
  while (FWindow.PollTimerOn()) {
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(nextTick - TClock::now());
    signal = FSignals.Wait(std::max(wait, std::chrono::milliseconds(0)));
    if (signal != 0) break;
    if (TClock::now() < nextTick) continue;
    nextTick += PollInterval;
    if (nextTick < TClock::now()) nextTick = TClock::now() + PollInterval;  // after a long tick
    Guarded([this] { FEngine.TimerTimer(); });
    signal = FSignals.Wait(std::chrono::milliseconds(0));
    Flush(signal != 0);
    if (signal != 0) break;
  }

  if (signal != 0) {
    Stop();
    const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
    FReport.Summary(converted, failed, static_cast<int>(FOutcomes.size()) - converted - failed, signal);
    return 128 + signal;
  }
  // A run that ended early (a tool that could not be started) leaves rows it never reached.
  for (size_t row = 0; row < FOutcomes.size(); ++row) {
    if (FOutcomes[row] != TOutcome::None) continue;
    FOutcomes[row] = TOutcome::Failed;
    FReport.Failed(static_cast<int>(row), {}, "not converted", "the run ended before this file");
  }
  const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
  FReport.Summary(converted, failed, 0, 0);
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
