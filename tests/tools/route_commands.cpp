/*
 * Has the engine's own BuildToolCommand produce the command lines for a route, from a TRunState
 * filled in as for a job, and can run them in order. On the decoder tab a probe comes first, and
 * the bitrate read from its text goes into the conversion command. Tool output is read back
 * through the engine's parsers, ParseProbeText and ParseFfmpegProgress, so that a change in either
 * the commands or the parsing shows here. A route for which no command can be built throws
 * std::logic_error.
 */
#include "route_commands.h"

#include "output_parsing.h"
#include "convert_engine.h"
#include "run_state.h"
#include "tool_support.h"
#include "tool_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// QUELLIVO_TOOLS_DIR runs another build of the tools (a bench comparing two builds).
std::string ToolsFolder() {
  const char* folder = std::getenv("QUELLIVO_TOOLS_DIR");
  // An empty variable counts as unset.
  return folder && *folder ? folder : QUELLIVO_PROGRAM_DIR;
}

TRunState DecoderState(int step, const std::string& source, const std::string& output, const std::string& bitrate) {
  TRunState state;
  state.FAppPath = ToolsFolder() + "/";
  state.FStep = step;
  state.FSourceFile = source;
  state.FOutputFile = output;
  state.FBitrate = bitrate;
  return state;
}

std::vector<std::string> Arguments(TRunState& state, int formatIndex) {
  TToolCommand command = BuildToolCommand(state, 1, formatIndex);
  // Checking the tool kind as well keeps a caller that expects velquin2.dll arguments from
  // silently getting those of another tool.
  if (command.Empty() || command.ToolKind != 2) throw std::logic_error("no velquin2.dll command for this route");
  return command.Arguments;
}

}  // namespace

std::vector<std::string> ProbeArguments(const std::string& source) {
  TRunState state = DecoderState(1, source, "", "");
  return Arguments(state, 0);
}

std::vector<std::string> ConversionArguments(int formatIndex, const std::string& source, const std::string& output,
                                             const std::string& bitrate) {
  TRunState state = DecoderState(2, source, output, bitrate);
  return Arguments(state, formatIndex);
}

std::vector<std::string> StreamCopyArguments(const std::string& intermediate, const std::string& output) {
  TRunState state = DecoderState(3, intermediate, output, "");
  // No earlier step has run on this state to supply the intermediate's name, so it is set by hand,
  // besides being the source.
  state.FTempFile = intermediate;
  return Arguments(state, 3);
}

TRouteSteps RouteSteps(int tabIndex, int formatIndex, const std::string& source, const std::string& output,
                       const std::string& bitrate) {
  TRouteSteps route;
  // The encoder tab starts at step 1. On the decoder tab step 1 is the probe, which is not part of
  // the route's steps, so the conversion starts at 2.
  TRunState state = DecoderState(tabIndex == 0 ? 1 : 2, source, output, bitrate);
  TToolCommand command = BuildToolCommand(state, tabIndex, formatIndex);
  if (command.Empty()) throw std::logic_error("no command for this route");
  route.Steps.push_back(command.Arguments);
  if (tabIndex == 1 && formatIndex == 3) {
    // The name is taken after the first command is built, and the same state then builds step 3,
    // so that both steps and the later clean-up refer to one file.
    route.Intermediate = state.FTempFile;
    state.FStep = 3;
    command = BuildToolCommand(state, tabIndex, formatIndex);
    if (command.Empty()) throw std::logic_error("no second step for the MOV route");
    route.Steps.push_back(command.Arguments);
  }
  return route;
}

TRunOutput RunRouteLikeTheEngine(int tabIndex, int formatIndex, const std::string& source, const std::string& output) {
  TRunOutput total;
  // Must be 0 before the loop below, which runs a step only while it holds.
  total.ExitCode = 0;
  std::string bitrate;
  if (tabIndex == 1) {
    // Like ffmpeg given no output, the probe ends non-zero; the engine reads only its text.
    TRunOutput probe = RunProgram(ProbeArguments(source));
    total.Seconds += probe.Seconds;
    total.CpuSeconds += probe.CpuSeconds;
    total.PeakKiB = probe.PeakKiB;
    int kbps = ReadProbeLikeTheEngine(probe.Text, source).Bitrate;
    // A reading of 0 becomes an empty text, not "0", the same form ProbedBitrate returns.
    bitrate = kbps > 0 ? std::to_string(kbps) : "";
  }
  TRouteSteps steps = RouteSteps(tabIndex, formatIndex, source, output, bitrate);
  for (size_t i = 0; total.ExitCode == 0 && i < steps.Steps.size(); ++i) {
    TRunOutput run = RunProgram(steps.Steps[i]);
    total.Seconds += run.Seconds;
    total.CpuSeconds += run.CpuSeconds;
    total.PeakKiB = std::max(total.PeakKiB, run.PeakKiB);
    // Only the steps' text is gathered; the probe's is left out, so a message found here came from
    // a conversion.
    total.Text += run.Text;
    // Any failure is reported as 1, whatever the tool's own code, and the steps after it are not
    // started.
    if (run.ExitCode != 0) total.ExitCode = 1;
  }
  // The MOV route's intermediate stays in the temporary folder after a job; not after a bench.
  if (!steps.Intermediate.empty()) std::remove(steps.Intermediate.c_str());
  return total;
}

std::string ToolPath(const std::string& fileName) { return ToolsFolder() + "/" + fileName; }

TProbeReading ReadProbeLikeTheEngine(const std::string& text, const std::string& source) {
  std::vector<std::string> lines;
  uint32_t duration = 0;
  std::string bitrate;
  // The engine reads at most MaxReadPerPoll (64 KiB) a poll and hands each poll's text over whole.
  constexpr size_t poll = TConvertEngine::MaxReadPerPoll;
  // The lines, duration and bitrate carry over from one piece to the next. A text of 150000 bytes
  // goes over as 65536, 65536 and 18928, and a line lying across a cut arrives in two parts.
  for (size_t at = 0; at < text.size(); at += poll) ParseProbeText(text.substr(at, poll), lines, duration, bitrate, source);
  TProbeReading reading;
  reading.Duration = duration;
  // When the text does not start with a number, from_chars leaves the value alone, so Bitrate
  // keeps its default of 0.
  std::from_chars(bitrate.data(), bitrate.data() + bitrate.size(), reading.Bitrate);
  return reading;
}

std::string ProbedBitrate(const std::string& source) {
  TRunOutput probe = RunProgram(ProbeArguments(source));
  TProbeReading reading = ReadProbeLikeTheEngine(probe.Text, source);
  return reading.Bitrate > 0 ? std::to_string(reading.Bitrate) : "";
}

std::vector<int> ReadProgressLikeTheEngine(const std::string& text, uint32_t duration) {
  std::vector<int> positions;
  size_t start = 0;
  while (start < text.size()) {
    // ffmpeg ends its progress lines with a carriage return to redraw them in place, so either
    // character ends a line. A last line without an ending is still read, because end is then set
    // to the text's size.
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::optional<int> position = ParseFfmpegProgress(text.substr(start, end - start), duration, 0, 100);
    if (position) positions.push_back(*position);
    start = end + 1;
  }
  return positions;
}
