#include "run_estimate.h"

#include <algorithm>
#include <cmath>

void TRunEstimate::StartRun(int64_t nowMs) {
  *this = TRunEstimate();
  FRunStartMs = nowMs;
  FRowStartMs = nowMs;
}

void TRunEstimate::StartRow(int64_t nowMs) {
  FRowStartMs = nowMs;
  FRowMark.reset();
}

void TRunEstimate::FinishRow(int64_t nowMs, uint32_t mediaSeconds, bool succeeded) {
  if (succeeded) {
    ++FRowsDone;
    FMediaSeconds += mediaSeconds;
    FWallSeconds += static_cast<double>(std::max<int64_t>(nowMs - FRowStartMs, 0)) / 1000.0;
    FLengthMissing = FLengthMissing || mediaSeconds == 0;
  }
  StartRow(nowMs);
}

std::optional<double> TRunEstimate::RowPace(int64_t nowMs, double currentWeight, double fraction) const {
  if (fraction <= 0) return std::nullopt;
  // A bar that went back (a route's next step) starts the measuring again.
  if (!FRowMark || fraction < FRowMark->Fraction) FRowMark = TRowMark{nowMs, fraction};
  const int64_t movingMs = nowMs - FRowMark->AtMs;
  if (movingMs < RowPaceAfterMs || fraction <= FRowMark->Fraction) return std::nullopt;
  return currentWeight * (fraction - FRowMark->Fraction) / (static_cast<double>(movingMs) / 1000.0);
}

std::optional<int64_t> TRunEstimate::SecondsLeft(int64_t nowMs, bool byMedia, uint32_t currentMediaSeconds,
                                                 double currentFraction, int rowsAfter) const {
  const double fraction = std::clamp(currentFraction, 0.0, 1.0);
  const bool young = nowMs - FRunStartMs < EstimateAfterMs;
  const bool weighed = byMedia && !FLengthMissing;
  const double doneWeight = weighed ? FMediaSeconds : FRowsDone;
  double currentWeight = 1;
  if (weighed) {
    currentWeight = currentMediaSeconds > 0 ? currentMediaSeconds : (FRowsDone > 0 ? doneWeight / FRowsDone : 0.0);
  }
  if (currentWeight <= 0) return std::nullopt;
  const std::optional<double> rowPace = RowPace(nowMs, currentWeight, fraction);
  if (young) return std::nullopt;
  // Before any row has finished, a bar just seen moving is given the time to show its pace:
  // timed from the row's start, its tools' start-up would count as slow converting.
  if (FRowsDone == 0 && FRowMark && nowMs - FRowMark->AtMs < RowPaceAfterMs) return std::nullopt;
  const double rowSeconds = static_cast<double>(nowMs - FRowStartMs) / 1000.0;

  double perSecond = 0;     // weight converted per second
  double averageWeight = 0;  // what a row still waiting is taken to weigh
  if (FRowsDone > 0 && FWallSeconds > 0 && doneWeight > 0) {
    perSecond = doneWeight / FWallSeconds;
    averageWeight = doneWeight / FRowsDone;
  } else {
    // No row finished yet: the current row's pace from its start, its tools' start-up included.
    if (rowSeconds <= 0 || fraction <= 0) return std::nullopt;
    perSecond = currentWeight * fraction / rowSeconds;
    averageWeight = currentWeight;
  }
  double left = (currentWeight * (1 - fraction) + std::max(rowsAfter, 0) * averageWeight) / perSecond;
  if (rowPace && *rowPace > 0) {
    // The rest of this row at its own pace. A row after it takes what the rows so far took
    // on average, this one counted whole: its start-up (the time its pace does not account
    // for) and its weight at its pace.
    const double startUp = std::max(0.0, rowSeconds - currentWeight * fraction / *rowPace);
    const double rowTotal = startUp + currentWeight / *rowPace;
    const double perWeight = (FWallSeconds + rowTotal) / (doneWeight + currentWeight);
    left = currentWeight * (1 - fraction) / *rowPace + std::max(rowsAfter, 0) * averageWeight * perWeight;
  }
  if (!std::isfinite(left)) return std::nullopt;
  return static_cast<int64_t>(std::llround(left));
}
