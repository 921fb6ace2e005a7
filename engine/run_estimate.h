#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A run must have converted this long before it tells the time left: the first seconds of a
// tool say little about its pace.
inline constexpr int64_t EstimateAfterMs = 5000;

// The current row's own pace is told only once its bar has moved this long: its first
// steps after a tool starts say little.
inline constexpr int64_t RowPaceAfterMs = 2000;

// How far the whole run is: which file of how many, and the time left for the list, from the
// finished rows' throughput (seconds of media per second of run) and the current row's bar.
// Once the current row's bar has moved for a while, its rest is timed at its own pace, which
// may differ much from the finished rows' (a larger picture, a slower route), and each row
// after it as taking the average of the finished rows and the current one, start-ups included.
// Times are milliseconds of the engine's clock; nothing here reads a clock itself.
class TRunEstimate {
public:
  void StartRun(int64_t nowMs);
  void StartRow(int64_t nowMs);
  // The current row's job has ended. A row that failed converted nothing: it is left out of
  // the throughput. mediaSeconds 0: its length was not learned.
  void FinishRow(int64_t nowMs, uint32_t mediaSeconds, bool succeeded);

  // Seconds left for the current row and the rowsAfter rows after it, or nothing when it
  // cannot be told yet (the run is younger than EstimateAfterMs, or nothing has moved).
  // byMedia: rows are weighed by their media seconds (the decoder tab, where the probe
  // learns them); otherwise, or while a finished row's length is unknown, every row weighs
  // the same. currentMediaSeconds 0: not learned yet (the probe runs), taken as the average.
  // currentFraction: how much of the current row is done, 0 to 1.
  // Each call also notes where the current row's bar stands, to learn the row's own pace.
  std::optional<int64_t> SecondsLeft(int64_t nowMs, bool byMedia, uint32_t currentMediaSeconds,
                                     double currentFraction, int rowsAfter) const;

private:
  // The current row's bar as first seen moving: when, and how far it stood then.
  struct TRowMark {
    int64_t AtMs = 0;
    double Fraction = 0;
  };
  // The current row's own weight per second since its bar was first seen moving, or nothing
  // while that is too recent to tell.
  std::optional<double> RowPace(int64_t nowMs, double currentWeight, double fraction) const;

  // What the asking has shown of the current row so far, not the run's state: asking is
  // reading, for the callers.
  mutable std::optional<TRowMark> FRowMark;
  int64_t FRunStartMs = 0;
  int64_t FRowStartMs = 0;
  int FRowsDone = 0;            // successful rows
  double FMediaSeconds = 0;     // their media seconds
  double FWallSeconds = 0;      // and the run's time they took
  bool FLengthMissing = false;  // one of them had no known length
};
