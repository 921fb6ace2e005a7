#pragma once

// MEncoder's status line, the only progress text velquin1.dll writes:
//   "Pos: %5.1fs %6df (%2d%%) %5.2ffps Trem: %4dmin %3dmb  A-V:%.3f [%d:%d]\r"
// The percentage comes from time (output position over source duration). Numbers are formatted
// without the locale, so a comma-decimal environment still prints "12.5".

#include "tool_frontend.h"
#include "transcode_job.h"

#include <cstdint>
#include <optional>
#include <string>

struct TStatusFigures {
  double PositionSeconds = 0;
  int64_t Frames = 0;
  int Percent = 0;
  double FramesPerSecond = 0;
  int64_t RemainingMinutes = 0;
  int64_t SizeMegabytes = 0;
  double AudioVideoOffset = 0;
  int64_t VideoKbps = 0;
  int64_t AudioKbps = 0;
};

// One status line, ending in "\r".
std::string FormatStatusLine(const TStatusFigures& figures);

// Turns progress reports into status lines: at most one per interval while running, the last one
// (100%) only when the output is complete.
class TStatusLine {
public:
  explicit TStatusLine(double minimumIntervalSeconds = 0.1) : FThrottle(minimumIntervalSeconds) {}

  // Seconds since the line was made (the conversion's start).
  double Elapsed() const { return FThrottle.Elapsed(); }

  // wallSeconds: time since the conversion started. A line when one is due, else nothing.
  std::optional<std::string> Update(const TTranscodeProgress& progress, double wallSeconds);
  // The closing line after a complete output: 100%, the final figures.
  std::string Finish(double wallSeconds);
  bool AnyPrinted() const { return FAnyPrinted; }

  // While running the line never claims 100: that is kept for the complete output.
  static int PercentOf(double positionSeconds, double durationSeconds, bool complete);

private:
  TStatusFigures Figures(const TTranscodeProgress& progress, double wallSeconds, bool complete) const;

  TProgressThrottle FThrottle;
  TTranscodeProgress FLatest;
  bool FAnyPrinted = false;
};
