// Dead time between the end of one step's tool and the start of the next step's, driven by
// the real 100 ms poll interval, over many short jobs: encoder jobs (one step each) and
// decoder jobs (probe, then conversion). Printed as a ratio to the poll interval; a run
// that ends a step only on a tick after the one that read the tool's last text averages
// about 1.5, one that ends it on the tick that finds the tool ended about 0.5.
#include "fake_window.h"
#include "convert_engine.h"
#include "temp_folder.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr auto PollInterval = std::chrono::milliseconds(100);

struct TToolSpan {
  long long StartNs, EndNs;
};

std::vector<TToolSpan> ReadSpans(const std::string& log) {
  std::ifstream in(log);
  std::vector<TToolSpan> spans;
  std::string what;
  long long ns;
  while (in >> what >> ns) {
    if (what == "start")
      spans.push_back({ns, 0});
    else if (!spans.empty())
      spans.back().EndNs = ns;
  }
  return spans;
}

// Runs one list at the real cadence; returns each gap between a tool's end and the next start.
std::vector<double> MeasureRun(const std::string& programDir, int tab, int jobs) {
  const TTempDir workFolder;
  const std::string& work = workFolder.Path;
  const std::string log = work + "tools.log";
  ::setenv("QUELLIVO_BENCH_LOG", log.c_str(), 1);
  fs::create_directory(work + "out");

  TFakeWindow window;
  window.Tab = tab;
  window.Format = 0;
  TSourceList& list = window.ActiveList();
  for (int i = 0; i < jobs; ++i) {
    const std::string source = work + "clip" + std::to_string(i) + ".avi";
    std::ofstream(source) << "x";
    list.AddRow(source, false);
  }
  {
    TWindowEngine engine(window, programDir);
    engine.SetOutputDir(work + "out/");
    engine.StartRun();
    // A timer that fires every 100 ms on a fixed grid, as the window's would.
    auto next = Clock::now() + PollInterval;
    while (window.TimerOn) {
      std::this_thread::sleep_until(next);
      next += PollInterval;
      engine.Tick();
    }
  }
  const auto spans = ReadSpans(log);
  std::vector<double> gaps;
  for (size_t i = 1; i < spans.size(); ++i)
    gaps.push_back(static_cast<double>(spans[i].StartNs - spans[i - 1].EndNs) / 1e6);
  return gaps;
}

int main() {
  const TTempDir programFolder;
  const std::string& programDir = programFolder.Path;
  for (const char* name : {"velquin1.dll", "velquin2.dll"})
    fs::copy_file(BENCH_FAKE_TOOL, programDir + name, fs::copy_options::overwrite_existing);

  std::vector<double> gaps = MeasureRun(programDir, 0, 30);
  const size_t encoderGaps = gaps.size();
  const auto decoder = MeasureRun(programDir, 1, 15);
  gaps.insert(gaps.end(), decoder.begin(), decoder.end());
  if (gaps.empty()) {
    std::puts("no steps measured");
    return 1;
  }

  const double interval = static_cast<double>(PollInterval.count());
  double sum = 0;
  for (double g : gaps) sum += g;
  const double mean = sum / static_cast<double>(gaps.size());
  std::vector<double> sorted = gaps;
  std::sort(sorted.begin(), sorted.end());
  std::printf("steps measured: %zu (%zu between encoder jobs, %zu in and between decoder jobs)\n", gaps.size(),
              encoderGaps, gaps.size() - encoderGaps);
  std::printf("dead time per step: mean %.1f ms, median %.1f ms, max %.1f ms\n", mean, sorted[sorted.size() / 2],
              sorted.back());
  std::printf("dead time / poll interval (100 ms): %.2f (target <= 1.20)\n", mean / interval);
  return mean / interval <= 1.2 ? 0 : 2;
}
