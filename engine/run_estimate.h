#pragma once

#include <cstdint>
#include <optional>
#include <string>

// A run must have converted this long before it tells the time left: the first seconds of a
// tool say little about its pace.
inline constexpr int64_t EstimateAfterMs = 5000;

// How far the whole run is: which file of how many, and the time left for the list, from the
// finished rows' throughput (seconds of media per second of run) and the current row's bar.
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
  std::optional<int64_t> SecondsLeft(int64_t nowMs, bool byMedia, uint32_t currentMediaSeconds,
                                     double currentFraction, int rowsAfter) const;

private:
  int64_t FRunStartMs = 0;
  int64_t FRowStartMs = 0;
  int FRowsDone = 0;            // successful rows
  double FMediaSeconds = 0;     // their media seconds
  double FWallSeconds = 0;      // and the run's time they took
  bool FLengthMissing = false;  // one of them had no known length
};

// "File 3 of 10".
std::string FileCounterText(int number, int count);
// "about 45 s left", "about 2 min left", "about 1 h 20 min left".
std::string TimeLeftText(int64_t seconds);
