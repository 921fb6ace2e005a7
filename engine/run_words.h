#pragma once

#include "run_events.h"

#include <cstdint>
#include <string>
#include <string_view>

// The run's events in English words: the texts every translation of the window starts from,
// and quellivo-batch's lines. The engine itself never words an event; a client does, with these
// or with its own translations of the same texts.

// What a failed job's box says above its reason, and the run's end boxes.
inline constexpr const char* CantConvertText = "Can't convert file.";
inline constexpr const char* CantStartText = "Can't start to convert video.";
inline constexpr const char* SuccessText = "Success conversion, Output files save in the output folder.";
inline constexpr const char* StoppedText = "Conversion stopped.";
// The file counter's line while the run is paused.
inline constexpr const char* PausedText = "Paused";

// "File 3 of 10".
std::string FileCounterText(int number, int count);
// "about 45 s left", "about 2 min left", "about 1 h 20 min left": steps of five seconds below a
// minute, whole minutes above.
std::string TimeLeftText(int64_t seconds);
// The time left rounded as TimeLeftText shows it, as hours, minutes and seconds (one of the
// last two is 0), so that a translation words the same amounts.
struct TTimeLeft {
  int64_t Hours = 0, Minutes = 0, Seconds = 0;
};
TTimeLeft ShownTimeLeft(int64_t seconds);

// " [step: 2]" on the steps of a format that takes more than one (step from 1); else empty.
std::string StepLabel(int step, int steps);
// "convert to "name"", with StepLabel on the steps of a format that takes more than one.
std::string StatusLineText(const TStepStatus& status);

// Why a job failed, in English; the system's reasons untranslated (strerrordesc_np).
std::string ReasonText(const TFailureReason& reason);
// "velquin2.dll stopped unexpectedly (signal 11, Segmentation fault)".
std::string SignalReason(std::string_view toolName, int signal);
