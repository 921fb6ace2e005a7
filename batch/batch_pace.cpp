/*
 * Turns unpaused run time and the files done into the seconds left; a repeated Pause keeps the
 * first start, and Resume without one does nothing.
 */
#include "batch_pace.h"

#include "run_estimate.h"

#include <algorithm>
#include <cmath>

void TBatchPace::Pause(int64_t nowMs) {
  if (!FPauseStartMs) FPauseStartMs = nowMs;
}

void TBatchPace::Resume(int64_t nowMs) {
  if (!FPauseStartMs) return;
  FPausedMs += nowMs - *FPauseStartMs;
  FPauseStartMs.reset();
}

int64_t TBatchPace::RunMs(int64_t nowMs) const {
  return nowMs - FStartMs - FPausedMs - (FPauseStartMs ? nowMs - *FPauseStartMs : 0);
}

std::optional<int64_t> TBatchPace::SecondsLeft(int64_t nowMs, double done, int count) const {
  const int64_t runMs = RunMs(nowMs);
  if (runMs < EstimateAfterMs || done <= 0 || count <= 0) return std::nullopt;
  const double left = std::max(0.0, count - done);
  // After 90 s with 3 of 12 files done: 90 * 9 / 3 = 270 s.
  return static_cast<int64_t>(std::llround(static_cast<double>(runMs) / 1000.0 * left / done));
}
