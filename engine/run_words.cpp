/*
 * Turns the run's plain data (counters, seconds left, step numbers, failure reasons) into English
 * text. The functions keep no state and build on each other: the time text words the amounts that
 * the rounding function chose, the status line appends the step label, and the failure text takes
 * errno descriptions and signal wording from helpers.
 */
#include "run_words.h"

#include "tool_text.h"

#include <string.h>

#include <algorithm>

namespace {

std::string SystemReason(int error) {
  // Null for an errno the C library does not know; the number is shown then.
  const char* description = ::strerrordesc_np(error);
  return description ? std::string(description) : "error " + std::to_string(error);
}

}  // namespace

std::string FileCounterText(int number, int count) {
  return "File " + std::to_string(number) + " of " + std::to_string(count);
}

// The rounded value picks the unit: 43 gives 45 s, while 56 rounds up to 60 and so becomes 1 min.
// Minutes round to the nearest, so 89 is 1 min and 90 is 2; 3570 already gives 1 h 0 min. Zero or
// less shows as 5 s.
TTimeLeft ShownTimeLeft(int64_t seconds) {
  // Steps of five seconds, rounded up: a count-down by single seconds promises too much.
  const int64_t shown = std::max<int64_t>(5, (seconds + 4) / 5 * 5);
  if (shown < 60) return {0, 0, shown};
  const int64_t minutes = std::max<int64_t>(1, (seconds + 30) / 60);
  return {minutes / 60, minutes % 60, 0};
}

std::string TimeLeftText(int64_t seconds) {
  const TTimeLeft left = ShownTimeLeft(seconds);
  // Nonzero seconds mark the below-a-minute case, as the rounding never gives less than 5 there.
  if (left.Seconds > 0) return "about " + std::to_string(left.Seconds) + " s left";
  if (left.Hours == 0) return "about " + std::to_string(left.Minutes) + " min left";
  return "about " + std::to_string(left.Hours) + " h" + (left.Minutes ? " " + std::to_string(left.Minutes) + " min" : "") +
         " left";
}

std::string StepLabel(int step, int steps) {
  return steps > 1 && step >= 1 ? " [step: " + std::to_string(step) + "]" : std::string();
}

std::string StatusLineText(const TStepStatus& status) {
  return "convert to \"" + status.OutputName + "\"" + StepLabel(status.Step, status.Steps);
}

std::string SignalReason(std::string_view toolName, int signal) {
  return std::string(toolName) + " stopped unexpectedly (signal " + std::to_string(signal) + ", " +
         SignalDescription(signal) + ")";
}

std::string ReasonText(const TFailureReason& reason) {
  using TCode = TFailureReason::TCode;
  switch (reason.Code) {
    case TCode::SourceGone: return "The source file is not there any more.";
    case TCode::NoFreeName: return "Every name for the output file is taken.";
    case TCode::NoTempName: return "Can't create temp file \"" + reason.Path + "\".";
    case TCode::ToolSaid: return reason.Text.empty() ? std::string(NoReasonText) : reason.Text;
    case TCode::ToolSignalled: return SignalReason(reason.Tool, reason.Number);
    case TCode::NoTool: return "no tool to start";
    case TCode::NoPipe: return "cannot create a pipe: " + SystemReason(reason.Error);
    case TCode::NoOutputPipe: return "cannot set up the output pipe: " + SystemReason(reason.Error);
    case TCode::SpawnFailed: return reason.Tool + ": " + SystemReason(reason.Error);
    case TCode::FolderFailed: return reason.Path + ": " + SystemReason(reason.Error);
  }
  // Reached only by a value outside the enumerators; without a default case, a compiler can warn
  // when a new code is left out.
  return {};
}
