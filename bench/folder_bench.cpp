// A folder of short clips, the way a person converts one: quellivo-batch with --jobs auto against
// Debian's ffmpeg run once per file in a loop, with the route bench's ffmpeg lines (the same
// rate control as ours). Twenty clips of 5 to 10 s of the route bench's three kinds in turn
// (camera, screen, hd), made here with ffmpeg; the encoder tab (DivX) and three decoder formats
// (MP4, H.264, MP3). Rounds alternate which side goes first; each row prints the median of each
// round's own ratio (ours / the loop) of wall and of CPU time (user + system, the tools
// included), both sides' median wall times, the jobs auto picked, the largest tool's memory
// (what one job holds at most; N jobs hold at most N times that) and the load average.
// Then the same with every process limited to one core (taskset -c 0; DivX and MP3 unless
// --one-core-formats says otherwise), where --jobs 1 runs as
// a third side: auto must pick one job there and be no slower than --jobs 1, and its outputs
// must be byte for byte --jobs 1's.
// Target: 0.65 of the loop's wall time where auto runs several jobs, 1.0 where it keeps to one
// (H.264 on two cores: x264 threads itself over both); on one core, auto / --jobs 1 at most
// 1.05 (the machine's spread). It ends 2 when one is missed.
//   build/bench/folder_bench [--rounds N] [--one-core-rounds N] [--clips N] [--formats DivX,MP4,H.264,MP3]
//                            [--one-core-formats DivX,MP3]

#include "bench_routes.h"
#include "job_count.h"
#include "output_formats.h"
#include "route_commands.h"
#include "tool_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr double SeveralJobsTarget = 0.65, OneJobTarget = 1.0, OneCoreSpread = 1.05;

struct TOptions {
  int Rounds = 3;
  int OneCoreRounds = 1;
  int Clips = 20;
  std::vector<std::string> Formats = {"DivX", "MP4", "H.264", "MP3"};
  // On one core auto picks one job whatever the format: two formats show it, in a few minutes.
  std::vector<std::string> OneCoreFormats = {"DivX", "MP3"};
};

bool ReadOptions(int argc, char** argv, TOptions& options) {
  if (argc % 2 == 0) return false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const int value = std::max(0, std::atoi(argv[i + 1]));
    if (!std::strcmp(argv[i], "--rounds"))
      options.Rounds = std::max(1, value);
    else if (!std::strcmp(argv[i], "--one-core-rounds"))
      options.OneCoreRounds = value;
    else if (!std::strcmp(argv[i], "--clips"))
      options.Clips = std::max(1, value);
    else if (!std::strcmp(argv[i], "--formats"))
      options.Formats = SplitList(argv[i + 1]);
    else if (!std::strcmp(argv[i], "--one-core-formats"))
      options.OneCoreFormats = SplitList(argv[i + 1]);
    else
      return false;
  }
  for (const auto& list : {options.Formats, options.OneCoreFormats})
    for (const auto& name : list)
      if (!FindRoute(name)) return false;
  return true;
}

struct TClip {
  std::string Path, Stem;
  const TSourceKind* Kind;
  std::string Bitrate;  // the probe's, for ffmpeg's MP4 line
};

std::vector<TClip> MakeClips(const std::string& folder, int count) {
  std::vector<TClip> clips;
  const char* kinds[] = {"camera", "screen", "hd"};
  for (int i = 0; i < count; ++i) {
    const TSourceKind* kind = nullptr;
    for (const auto& k : SourceKinds())
      if (!std::strcmp(k.Name, kinds[i % 3])) kind = &k;
    const std::string file = kind->File;
    const std::string stem = "clip" + std::to_string(i + 10) + "-" + kind->Name;  // sorts as given
    TClip clip{folder + "/" + stem + file.substr(file.rfind('.')), stem, kind, {}};
    MakeSourceAt(*kind, clip.Path, 5 + (i * 7) % 6);  // 5 to 10 s
    clip.Bitrate = ProbedBitrate(clip.Path);
    if (clip.Bitrate.empty()) clip.Bitrate = "1000";  // the engine's default, as route_bench takes it
    clips.push_back(clip);
  }
  return clips;
}

void EmptyFolder(const std::string& folder) {
  RemoveTree(folder);
  if (::mkdir(folder.c_str(), 0755) != 0) throw std::runtime_error("cannot make " + folder);
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Every file of the folder, by name, with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = FileBytes(entry.path().string());
  return files;
}

struct TSide {
  double Seconds = 0, CpuSeconds = 0;
  long PeakKiB = 0;
  bool Ok = true;
  std::string Text;
  void Add(const TRunOutput& run) {
    Seconds += run.Seconds;
    CpuSeconds += run.CpuSeconds;
    PeakKiB = std::max(PeakKiB, run.PeakKiB);
    if (run.ExitCode != 0) {
      Ok = false;
      Text += run.Text;
    }
  }
};

std::vector<std::string> Limited(std::vector<std::string> line, bool oneCore) {
  if (oneCore) line.insert(line.begin(), {"taskset", "-c", "0"});
  return line;
}

TSide RunBatch(const TBenchRoute& route, const std::vector<TClip>& clips, const std::string& out, const char* jobs,
               bool oneCore) {
  EmptyFolder(out);
  std::vector<std::string> line = {ToolPath("quellivo-batch")};
  if (route.TabIndex == EncoderTabIndex)
    line.push_back("--encode");
  else
    line.insert(line.end(), {"--decode", FindDecoderFormat(route.FormatIndex)->ShortName});
  line.insert(line.end(), {"--jobs", jobs, "--to", out, "--"});
  for (const TClip& clip : clips) line.push_back(clip.Path);
  TSide side;
  side.Add(RunProgram(Limited(line, oneCore)));
  return side;
}

TSide RunLoop(const TBenchRoute& route, const std::vector<TClip>& clips, const std::string& out, bool oneCore) {
  EmptyFolder(out);
  TSide side;
  for (const TClip& clip : clips)
    side.Add(RunProgram(Limited(FfmpegLine(route, *clip.Kind, clip.Path, out + "/" + clip.Stem + route.Extension,
                                           clip.Bitrate),
                                oneCore)));
  return side;
}

struct TRow {
  std::vector<double> Paired, PairedCpu, Ours, Theirs, VersusOne;
  long PeakKiB = 0;
  bool Identical = true;
};

bool Measure(const TBenchRoute& route, const std::vector<TClip>& clips, const std::string& folder, int rounds,
             bool oneCore, TRow& row) {
  const std::string ours = folder + "/ours", theirs = folder + "/ffmpeg", single = folder + "/one-job";
  for (int i = 0; i < rounds; ++i) {
    TSide a, b, one;
    auto runTheirs = [&] { b = RunLoop(route, clips, theirs, oneCore); };
    if (i % 2) runTheirs();
    a = RunBatch(route, clips, ours, "auto", oneCore);
    if (oneCore) one = RunBatch(route, clips, single, "1", oneCore);
    if (i % 2 == 0) runTheirs();
    if (!a.Ok || !b.Ok || !one.Ok) {
      std::printf("%s: a run failed:\nours: %s\n--jobs 1: %s\nffmpeg: %s\n", route.Name, a.Text.c_str(),
                  one.Text.c_str(), b.Text.c_str());
      return false;
    }
    row.Paired.push_back(a.Seconds / b.Seconds);
    row.PairedCpu.push_back(a.CpuSeconds / b.CpuSeconds);
    row.Ours.push_back(a.Seconds);
    row.Theirs.push_back(b.Seconds);
    row.PeakKiB = std::max(row.PeakKiB, a.PeakKiB);
    if (oneCore) {
      row.VersusOne.push_back(a.Seconds / one.Seconds);
      row.Identical = row.Identical && FolderContents(ours) == FolderContents(single);
    }
    if (FolderContents(ours).size() != clips.size()) {
      std::printf("%s: %zu outputs of %zu clips\n", route.Name, FolderContents(ours).size(), clips.size());
      return false;
    }
  }
  return true;
}

// One row; false when its target is missed.
bool PrintRow(const TBenchRoute& route, const TRow& row, bool oneCore, int jobs) {
  const double paired = Median(row.Paired);
  const double versusOne = row.VersusOne.empty() ? 0 : Median(row.VersusOne);
  // Where auto keeps to one job (an encoder that threads itself over the cores there are), the
  // batch can only be as fast as the loop.
  const bool met = oneCore ? versusOne <= OneCoreSpread && jobs == 1 && row.Identical
                           : paired <= (jobs > 1 ? SeveralJobsTarget : OneJobTarget);
  std::string rounds;
  for (double ratio : row.Paired) rounds += (rounds.empty() ? "" : " ") + std::to_string(ratio).substr(0, 4);
  const std::string vsOne = oneCore ? std::to_string(versusOne).substr(0, 5) + (row.Identical ? "" : " DIFFER") : "-";
  std::printf("%-6s %-9s %4d %7.3f %7.3f %8.2f %8.2f %10s %7ld %7s %6s  %s\n", route.Name, oneCore ? "1 core" : "all",
              jobs, paired, Median(row.PairedCpu), Median(row.Ours), Median(row.Theirs), vsOne.c_str(),
              row.PeakKiB / 1024, LoadAverage().c_str(), met ? "met" : "MISSED", rounds.c_str());
  return met;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  TOptions options;
  if (!ReadOptions(argc, argv, options)) {
    std::fprintf(stderr, "usage: folder_bench [--rounds N] [--one-core-rounds N] [--clips N] [--formats NAME,...] "
                         "[--one-core-formats NAME,...]\n"
                         "formats: the route bench's names (DivX MP4 MPEG-1 Xvid MOV WMV PSP NTSC PAL 3GP MP3 H.264 WebM)\n");
    return 1;
  }
  const std::string folder = MakeTempFolder("folder_bench_");
  const int cores = UsableCores();
  std::printf("%d clips of 5-10 s (camera, screen, hd in turn), %d rounds on %d cores, %d on one; load average %s\n",
              options.Clips, options.Rounds, cores, options.OneCoreRounds, LoadAverage().c_str());
  EmptyFolder(folder + "/clips");
  const std::vector<TClip> clips = MakeClips(folder + "/clips", options.Clips);
  std::printf("%-6s %-9s %4s %7s %7s %8s %8s %10s %7s %7s %6s  %s\n", "format", "cores", "jobs", "paired", "cpu",
              "ours s", "loop s", "auto/j1", "job MiB", "load", "target", "rounds (ours / loop wall)");
  bool allMet = true;
  for (const bool oneCore : {false, true}) {
    const int rounds = oneCore ? options.OneCoreRounds : options.Rounds;
    if (rounds == 0) continue;
    for (const auto& name : oneCore ? options.OneCoreFormats : options.Formats) {
      const TBenchRoute& route = *FindRoute(name);
      TRow row;
      if (!Measure(route, clips, folder, rounds, oneCore, row)) {
        RemoveTree(folder);
        return 1;
      }
      const int jobs = JobCount(route.TabIndex, route.FormatIndex, options.Clips, oneCore ? 1 : cores);
      allMet &= PrintRow(route, row, oneCore, jobs);
    }
  }
  RemoveTree(folder);
  return allMet ? 0 : 2;
}
