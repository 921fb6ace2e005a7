// The fixed cost of a file on the decoder tab: what starting the tools costs, beside Debian's
// ffmpeg doing the same job with one command line, as a script would run it.
//   fixed cost  a 1 s source converted to MP3 as the window does it (velquin2.dll's probe of the
//               source, then its conversion) against one ffmpeg run; on so short a source the
//               conversion itself is a few milliseconds, so this is nearly all process start-up
//   batch       twenty 5 s sources through quellivo-batch --decode mp3 (the same two processes
//               per file, and the batch converter's own start) against ffmpeg run once per file
// Sources are made here with ffmpeg in two kinds: divx (MPEG-4 + MP3 in AVI) and camera (H.264 +
// AAC in MP4); the batch takes them in turn. Rounds alternate which side goes first; each row
// prints the median of each round's own ratio (ours / ffmpeg) of wall and of CPU time (user +
// system, the tools' included), the output size ratio and both sides' median times. The fixed
// cost rows also split ours into the probe and the conversion. Target: 1.0 for wall and CPU.
// QUELLIVO_TOOLS_DIR measures another build of the tools and quellivo-batch (a folder holding all three).
//   build/bench/fixed_cost_bench [--rounds N] [--batch-rounds N] [--clips N]

#include "route_commands.h"
#include "tool_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

constexpr int Mp3Format = 9;  // on the decoder tab

struct TOptions {
  int Rounds = 20;
  int BatchRounds = 5;
  int Clips = 20;
};

bool ReadOptions(int argc, char** argv, TOptions& options) {
  if (argc % 2 == 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    int value = std::max(1, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds"))
      options.Rounds = value;
    else if (!std::strcmp(argv[i], "--batch-rounds"))
      options.BatchRounds = value;
    else if (!std::strcmp(argv[i], "--clips"))
      options.Clips = value;
    else
      return false;
  }
  return true;
}

std::string MakeSource(const std::string& path, bool camera, int seconds) {
  const std::string length = std::to_string(seconds);
  std::vector<std::string> arguments = {
      "-f", "lavfi", "-i",
      camera ? "testsrc2=size=640x480:rate=25:duration=" + length + ",noise=alls=24:allf=t+u"
             : "testsrc2=size=640x480:rate=25:duration=" + length,
      "-f", "lavfi", "-i", "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=" + length, "-ac", "2"};
  const std::vector<std::string> codecs =
      camera ? std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "1500k", "-pix_fmt", "yuv420p",
                                        "-c:a", "aac", "-b:a", "128k"}
             : std::vector<std::string>{"-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "1000k", "-c:a", "libmp3lame", "-b:a",
                                        "128k"};
  arguments.insert(arguments.end(), codecs.begin(), codecs.end());
  arguments.push_back(path);
  MakeMedia(arguments);
  return path;
}

// ffmpeg's MP3 line: the video left out, LAME at the 128 kb/s the MP3 route writes.
std::vector<std::string> FfmpegMp3(const std::string& source, const std::string& output) {
  return {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source, "-vn", "-c:a", "libmp3lame", "-b:a", "128k", output};
}

struct TSide {
  double Seconds = 0, CpuSeconds = 0;
  long long Bytes = 0;
  bool Ok = true;
  std::string Text;
  void Add(const TRunOutput& run, long long bytes) {
    Seconds += run.Seconds;
    CpuSeconds += run.CpuSeconds;
    Bytes += bytes;
    Ok = Ok && run.ExitCode == 0;
    if (run.ExitCode != 0) Text += run.Text;
  }
};

struct TRow {
  std::vector<double> Paired, PairedCpu, Ours, Theirs, OurCpu, TheirCpu, Probe, Conversion;
  double SizeRatio = 0;
};

void PrintHeader() {
  std::printf("%-22s %7s %7s %6s %8s %8s %8s %8s %8s %8s %6s\n", "measure", "paired", "cpu", "size", "ours s",
              "ffmpeg s", "ours cpu", "ffm cpu", "probe", "convert", "target");
}

bool PrintRow(const char* name, const TRow& row, bool split) {
  const double paired = Median(row.Paired), cpu = Median(row.PairedCpu);
  const bool met = paired <= 1.0 && cpu <= 1.0;
  std::string probe = "-", conversion = "-";
  if (split) {
    probe = std::to_string(Median(row.Probe) * 1000).substr(0, 5) + "ms";
    conversion = std::to_string(Median(row.Conversion) * 1000).substr(0, 5) + "ms";
  }
  std::printf("%-22s %7.3f %7.3f %6.3f %8.3f %8.3f %8.3f %8.3f %8s %8s %6s\n", name, paired, cpu, row.SizeRatio,
              Median(row.Ours), Median(row.Theirs), Median(row.OurCpu), Median(row.TheirCpu), probe.c_str(),
              conversion.c_str(), met ? "met" : "MISSED");
  return met;
}

void AddRound(TRow& row, const TSide& ours, const TSide& theirs) {
  row.Paired.push_back(ours.Seconds / theirs.Seconds);
  row.PairedCpu.push_back(ours.CpuSeconds / theirs.CpuSeconds);
  row.Ours.push_back(ours.Seconds);
  row.Theirs.push_back(theirs.Seconds);
  row.OurCpu.push_back(ours.CpuSeconds);
  row.TheirCpu.push_back(theirs.CpuSeconds);
  row.SizeRatio = static_cast<double>(ours.Bytes) / static_cast<double>(std::max(1LL, theirs.Bytes));
}

// The probe and the conversion of one source, timed apart as well as together.
TSide RunOursSplit(const std::string& source, const std::string& output, TRow& row) {
  TSide side;
  TRunOutput probe = RunProgram(ProbeArguments(source));
  TProbeReading reading = ReadProbeLikeTheEngine(probe.Text, source);
  side.Ok = reading.Duration > 0;  // the probe ends non-zero, as ffmpeg given no output does
  side.Seconds = probe.Seconds;
  side.CpuSeconds = probe.CpuSeconds;
  if (!side.Ok) side.Text = "the probe read no duration:\n" + probe.Text;
  row.Probe.push_back(probe.CpuSeconds);
  TRouteSteps steps = RouteSteps(1, Mp3Format, source, output, reading.Bitrate > 0 ? std::to_string(reading.Bitrate) : "");
  TRunOutput conversion = RunProgram(steps.Steps.front());
  row.Conversion.push_back(conversion.CpuSeconds);
  side.Add(conversion, FileSize(output));
  return side;
}

bool MeasureFixedCost(const std::string& name, const std::string& source, const std::string& folder, int rounds) {
  TRow row;
  const std::string ours = folder + "/ours.mp3", theirs = folder + "/ffmpeg.mp3";
  for (int i = 0; i < rounds; ++i) {
    TSide a, b;
    auto runTheirs = [&] { b.Add(RunProgram(FfmpegMp3(source, theirs)), FileSize(theirs)); };
    if (i % 2) runTheirs();
    a = RunOursSplit(source, ours, row);
    if (i % 2 == 0) runTheirs();
    if (!a.Ok || !b.Ok) {
      std::printf("%s: a run failed:\nours: %s\nffmpeg: %s\n", name.c_str(), a.Text.c_str(), b.Text.c_str());
      return false;
    }
    AddRound(row, a, b);
  }
  return PrintRow(("fixed cost, " + name).c_str(), row, true);
}

void MakeFolder(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + folder);
}

// Every output of a batch round, emptied before the next so no name is ever taken.
void EmptyFolder(const std::string& folder) {
  RemoveTree(folder);
  MakeFolder(folder);
}

long long FolderBytes(const std::vector<std::string>& files) {
  long long bytes = 0;
  for (const auto& file : files) bytes += std::max(0LL, FileSize(file));
  return bytes;
}

bool MeasureBatch(const std::vector<std::string>& clips, const std::string& folder, int rounds) {
  TRow row;
  const std::string oursFolder = folder + "/batch-ours", theirsFolder = folder + "/batch-ffmpeg";
  // One file at a time, as the loop runs them: this row weighs the fixed cost, not the cores.
  std::vector<std::string> batch = {ToolPath("quellivo-batch"), "--decode", "mp3", "--jobs", "1", "--to", oursFolder, "--"};
  batch.insert(batch.end(), clips.begin(), clips.end());
  std::vector<std::string> ourOutputs, theirOutputs;
  for (size_t i = 0; i < clips.size(); ++i) {
    const std::string stem = clips[i].substr(clips[i].rfind('/') + 1, clips[i].rfind('.') - clips[i].rfind('/') - 1);
    ourOutputs.push_back(oursFolder + "/" + stem + ".mp3");
    theirOutputs.push_back(theirsFolder + "/" + stem + ".mp3");
  }
  for (int i = 0; i < rounds; ++i) {
    EmptyFolder(oursFolder);
    EmptyFolder(theirsFolder);
    TSide a, b;
    auto runTheirs = [&] {
      for (size_t c = 0; c < clips.size(); ++c) b.Add(RunProgram(FfmpegMp3(clips[c], theirOutputs[c])), 0);
      b.Bytes = FolderBytes(theirOutputs);
    };
    if (i % 2) runTheirs();
    a.Add(RunProgram(batch), 0);
    a.Bytes = FolderBytes(ourOutputs);
    if (i % 2 == 0) runTheirs();
    if (!a.Ok || !b.Ok) {
      std::printf("batch: a run failed:\nours: %s\nffmpeg: %s\n", a.Text.c_str(), b.Text.c_str());
      return false;
    }
    AddRound(row, a, b);
  }
  // The same sound as ffmpeg's: each output lasts as long as ffmpeg's of the same source.
  int matching = 0;
  for (size_t c = 0; c < clips.size(); ++c) {
    TProbedFile mine = ProbeWithFfprobe(ourOutputs[c], false), other = ProbeWithFfprobe(theirOutputs[c], false);
    if (mine.Ok && other.Ok && std::abs(mine.Duration() - other.Duration()) < 0.1) ++matching;
  }
  const std::string name = "batch of " + std::to_string(clips.size()) + " x 5 s";
  const bool met = PrintRow(name.c_str(), row, false);
  std::printf("%-22s %d of %zu outputs last as long as ffmpeg's (within 0.1 s)\n", "", matching, clips.size());
  return met && matching == static_cast<int>(clips.size());
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TOptions options;
  if (!ReadOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: fixed_cost_bench [--rounds N] [--batch-rounds N] [--clips N]\n");
    return 1;
  }
  const std::string folder = MakeTempFolder("fixed_cost_bench_");
  std::printf("tools from %s; %d rounds of 1 s sources, %d batch rounds of %d 5 s sources; load average %s\n",
              ToolPath("").c_str(), options.Rounds, options.BatchRounds, options.Clips, LoadAverage().c_str());
  PrintHeader();
  bool allMet = true;
  for (bool camera : {false, true}) {
    const std::string name = camera ? "camera" : "divx";
    const std::string source = MakeSource(folder + "/" + name + (camera ? ".mp4" : ".avi"), camera, 1);
    if (!MeasureFixedCost(name, source, folder, options.Rounds)) allMet = false;
  }
  MakeFolder(folder + "/clips");
  std::vector<std::string> clips;
  for (int i = 0; i < options.Clips; ++i) {
    const bool camera = i % 2 == 1;
    const std::string stem = folder + "/clips/clip" + std::to_string(i);
    clips.push_back(MakeSource(stem + (camera ? ".mp4" : ".avi"), camera, 5));
  }
  if (!MeasureBatch(clips, folder, options.BatchRounds)) allMet = false;
  std::printf("load average %s\n", LoadAverage().c_str());
  RemoveTree(folder);
  return allMet ? 0 : 2;
}
