// velquin2.dll against Debian's ffmpeg doing the same conversion (same codecs, bitrates,
// sizes) on a 60 s 640x480 DivX source: runs alternate, medians of five, printed as ratios
// of time, output size and peak memory (tool / ffmpeg; targets: time <= 0.9 (1.0 on the
// H.264 and WebM routes, where the encoder is nearly all of the work for both), size within
// 10%, memory <= 1). The CPU time ratio is printed beside them: on a machine busy with other
// work the wall times swing with the load, CPU time much less; the median of each run's own
// ratio (the two sides run back to back) is printed too, as it cancels slow drifts of the load.
//   build/bench/velquin2_bench [runs] [route ...]     e.g. velquin2_bench 3 H.264 WebM

#include "route_commands.h"
#include "tool_support.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct TBenchRoute {
  const char* Name;
  int FormatIndex;
  const char* Extension;
  std::vector<std::string> FfmpegArguments;  // between the input and the output
  double TimeTarget = 0.9;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each route's line as soon as it is measured
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<std::string> only(argv + std::min(argc, 2), argv + argc);
  std::string folder = MakeTempFolder("velquin2_bench_");
  std::string source = folder + "/source.avi";
  std::printf("making a 60 s 640x480 DivX source...\n");
  MakeMedia({"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=60", "-f", "lavfi", "-i",
             "sine=frequency=440:sample_rate=44100:duration=60", "-ac", "2", "-c:v", "mpeg4", "-vtag", "DX50", "-b:v",
             "1000k", "-c:a", "libmp3lame", "-b:a", "128k", source});
  const std::string tool = ToolPath("velquin2.dll");
  const std::vector<TBenchRoute> routes = {
      {"MP4", 0, ".mp4", {"-c:v", "mpeg4", "-b:v", "850k", "-c:a", "aac", "-b:a", "128k"}},
      {"MPEG-1", 1, ".mpg", {"-c:v", "mpeg1video", "-b:v", "850k", "-ar", "48000", "-c:a", "mp2", "-b:a", "224k"}},
      {"DVD", 6, ".mpg", {"-target", "ntsc-dvd"}},
      {"3GP", 8, ".3gp",
       {"-ar", "8000", "-ac", "1", "-c:a", "aac", "-b:a", "12k", "-c:v", "h263", "-s", "176x144", "-r", "12", "-b:v",
        "30k"}},
      {"H.264", 10, ".mp4",
       {"-c:v", "libx264", "-profile:v", "high", "-preset", "medium", "-crf", "23", "-c:a", "aac", "-b:a", "160k",
        "-movflags", "+faststart"},
       1.0},
      {"WebM", 11, ".webm",
       {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-speed", "4", "-c:a", "libopus", "-b:a",
        "128k"},
       1.0},
  };
  std::printf("%-8s %10s %10s %8s %8s %8s %10s %10s %8s %8s %8s\n", "route", "tool s", "ffmpeg s", "time", "size", "memory",
              "tool KiB", "ffmpeg KiB", "target", "cpu", "paired");
  bool allMet = true;
  for (const auto& route : routes) {
    if (!only.empty() && std::find(only.begin(), only.end(), route.Name) == only.end()) continue;
    std::vector<double> pairedRatios, toolTimes, ffmpegTimes, toolMemory, ffmpegMemory, toolCpu, ffmpegCpu;
    long long toolSize = 0, ffmpegSize = 0;
    std::string toolOutput = folder + "/tool" + route.Extension;
    std::string ffmpegOutput = folder + "/ffmpeg" + route.Extension;
    std::vector<std::string> ffmpeg = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
    ffmpeg.insert(ffmpeg.end(), route.FfmpegArguments.begin(), route.FfmpegArguments.end());
    ffmpeg.push_back(ffmpegOutput);
    for (int i = 0; i < runs; ++i) {
      TRunOutput a = RunProgram(ConversionArguments(route.FormatIndex, source, toolOutput, "850"));
      TRunOutput b = RunProgram(ffmpeg);
      if (a.ExitCode != 0 || b.ExitCode != 0) {
        std::printf("%s: a run failed:\n%s\n%s\n", route.Name, a.Text.c_str(), b.Text.c_str());
        return 1;
      }
      toolTimes.push_back(a.Seconds);
      pairedRatios.push_back(a.Seconds / b.Seconds);
      toolCpu.push_back(a.CpuSeconds);
      ffmpegCpu.push_back(b.CpuSeconds);
      ffmpegTimes.push_back(b.Seconds);
      toolMemory.push_back(static_cast<double>(a.PeakKiB));
      ffmpegMemory.push_back(static_cast<double>(b.PeakKiB));
      toolSize = FileSize(toolOutput);
      ffmpegSize = FileSize(ffmpegOutput);
    }
    double timeRatio = Median(toolTimes) / Median(ffmpegTimes);
    double sizeRatio = static_cast<double>(toolSize) / static_cast<double>(ffmpegSize);
    double memoryRatio = Median(toolMemory) / Median(ffmpegMemory);
    bool met = timeRatio <= route.TimeTarget && sizeRatio >= 0.9 && sizeRatio <= 1.1 && memoryRatio <= 1.0;
    allMet &= met;
    std::printf("%-8s %10.2f %10.2f %8.3f %8.3f %8.3f %10.0f %10.0f %8s %8.3f %8.3f\n", route.Name, Median(toolTimes),
                Median(ffmpegTimes), timeRatio, sizeRatio, memoryRatio, Median(toolMemory), Median(ffmpegMemory),
                met ? "met" : "MISSED", Median(toolCpu) / Median(ffmpegCpu), Median(pairedRatios));
  }
  RemoveTree(folder);
  return allMet ? 0 : 2;
}
