#pragma once

#include <cstdint>
#include <optional>

// The whole batch's time left when several files convert at once: the share of the files done
// so far (those finished, and how far each running one is) over the run's time, paused time
// left out, gives the pace, whatever the number of jobs. Milliseconds of a monotonic clock;
// nothing here reads one.
class TBatchPace {
public:
  void Start(int64_t nowMs) { FStartMs = nowMs; }
  void Pause(int64_t nowMs);
  void Resume(int64_t nowMs);

  // done: the files finished plus the running ones' shares done, of count. Nothing while the
  // run is younger than the engine's own wait before it tells a time left, or nothing has moved.
  std::optional<int64_t> SecondsLeft(int64_t nowMs, double done, int count) const;

private:
  int64_t RunMs(int64_t nowMs) const;

  int64_t FStartMs = 0;
  int64_t FPausedMs = 0;
  std::optional<int64_t> FPauseStartMs;
};
