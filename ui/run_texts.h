#pragma once

#include "output_formats.h"
#include "run_events.h"
#include "window_ops.h"

#include <QCoreApplication>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>

// The window's words for a run's events, composed from the numbers, codes and names the events
// carry, in the language of the translations installed (translations.h), numbers in the
// user's locale. Under the C locale each is the English of run_words.h. A tool's own words
// and the system's reasons stay as they were written.
class TRunTexts {
  Q_DECLARE_TR_FUNCTIONS(TRunTexts)
public:
  static QString BoxText(TRunBox box);
  static QString Caption(const std::string& caption);  // "INFORMATION", "ERROR"
  static QString FileCounter(int number, int count);   // "File 2 of 3"
  static QString TimeLeft(std::optional<int64_t> seconds);  // "about 2 min left"; empty: not told
  static QString Paused();                             // "Paused"
  static QString StatusLine(const TStepStatus& status);  // "convert to "clip.mp4""
  static QString Reason(const TFailureReason& reason);
  // The radio item of a format, translated where it holds words ("MP3 (audio only)").
  static QString FormatName(const TOutputFormat& format);
};
