#pragma once

// The command lines the engine gives velquin2.dll (built by the engine itself), and the
// engine's own reading of the text the tool prints.

#include <cstdint>
#include <string>
#include <vector>

std::string ToolPath(const std::string& fileName);  // in the program's folder

std::vector<std::string> ProbeArguments(const std::string& source);
// formatIndex as on the decoder tab (0 MP4, 1 MPEG-1, 6/7 DVD, 8 3GP, 9 MP3); bitrate is the probe's text.
std::vector<std::string> ConversionArguments(int formatIndex, const std::string& source, const std::string& output,
                                             const std::string& bitrate);
// The MOV route's last step: the stream copy from the intermediate file.
std::vector<std::string> StreamCopyArguments(const std::string& intermediate, const std::string& output);

// Every step of one route as the engine starts it. tabIndex 0 is the encoder tab, 1 the decoder
// tab with formatIndex as listed there; bitrate is the probe's reading (decoder tab). The MOV
// route has two steps: the first tool writes the intermediate the engine names in the temporary
// folder ($TMPDIR), the second copies it into the output.
struct TRouteSteps {
  std::vector<std::vector<std::string>> Steps;
  std::string Intermediate;  // the MOV route's intermediate file, empty on other routes
};
TRouteSteps RouteSteps(int tabIndex, int formatIndex, const std::string& source, const std::string& output,
                       const std::string& bitrate);

// One route run as the window runs it: on the decoder tab the probe first (its bitrate read as
// the engine reads it), then each step. Wall and CPU times are summed over the processes, the
// peak memory is the largest step's; ExitCode 0 when every step succeeded. The MOV route's
// intermediate is removed after.
struct TRunOutput;
TRunOutput RunRouteLikeTheEngine(int tabIndex, int formatIndex, const std::string& source, const std::string& output);

struct TProbeReading {
  uint32_t Duration = 0;  // whole seconds
  int Bitrate = 0;        // kb/s, 0 when none
};
TProbeReading ReadProbeLikeTheEngine(const std::string& text, const std::string& source);

// The bitrate text the engine reads from the probe step (velquin2.dll run on the source), as it
// passes it to the conversion; "" when the probe finds none.
std::string ProbedBitrate(const std::string& source);

// The positions (0-100) the engine shows while the tool converts, one poll per progress line.
std::vector<int> ReadProgressLikeTheEngine(const std::string& text, uint32_t duration);
