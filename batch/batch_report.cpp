/*
 * Prints a batch's progress and results. Progress and ManyProgress build a line that DrawFitted
 * cuts to the terminal's width and Draw writes over the one before, with no line feed. FDrawn and
 * FDrawnColumns remember what stands there, so whatever prints next has to write over it or clear
 * it first: ResultLine turns it into a lasting line, Error and Summary blank it out. Without a
 * terminal no progress is drawn and results are plain lines.
 */
#include "batch_report.h"

#include "output_naming.h"
#include "tool_text.h"

#include <signal.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <system_error>
#include <string_view>

namespace {

// Counted one column a character.
size_t Columns(std::string_view text) { return CharacterCount(text); }

// "2.4": one decimal and ".", whatever the locale, so that scripts and people read it alike.
std::string OneDecimal(double value) {
  char text[32];
  const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 1);
  return result.ec == std::errc() ? std::string(text, result.ptr) : std::string("?");
}

// The last `columns` characters of text, "..." in front when cut.
std::string LastColumns(std::string_view text, size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns <= 3) return std::string(columns, '.');
  size_t start = text.size(), kept = 0;
  // Walks back from the end and counts a character at its first byte, so the cut does not fall
  // inside one: 8 columns of "holiday.avi" keep 5 characters, "...y.avi".
  while (start > 0 && kept < columns - 3) {
    --start;
    if (!IsContinuationByte(text[start])) ++kept;
  }
  return "..." + std::string(text.substr(start));
}

// The first `columns` characters of text, "..." at the end when cut.
std::string FirstColumns(std::string_view text, size_t columns) {
  if (Columns(text) <= columns) return std::string(text);
  if (columns <= 3) return std::string(columns, '.');
  size_t end = 0, kept = 0;
  while (end < text.size()) {
    // Stops at the first byte of the character after the last one kept, so the kept one's
    // continuation bytes still go in.
    if (!IsContinuationByte(text[end]) && kept++ == columns - 3) break;
    ++end;
  }
  return std::string(text.substr(0, end)) + "...";
}

size_t TerminalColumns(std::FILE* out) {
  winsize size{};
  if (::ioctl(::fileno(out), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace

TBatchReport::TBatchReport(std::vector<std::string> names, bool terminal, std::FILE* out, std::FILE* err)
    : FNames(std::move(names)), FTerminal(terminal), FOut(out), FErr(err) {}

std::string TBatchReport::FilePrefix(int row) const {
  return "file " + std::to_string(row + 1) + " of " + std::to_string(FNames.size());
}

void TBatchReport::Draw(std::string line) {
  if (line == FDrawn) return;
  std::string text = "\r" + line;
  const size_t columns = Columns(line);
  // Blanks over what the longer line before left; no escape sequences, so any terminal will do.
  if (columns < FDrawnColumns) text.append(FDrawnColumns - columns, ' ');
  std::fputs(text.c_str(), FOut);
  std::fflush(FOut);
  FDrawn = std::move(line);
  FDrawnColumns = columns;
}

void TBatchReport::ClearDrawn() {
  if (FDrawn.empty()) return;
  // The second return leaves the cursor at the left edge, where the next text starts.
  std::fputs(("\r" + std::string(FDrawnColumns, ' ') + "\r").c_str(), FOut);
  std::fflush(FOut);
  FDrawn.clear();
  FDrawnColumns = 0;
}

// The line is written whole, without a cut to the width: a line feed ends it, so it is not redrawn
// and may wrap.
void TBatchReport::ResultLine(const std::string& line) {
  if (FTerminal && !FDrawn.empty()) {
    // The file's own line becomes its result.
    std::string text = "\r" + line;
    if (Columns(line) < FDrawnColumns) text.append(FDrawnColumns - Columns(line), ' ');
    std::fputs((text + "\n").c_str(), FOut);
    FDrawn.clear();
    FDrawnColumns = 0;
  } else {
    std::fputs((line + "\n").c_str(), FOut);
  }
  std::fflush(FOut);
}

std::string TBatchReport::SpeedText(double speed) { return OneDecimal(speed) + "x"; }

std::string TBatchReport::PartlyText(const TJobSalvage& salvage) {
  std::string text;
  if (salvage.ConvertedSeconds > 0) text = OneDecimal(salvage.ConvertedSeconds) + " s";
  if (salvage.ConvertedSeconds > 0 && salvage.SourceSeconds > 0) text += " of " + OneDecimal(salvage.SourceSeconds) + " s";
  return text + (text.empty() ? "" : ", ") + "the rest of the source could not be read";
}

void TBatchReport::Progress(int row, int percent, const std::string& stepLabel, double speed,
                            const std::string& timeLeft) {
  if (!FTerminal || row < 0 || static_cast<size_t>(row) >= FNames.size()) return;
  std::string percentText = std::to_string(std::clamp(percent, 0, 100)) + "%";
  // After the clamp the text is at most "100%", 4 characters, so the count cannot go below 0; "7%"
  // gets 2 blanks, and the rest of the line does not shift as the number grows.
  percentText.insert(0, 4 - percentText.size(), ' ');
  const std::string head = FilePrefix(row) + " " + percentText + "  ";
  std::string pace;
  if (speed > 0) pace = SpeedText(speed) + "  ";
  if (!timeLeft.empty()) pace += timeLeft + "  ";
  DrawFitted(head, pace, ExtractFileName(FNames[static_cast<size_t>(row)]) + stepLabel, false);
}

void TBatchReport::DrawFitted(const std::string& head, const std::string& pace, const std::string& tail,
                              bool cutTailEnd) {
  // One line, never wrapped: a wrapped line cannot be redrawn in place. The pace gives way
  // first, so that some of the file's name stays in view.
  const size_t width = TerminalColumns(FOut) - 1;
  constexpr size_t NameColumns = 12;
  // On 80 columns, width 79, a head of 20 and a pace of 30 need 62 with the 12 for the name, so
  // both are shown and the tail gets 29. On 60 columns 62 is over 59 and the pace is dropped,
  // which leaves the tail 39.
  const std::string shown = Columns(head) + Columns(pace) + NameColumns <= width ? head + pace : head;
  if (Columns(shown) >= width) {
    Draw(LastColumns(shown, width));
    return;
  }
  // At least 1, as a head that fills the width has returned above.
  const size_t room = width - Columns(shown);
  Draw(shown + (cutTailEnd ? FirstColumns(tail, room) : LastColumns(tail, room)));
}

void TBatchReport::ManyProgress(int done, const std::vector<TRunningFile>& running, double speed,
                                const std::string& timeLeft, bool paused) {
  if (!FTerminal) return;
  const std::string head = "files " + std::to_string(done) + " of " + std::to_string(FNames.size()) + " done  ";
  std::string pace;
  if (paused) {
    pace = "paused  ";
  } else {
    if (speed > 0) pace = SpeedText(speed) + "  ";
    if (!timeLeft.empty()) pace += timeLeft + "  ";
  }
  std::string tail;
  for (const TRunningFile& file : running) {
    if (file.Row < 0 || static_cast<size_t>(file.Row) >= FNames.size()) continue;
    if (!tail.empty()) tail += ", ";
    tail += ExtractFileName(FNames[static_cast<size_t>(file.Row)]) + " " + std::to_string(std::clamp(file.Percent, 0, 100)) + "%";
  }
  // The list is cut at its end, so the files first in it stay in view; Progress cuts its one name
  // at the start, which keeps the ending.
  DrawFitted(head, pace, tail, true);
}

void TBatchReport::Converted(int row, const std::string& outputFile, const std::optional<TJobSalvage>& salvage) {
  const std::string partly = salvage ? " (partly: " + PartlyText(*salvage) + ")" : std::string();
  // Unlike Progress, which ignores a bad row, at() throws std::out_of_range here.
  ResultLine(FilePrefix(row) + " converted" + partly + ": " + FNames.at(static_cast<size_t>(row)) + " -> " + outputFile);
}

void TBatchReport::Failed(int row, const std::string& outputFile, const std::string& message,
                          const std::string& reason) {
  const std::string& name = FNames.at(static_cast<size_t>(row));
  // The result line is flushed before the details are written, so on a terminal they start on a
  // line of their own below it.
  ResultLine(FilePrefix(row) + " failed: " + name);
  std::string text = "quellivo-batch: " + name + ": " + message + "\n";
  text += "  output: " + (outputFile.empty() ? std::string("none") : outputFile) + "\n";
  // A reason of several lines stays readable as one block.
  std::string_view rest = reason;
  const char* label = "  reason: ";
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    text.append(label).append(rest.substr(0, end)).push_back('\n');
    label = "          ";
    // A final line feed adds no empty line, and an empty reason prints no reason at all. Lines
    // after the first are indented by 10 blanks, the label's width.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  std::fputs(text.c_str(), FErr);
  std::fflush(FErr);
}

void TBatchReport::Stopped(int row) {
  ResultLine(FilePrefix(row) + " stopped: " + FNames.at(static_cast<size_t>(row)));
}

void TBatchReport::Redraw() {
  // Writes nothing: only the memory of the line goes. Otherwise Draw would take an unchanged line
  // as still on the screen and skip it.
  FDrawn.clear();
  FDrawnColumns = 0;
}

void TBatchReport::Error(const std::string& text) {
  ClearDrawn();  // the next progress call draws the file's line again below the message
  std::fputs(("quellivo-batch: " + text + "\n").c_str(), FErr);
  std::fflush(FErr);
}

std::string TBatchReport::StoppedBy(int signal) {
  // Null for a number without a known name, which is then printed as a number.
  const char* name = ::sigabbrev_np(signal);  // "INT", whatever the locale
  return "stopped by " + (name ? "SIG" + std::string(name) : "signal " + std::to_string(signal));
}

void TBatchReport::Summary(int converted, int failed, int notConverted, const std::string& why) {
  ClearDrawn();
  std::string line = std::to_string(converted) + " converted, " + std::to_string(failed) + " failed";
  if (!why.empty()) line += ", " + std::to_string(notConverted) + " not converted: " + why;
  std::fputs((line + "\n").c_str(), FOut);
  std::fflush(FOut);
}
