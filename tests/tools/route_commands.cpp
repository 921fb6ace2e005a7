#include "route_commands.h"

#include <charconv>
#include <cmath>

std::string ToolPath(const std::string& fileName) { return std::string(QUELLIVO_PROGRAM_DIR) + "/" + fileName; }

std::vector<std::string> ProbeArguments(const std::string& tool, const std::string& source) {
  return {tool, "-i", source};
}

std::vector<std::string> ConversionArguments(const std::string& tool, int formatIndex, const std::string& source,
                                             const std::string& output, const std::string& bitrate) {
  std::vector<std::string> arguments = {tool, "-i", source, "-y"};
  switch (formatIndex) {
    case 0: arguments.insert(arguments.end(), {"-vcodec", "mpeg4", "-b", (bitrate.empty() ? "1000" : bitrate) + "kb"}); break;
    case 1: arguments.insert(arguments.end(), {"-vcodec", "mpeg1video", "-ar", "48000", "-b", bitrate + "k", "-acodec", "mp2"}); break;
    case 6: arguments.insert(arguments.end(), {"-target", "ntsc-dvd"}); break;
    case 7: arguments.insert(arguments.end(), {"-target", "pal-dvd"}); break;
    case 8:
      arguments.insert(arguments.end(), {"-ar", "8000", "-ac", "1", "-acodec", "libfaac", "-vcodec", "h263", "-s",
                                         "176x144", "-r", "12", "-b", "30", "-ab", "12"});
      break;
    case 9: break;
    default: return {};
  }
  arguments.push_back(output);
  return arguments;
}

std::vector<std::string> StreamCopyArguments(const std::string& tool, const std::string& intermediate,
                                             const std::string& output) {
  return {tool, "-i", intermediate, "-y", "-vcodec", "copy", output};
}

// Stand-ins until the engine's parsers are linked here.
TProbeReading ReadProbeLikeTheEngine(const std::string& text) {
  TProbeReading reading;
  size_t at = text.find("Duration:");
  if (at != std::string::npos) {
    int h = 0, m = 0, s = 0;
    const char* p = text.data() + at + 10;
    auto r1 = std::from_chars(p, p + 2, h);
    auto r2 = std::from_chars(p + 3, p + 5, m);
    auto r3 = std::from_chars(p + 6, p + 8, s);
    if (r1.ec == std::errc() && r2.ec == std::errc() && r3.ec == std::errc()) reading.Duration = h * 3600 + m * 60 + s;
  }
  at = text.find("bitrate:");
  size_t end = text.find("kb/s", at);
  if (at != std::string::npos && end != std::string::npos) {
    std::string field = text.substr(at + 8, end - at - 8);
    while (!field.empty() && field.front() == ' ') field.erase(0, 1);
    while (!field.empty() && field.back() == ' ') field.pop_back();
    int value = 0;
    auto r = std::from_chars(field.data(), field.data() + field.size(), value);
    if (r.ec == std::errc() && r.ptr == field.data() + field.size()) reading.Bitrate = value;
  }
  return reading;
}

std::vector<int> ReadProgressLikeTheEngine(const std::string& text, uint32_t duration) {
  std::vector<int> positions;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    size_t b = line.find("time=");
    size_t c = line.find("bitrate=", b == std::string::npos ? 0 : b);
    if (b == std::string::npos || c == std::string::npos) continue;
    std::string field = line.substr(b + 5, c - b - 5);
    while (!field.empty() && field.back() == ' ') field.pop_back();
    double seconds = 0;
    std::from_chars(field.data(), field.data() + field.size(), seconds);
    double d = std::nearbyint(seconds);
    if (d <= 0 || duration == 0) continue;
    int v = static_cast<int>(std::nearbyint(d / duration * 100));
    if (v > 100) v = 100;
    if (v >= 0) positions.push_back(v);
  }
  return positions;
}
