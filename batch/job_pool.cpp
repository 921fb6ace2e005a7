#include "job_pool.h"

#include "convert_engine.h"
#include "run_estimate.h"
#include "run_words.h"

#include <algorithm>

namespace {

// The summary's word on the files a failure on the output folder left untried.
constexpr const char* OutputFolderFailedText = "the output folder is gone or takes no files";

const auto Interval = std::chrono::milliseconds(TConvertEngine::PollIntervalMs);

}  // namespace

TJobPool::TJobPool(int tabIndex, int formatIndex, std::string outputDir, std::vector<std::string> sources, int jobs,
                   TBatchReport& report)
    : FTabIndex(tabIndex), FFormatIndex(formatIndex), FOutputDir(std::move(outputDir)), FSources(std::move(sources)),
      FJobs(std::clamp(jobs, 1, std::max(1, static_cast<int>(FSources.size())))), FReport(report), FRows(FSources.size()) {
  FPace.Start(NowMs());
}

int64_t TJobPool::NowMs() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(TClock::now().time_since_epoch()).count();
}

void TJobPool::StartMore() {
  while (static_cast<int>(FSlots.size()) < FJobs && FNext < FSources.size() && FHalt == THalt::None && !FStopping &&
         !FPaused) {
    const int row = static_cast<int>(FNext++);
    FRows[static_cast<size_t>(row)].Started = true;
    auto job = std::make_unique<TEngineJob>(row, FTabIndex, FFormatIndex, FOutputDir, FSources[static_cast<size_t>(row)]);
    // Its name is reserved here, before the next file's: names are taken one by one, in order.
    Guarded([&] { job->Start(); });
    TakeEvents(*job, false);
    if (!job->Ended()) FSlots.push_back({std::move(job), TClock::now() + Interval});
  }
}

bool TJobPool::Busy() const {
  return !FSlots.empty() || (FNext < FSources.size() && FHalt == THalt::None && !FStopping);
}

void TJobPool::AddWaits(std::vector<pollfd>& entries) const {
  for (const TSlot& slot : FSlots) entries.push_back({slot.Job->WaitFd(), POLLIN, 0});
}

std::chrono::milliseconds TJobPool::UntilNextTick(TClock::time_point now) const {
  auto next = now + Interval;
  for (const TSlot& slot : FSlots) next = std::min(next, slot.NextTick);
  return std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(next - now));
}

void TJobPool::Advance(const std::vector<pollfd>& entries, size_t first, TClock::time_point now) {
  // Each job ticks at a steady 100 ms rate while the engine keeps its timer on, as the window's
  // timer does; a tool's exit ticks at once, once per tool, so the next step or file starts
  // without waiting out the rest of the interval.
  for (size_t i = 0; i < FSlots.size(); ++i) {
    TSlot& slot = FSlots[i];
    const bool toolEnded = first + i < entries.size() && entries[first + i].fd >= 0 &&
                           (entries[first + i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    if (toolEnded) {
      slot.Job->ToolEndSeen();
      slot.NextTick = now + Interval;
    } else {
      if (now < slot.NextTick) continue;
      slot.NextTick += Interval;
      if (slot.NextTick < now) slot.NextTick = now + Interval;  // after a long tick
    }
    if (slot.Job->Active()) Guarded([&] { slot.Job->Tick(); });
  }
}

void TJobPool::Stop() {
  const bool again = FStopping;
  FStopping = true;
  for (TSlot& slot : FSlots) {
    if (again) slot.Job->Kill();
    Guarded([&] { slot.Job->Stop(); });
  }
}

void TJobPool::Pause() {
  if (FPaused) return;
  FPaused = true;
  FPace.Pause(NowMs());
  for (TSlot& slot : FSlots) Guarded([&] { slot.Job->Pause(); });
}

void TJobPool::Resume() {
  if (!FPaused) return;
  FPaused = false;
  FPace.Resume(NowMs());
  for (TSlot& slot : FSlots) Guarded([&] { slot.Job->Resume(); });
}

void TJobPool::TakeEvents(TEngineJob& job, bool stopping) {
  for (const TConsoleEvent& event : job.TakeEvents()) {
    TRow& row = FRows.at(static_cast<size_t>(event.Row));
    switch (event.Kind) {
      case TConsoleEvent::TKind::Converted:
        row.Outcome = TOutcome::Converted;
        row.OutputFile = event.OutputFile;
        row.Salvage = event.Salvage;
        break;
      case TConsoleEvent::TKind::Failed:
        if (stopping) break;
        row.Outcome = TOutcome::Failed;
        row.OutputFile = event.OutputFile;
        row.Message = event.Message;
        row.Reason = event.Reason;
        break;
      case TConsoleEvent::TKind::Stopped:
        if (row.Outcome == TOutcome::None) row.Outcome = TOutcome::Stopped;
        break;
    }
  }
  if (!job.Ended()) return;
  // A file whose tool could not be started ends the run as in the window; so does one that met
  // a gone output folder, where every file after it would fail the same way. Files already
  // running go on to their own end.
  if (job.End() == TRunEnd::CouldNotStart && FHalt == THalt::None) FHalt = THalt::CouldNotStart;
  if (job.End() == TRunEnd::OutputFolderFailed && FHalt == THalt::None) FHalt = THalt::OutputFolderFailed;
}

void TJobPool::Flush(bool stopping) {
  for (TSlot& slot : FSlots) TakeEvents(*slot.Job, stopping);
  std::erase_if(FSlots, [](const TSlot& slot) { return slot.Job->Ended(); });
  ReportReady();
  StartMore();
  ReportReady();
  if (!stopping) DrawProgress();
}

void TJobPool::ReportRow(int row) {
  const TRow& r = FRows[static_cast<size_t>(row)];
  switch (r.Outcome) {
    case TOutcome::Converted:
      FReport.Converted(row, r.OutputFile, r.Salvage);
      break;
    case TOutcome::Failed:
      FReport.Failed(row, r.OutputFile, r.Message, r.Reason);
      break;
    case TOutcome::Stopped:
      FReport.Stopped(row);
      break;
    case TOutcome::None:
      break;
  }
}

void TJobPool::ReportReady() {
  while (FNextReport < FRows.size() && FRows[FNextReport].Outcome != TOutcome::None)
    ReportRow(static_cast<int>(FNextReport++));
}

void TJobPool::DrawProgress() {
  if (FSlots.empty()) return;
  if (FJobs == 1) {
    // One at a time: the file's own line, as it has always been.
    const TEngineJob& job = *FSlots.front().Job;
    if (static_cast<size_t>(job.Row()) != FNextReport) return;
    const auto left = FPace.SecondsLeft(NowMs(), Count(TOutcome::Converted) + Count(TOutcome::Failed) + job.Done(),
                                        static_cast<int>(FRows.size()));
    FReport.Progress(job.Row(), job.Position(), job.StepLabel() + (FPaused ? " (paused)" : ""),
                     FPaused ? 0 : job.Speed(), FPaused || !left ? std::string() : TimeLeftText(*left));
    return;
  }
  std::vector<TBatchReport::TRunningFile> running;
  double done = Count(TOutcome::Converted) + Count(TOutcome::Failed), speed = 0;
  for (const TSlot& slot : FSlots) {
    running.push_back({slot.Job->Row(), static_cast<int>(slot.Job->Done() * 100)});
    done += slot.Job->Done();
    speed += slot.Job->Speed();
  }
  const auto left = FPace.SecondsLeft(NowMs(), done, static_cast<int>(FRows.size()));
  FReport.ManyProgress(Count(TOutcome::Converted) + Count(TOutcome::Failed), running, speed,
                       left ? TimeLeftText(*left) : std::string(), FPaused);
}

int TJobPool::Count(TOutcome outcome) const {
  return static_cast<int>(std::count_if(FRows.begin(), FRows.end(), [&](const TRow& row) { return row.Outcome == outcome; }));
}

int TJobPool::Finish(int signal) {
  const int count = static_cast<int>(FRows.size());
  if (signal != 0) {
    // A file that was running when the stop came and told nothing of its own was stopped.
    for (TRow& row : FRows)
      if (row.Started && row.Outcome == TOutcome::None) row.Outcome = TOutcome::Stopped;
  } else if (FHalt != THalt::OutputFolderFailed) {
    // The files a run that ended early (a tool that could not be started) never reached.
    for (TRow& row : FRows) {
      if (row.Outcome != TOutcome::None) continue;
      row = {TOutcome::Failed, true, {}, "not converted", "the run ended before this file", std::nullopt};
    }
  }
  for (; FNextReport < FRows.size(); ++FNextReport) ReportRow(static_cast<int>(FNextReport));
  const int converted = Count(TOutcome::Converted), failed = Count(TOutcome::Failed);
  if (signal != 0) {
    FReport.Summary(converted, failed, count - converted - failed, TBatchReport::StoppedBy(signal));
    return 128 + signal;
  }
  if (FHalt == THalt::OutputFolderFailed) {
    FReport.Summary(converted, failed, count - converted - failed, OutputFolderFailedText);
    return 1;
  }
  FReport.Summary(converted, failed);
  return failed == 0 ? 0 : 1;
}
