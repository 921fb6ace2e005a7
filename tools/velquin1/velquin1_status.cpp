/*
 * Builds the text of a status line from progress reports, in two stages: raw counters become
 * display figures, and the figures become padded text ending in a carriage return. Update
 * remembers each report it is given and hands back a line only when the throttle allows one.
 * Finish has no report of its own, so it formats the last one remembered, this time counted as
 * complete. It therefore has to come after the updates whose totals it shows.
 */
#include "velquin1_status.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace {

void AppendPadded(std::string& line, std::string_view text, size_t width) {
  if (text.size() < width) line.append(width - text.size(), ' ');
  line.append(text);
}

// The width is a minimum: shorter text is padded on the left and longer text is kept whole. NaN
// and infinity print as zero, and so does a value whose fixed notation does not fit the buffer.
void AppendFixed(std::string& line, double value, int decimals, size_t width) {
  if (!std::isfinite(value)) value = 0;
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  if (ec != std::errc()) {
    AppendPadded(line, "0", width);
    return;
  }
  AppendPadded(line, std::string_view(buffer, static_cast<size_t>(end - buffer)), width);
}

void AppendInteger(std::string& line, int64_t value, size_t width) {
  char buffer[32];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  AppendPadded(line, std::string_view(buffer, ec == std::errc() ? static_cast<size_t>(end - buffer) : 0), width);
}

}  // namespace

std::string FormatStatusLine(const TStatusFigures& f) {
  std::string line = "Pos:";
  line += ' ';
  AppendFixed(line, f.PositionSeconds, 1, 5);
  line += "s ";
  AppendInteger(line, f.Frames, 6);
  line += "f (";
  AppendInteger(line, f.Percent, 2);
  line += "%) ";
  AppendFixed(line, f.FramesPerSecond, 2, 5);
  line += "fps Trem: ";
  AppendInteger(line, f.RemainingMinutes, 4);
  line += "min ";
  AppendInteger(line, f.SizeMegabytes, 3);
  line += "mb  A-V:";
  AppendFixed(line, f.AudioVideoOffset, 3, 0);
  line += " [";
  AppendInteger(line, f.VideoKbps, 0);
  line += ':';
  AppendInteger(line, f.AudioKbps, 0);
  line += "]\r";
  return line;
}

// The negated comparisons also catch NaN, which would fail a plain "<= 0" test. Rounding down and
// clamping keep a running job at 99: 59.99 of 60 seconds gives 99, and so does 75 of 60.
int TStatusLine::PercentOf(double positionSeconds, double durationSeconds, bool complete) {
  if (complete) return 100;
  if (!(durationSeconds > 0) || !(positionSeconds > 0)) return 0;
  double percent = std::floor(positionSeconds / durationSeconds * 100);
  return static_cast<int>(std::clamp(percent, 0.0, 99.0));
}

TStatusFigures TStatusLine::Figures(const TTranscodeProgress& progress, double wallSeconds, bool complete) const {
  TStatusFigures f;
  f.PositionSeconds = std::max(0.0, progress.OutputSeconds);
  f.Frames = std::max<int64_t>(0, progress.Frames);
  f.Percent = PercentOf(f.PositionSeconds, progress.InputDuration, complete);
  // MEncoder shows no speed during the first second: too few frames to mean anything.
  if (wallSeconds > 1) f.FramesPerSecond = static_cast<double>(f.Frames) / wallSeconds;
  // Time and size are extrapolated from the fraction done. With 25 of 100 seconds written after
  // 120 wall seconds, done is 0.25, so 120 * 0.75 / 0.25 / 60 leaves 6 minutes, and 10 MB so far
  // predicts 40.
  double done = complete ? 1.0 : (progress.InputDuration > 0 ? f.PositionSeconds / progress.InputDuration : 0.0);
  done = std::min(done, 1.0);
  // Keeps the divisions below away from zero and from wild early estimates; until then both
  // figures stay 0.
  if (done > 0.001) {
    f.RemainingMinutes = static_cast<int64_t>(wallSeconds * (1 - done) / done / 60);
    f.SizeMegabytes = static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, progress.Bytes)) / done / (1024 * 1024));
  }
  // Average bitrates so far, as MEncoder shows them once a stream has more than a second.
  if (f.PositionSeconds > 1) {
    f.VideoKbps = static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, progress.VideoBytes)) * 8 / f.PositionSeconds / 1000);
    f.AudioKbps = static_cast<int64_t>(static_cast<double>(std::max<int64_t>(0, progress.AudioBytes)) * 8 / f.PositionSeconds / 1000);
  }
  return f;
}

std::optional<std::string> TStatusLine::Update(const TTranscodeProgress& progress, double wallSeconds) {
  // Stored before either early return, so Finish also sees reports that printed nothing, the final
  // one included.
  FLatest = progress;
  // The report after the trailer still precedes the rename: the closing line waits for Finish.
  if (progress.Final) return std::nullopt;
  if (!FThrottle.Due(wallSeconds)) return std::nullopt;
  FAnyPrinted = true;
  return FormatStatusLine(Figures(progress, wallSeconds, false));
}

std::string TStatusLine::Finish(double wallSeconds) {
  FAnyPrinted = true;
  return FormatStatusLine(Figures(FLatest, wallSeconds, true));
}
