#pragma once

// What both tools do around the core alike: their start-up, their arguments, and the pace of
// their progress lines. The throttle is header-only, so the tools' FFmpeg-free parts use it too.

#include "transcode_job.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

// The one line both tools print after a conversion that succeeded on only the readable part of
// a damaged source (TTranscodeResult::DamageSkipped), on standard error, after the closing
// status or statistics line:
//   "Damage skipped: converted 5.80 s of 40.10 s, the rest of the source could not be read"
// and, from a source that declares no length, the same without " of 40.10 s". Seconds with two
// decimals and "." whatever the locale. It carries none of the progress markers ("time=" ...
// "bitrate=", "f (" ... "%) "), so no progress parser reads it. Empty when none is due.
inline constexpr const char* DamageSkippedMarker = "Damage skipped: converted ";
std::string DamageSkippedLine(const TTranscodeResult& result);

// The start of both tools' main: standard input from /dev/null (nothing is ever read from it,
// and no library may stop to ask a question on it), a full disk (file size limit) or a closed
// pipe as an ordinary error the core cleans up after, library chatter quiet unless
// QUELLIVO_TOOL_LOG is set, and a named temporary output removed on SIGINT, SIGTERM or SIGHUP.
void StartTool();

// The arguments after the program's name; none when it was started without even a name (argc 0).
std::vector<std::string> ToolArguments(int argc, char** argv);

// Progress lines at most one per interval, the first at once.
class TProgressThrottle {
 public:
  explicit TProgressThrottle(double intervalSeconds) : FInterval(intervalSeconds) {}

  // Seconds since the throttle was made (the conversion's start).
  double Elapsed() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - FStart).count(); }
  // Whether a line is due at wallSeconds (as Elapsed counts); if so, the next is due an interval later.
  bool Due(double wallSeconds) {
    if (FLast && wallSeconds - *FLast < FInterval) return false;
    FLast = wallSeconds;
    return true;
  }

 private:
  std::chrono::steady_clock::time_point FStart = std::chrono::steady_clock::now();
  double FInterval;
  std::optional<double> FLast;
};
