#include "run_estimate.h"

#include <algorithm>
#include <cmath>

void TRunEstimate::StartRun(int64_t nowMs) {
  *this = TRunEstimate();
  FRunStartMs = nowMs;
  FRowStartMs = nowMs;
}

void TRunEstimate::StartRow(int64_t nowMs) { FRowStartMs = nowMs; }

void TRunEstimate::FinishRow(int64_t nowMs, uint32_t mediaSeconds, bool succeeded) {
  if (succeeded) {
    ++FRowsDone;
    FMediaSeconds += mediaSeconds;
    FWallSeconds += static_cast<double>(std::max<int64_t>(nowMs - FRowStartMs, 0)) / 1000.0;
    FLengthMissing = FLengthMissing || mediaSeconds == 0;
  }
  FRowStartMs = nowMs;
}

std::optional<int64_t> TRunEstimate::SecondsLeft(int64_t nowMs, bool byMedia, uint32_t currentMediaSeconds,
                                                 double currentFraction, int rowsAfter) const {
  if (nowMs - FRunStartMs < EstimateAfterMs) return std::nullopt;
  const double fraction = std::clamp(currentFraction, 0.0, 1.0);
  const bool weighed = byMedia && !FLengthMissing;
  const double doneWeight = weighed ? FMediaSeconds : FRowsDone;
  double currentWeight = 1;
  if (weighed) {
    currentWeight = currentMediaSeconds > 0 ? currentMediaSeconds : (FRowsDone > 0 ? doneWeight / FRowsDone : 0.0);
  }
  if (currentWeight <= 0) return std::nullopt;

  double perSecond = 0;     // weight converted per second
  double averageWeight = 0;  // what a row still waiting is taken to weigh
  if (FRowsDone > 0 && FWallSeconds > 0 && doneWeight > 0) {
    perSecond = doneWeight / FWallSeconds;
    averageWeight = doneWeight / FRowsDone;
  } else {
    // No row finished yet: the current row's own pace.
    const double elapsed = static_cast<double>(nowMs - FRowStartMs) / 1000.0;
    if (elapsed <= 0 || fraction <= 0) return std::nullopt;
    perSecond = currentWeight * fraction / elapsed;
    averageWeight = currentWeight;
  }
  const double left = (currentWeight * (1 - fraction) + std::max(rowsAfter, 0) * averageWeight) / perSecond;
  if (!std::isfinite(left)) return std::nullopt;
  return static_cast<int64_t>(std::llround(left));
}

std::string FileCounterText(int number, int count) {
  return "File " + std::to_string(number) + " of " + std::to_string(count);
}

std::string TimeLeftText(int64_t seconds) {
  // Steps of five seconds, rounded up: a count-down by single seconds promises too much.
  const int64_t shown = std::max<int64_t>(5, (seconds + 4) / 5 * 5);
  if (shown < 60) return "about " + std::to_string(shown) + " s left";
  const int64_t minutes = std::max<int64_t>(1, (seconds + 30) / 60);
  if (minutes < 60) return "about " + std::to_string(minutes) + " min left";
  const int64_t hours = minutes / 60, rest = minutes % 60;
  return "about " + std::to_string(hours) + " h" + (rest ? " " + std::to_string(rest) + " min" : "") + " left";
}
