// Every route of both tabs against Debian's ffmpeg doing the same job with one command line, on
// sources of the kinds people bring, made here with ffmpeg:
//   camera  640x480 25 fps, a test card under moving grain (like a phone's video): H.264 + AAC, MP4
//   screen  1024x768 30 fps, flat colours that barely move (a screen recording): H.264 + AAC, MKV
//   hd      1280x720 30 fps, H.264 High + AAC 48 kHz, MP4
//   divx    640x480 25 fps test card, MPEG-4 (DX50) + MP3, AVI (the source earlier benches used)
// Our side is the route as the window runs it: on the decoder tab the probe, then each conversion
// step (the MP4 and MPEG-1 lines take the probe's bitrate, read as the engine reads it); on the
// encoder tab velquin1.dll's one step. Rounds alternate which side goes first. Printed per route
// and source: the median of each round's own wall ratio (ours / ffmpeg; the two sides run back to
// back, so slow spells of a shared machine hit both), the same for CPU time (user + system), the
// output size ratio, the peak memory ratio (our largest step) and the medians of both wall times.
// Targets: 0.85 where stages can overlap, 1.0 on H.264, WebM and MP3 (one encoder does nearly all
// the work for both sides).
// --load N runs it all beside N processes that keep a core busy each, to compare with an idle run.
//   build/bench/route_bench [--rounds N] [--seconds S] [--routes DivX,MP3,...] [--kinds camera,hd,...] [--load N]

#include "bench_routes.h"
#include "output_formats.h"
#include "route_commands.h"
#include "tool_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include <csignal>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool Chosen(const std::vector<std::string>& chosen, const std::string& name) {
  return chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end();
}

struct TOptions {
  int Rounds = 5;
  int Seconds = 60;
  int Load = 0;
  std::vector<std::string> Routes, Kinds;
};

bool ReadOptions(int argc, char** argv, TOptions& options) {
  for (int i = 1; i + 1 < argc; i += 2) {
    if (!std::strcmp(argv[i], "--rounds")) {
      options.Rounds = std::max(1, std::atoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--seconds")) {
      options.Seconds = std::max(1, std::atoi(argv[i + 1]));
    } else if (!std::strcmp(argv[i], "--load")) {
      options.Load = std::clamp(std::atoi(argv[i + 1]), 0, 16);
    } else if (!std::strcmp(argv[i], "--routes")) {
      options.Routes = SplitList(argv[i + 1]);
    } else if (!std::strcmp(argv[i], "--kinds")) {
      options.Kinds = SplitList(argv[i + 1]);
    } else {
      return false;
    }
  }
  if (argc % 2 == 0) return false;
  for (const auto& name : options.Routes)
    if (std::none_of(Routes().begin(), Routes().end(), [&](const TBenchRoute& r) { return name == r.Name; }))
      return false;
  for (const auto& name : options.Kinds)
    if (std::none_of(SourceKinds().begin(), SourceKinds().end(), [&](const TSourceKind& k) { return name == k.Name; }))
      return false;
  return true;
}

// One round of our side: the probe (decoder tab), then every step; times and CPU summed.
bool RunOurs(const TBenchRoute& route, const std::string& source, const std::string& output, TRunOutput& total) {
  total = RunRouteLikeTheEngine(route.TabIndex, route.FormatIndex, source, output);
  return total.ExitCode == 0;
}

struct TRow {
  std::vector<double> Paired, PairedCpu, Ours, Theirs, Memory;
  long long OurSize = 0, TheirSize = 0;
};

// Runs one route on one source for the given rounds; false (with the reason printed) when a run
// failed. bitrate is the probe's reading of the source, for ffmpeg's MP4 and MPEG-1 lines.
bool MeasureRoute(const TBenchRoute& route, const TSourceKind& kind, const std::string& source,
                  const std::string& folder, const std::string& bitrate, int rounds, TRow& row) {
  const std::string ours = folder + "/ours" + route.Extension, theirs = folder + "/ffmpeg" + route.Extension;
  for (int i = 0; i < rounds; ++i) {
    TRunOutput a, b;
    bool ok = true;
    if (i % 2 == 0) {
      ok = RunOurs(route, source, ours, a);
      b = RunProgram(FfmpegLine(route, kind, source, theirs, bitrate));
    } else {
      b = RunProgram(FfmpegLine(route, kind, source, theirs, bitrate));
      ok = RunOurs(route, source, ours, a);
    }
    if (!ok || b.ExitCode != 0) {
      std::printf("%s: a run failed:\nours: %s\nffmpeg: %s\n", route.Name, a.Text.c_str(), b.Text.c_str());
      return false;
    }
    row.Paired.push_back(a.Seconds / b.Seconds);
    row.PairedCpu.push_back(a.CpuSeconds / b.CpuSeconds);
    row.Ours.push_back(a.Seconds);
    row.Theirs.push_back(b.Seconds);
    row.Memory.push_back(static_cast<double>(a.PeakKiB) / static_cast<double>(std::max(1L, b.PeakKiB)));
    row.OurSize = FileSize(ours);
    row.TheirSize = FileSize(theirs);
  }
  return true;
}

// Busy children for --load: each spins on one core until the bench ends; they die with it too.
class TBusyProcesses {
 public:
  explicit TBusyProcesses(int count) {
    const pid_t parent = getpid();
    for (int i = 0; i < count; ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(0);  // the bench ended before the line above took effect
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) FChildren.push_back(pid);
    }
  }
  ~TBusyProcesses() {
    for (pid_t pid : FChildren) kill(pid, SIGKILL);
    for (pid_t pid : FChildren) waitpid(pid, nullptr, 0);
  }
  TBusyProcesses(const TBusyProcesses&) = delete;
  TBusyProcesses& operator=(const TBusyProcesses&) = delete;

 private:
  std::vector<pid_t> FChildren;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as soon as it is measured
  TOptions options;
  if (!ReadOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: route_bench [--rounds N] [--seconds S] [--routes NAME,...] [--kinds NAME,...] [--load N]\n"
                 "routes: DivX MP4 MPEG-1 Xvid MOV WMV PSP NTSC PAL 3GP MP3 H.264 WebM; "
                 "kinds: camera screen hd divx (default camera,screen,hd)\n");
    return 1;
  }
  if (options.Kinds.empty()) options.Kinds = {"camera", "screen", "hd"};
  const std::string folder = MakeTempFolder("route_bench_");
  TBusyProcesses busy(options.Load);
  std::printf("%d rounds of %d s sources, ours and ffmpeg alternating; %ld cores, %d busy processes beside, load "
              "average %s\n",
              options.Rounds, options.Seconds, sysconf(_SC_NPROCESSORS_ONLN), options.Load, LoadAverage().c_str());
  std::printf("%-7s %-7s %7s %7s %7s %7s %8s %8s %6s %7s  %s\n", "route", "source", "paired", "cpu", "size", "memory",
              "ours s", "ffmpeg s", "target", "load", "rounds (ours / ffmpeg wall)");
  bool allMet = true;
  for (const auto& kind : SourceKinds()) {
    if (!Chosen(options.Kinds, kind.Name)) continue;
    const std::string source = MakeSource(kind, folder, options.Seconds);
    // The engine falls back on the default bitrate when the probe reads none.
    std::string bitrate = ProbedBitrate(source);
    if (bitrate.empty()) bitrate = DefaultBitrate;
    for (const auto& route : Routes()) {
      if (!Chosen(options.Routes, route.Name)) continue;
      TRow row;
      if (!MeasureRoute(route, kind, source, folder, bitrate, options.Rounds, row)) {
        RemoveTree(folder);
        return 1;
      }
      double paired = Median(row.Paired);
      bool met = paired <= route.TimeTarget;
      allMet &= met;
      std::string rounds;
      for (double ratio : row.Paired) rounds += (rounds.empty() ? "" : " ") + std::to_string(ratio).substr(0, 4);
      std::printf("%-7s %-7s %7.3f %7.3f %7.3f %7.3f %8.2f %8.2f %6s %7s  %s\n", route.Name, kind.Name, paired,
                  Median(row.PairedCpu), static_cast<double>(row.OurSize) / static_cast<double>(row.TheirSize),
                  Median(row.Memory), Median(row.Ours), Median(row.Theirs), met ? "met" : "MISSED", LoadAverage().c_str(), rounds.c_str());
    }
  }
  RemoveTree(folder);
  return allMet ? 0 : 2;
}
