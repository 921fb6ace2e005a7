// Starts the program on the offscreen platform ten times and prints the median time until
// its window is first painted and its resident memory at that moment, each also as a
// ratio to its target (0.3 s, 60 MB); a ratio below 1 meets the target.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// Each run spawns the probe with its standard output on a pipe and times it from just before the
// spawn until its first line has arrived. RunOnce fills a sample from that line, and main gathers
// the samples and reduces them to medians. One failed run ends the bench with exit code 1, while a
// missed target shows only in the printed ratios. The platform variable has to be set before the
// first spawn, since the child is handed this process's environment.
extern char** environ;

namespace {

constexpr int Runs = 10;
constexpr double TargetSeconds = 0.3;
constexpr double TargetMegabytes = 60.0;

struct TSample {
  double Seconds = 0;
  double Megabytes = 0;
};

bool RunOnce(const char* probe, TSample& sample) {
  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  char* arguments[] = {const_cast<char*>(probe), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, probe, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  if (spawned != 0) {
    ::close(pipeEnds[0]);
    return false;
  }
  std::string output;
  char buffer[256];
  ssize_t count = 0;
  // The line may arrive in pieces. If the child exits without printing one, read returns 0, which
  // it can do only because the parent has closed its own write end.
  while (output.find('\n') == std::string::npos && (count = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
    output.append(buffer, static_cast<size_t>(count));
  }
  // Taken before waitpid, so the child's shutdown is not counted.
  const auto shown = std::chrono::steady_clock::now();
  ::close(pipeEnds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (output.rfind("shown ", 0) != 0) return false;
  long kilobytes = 0;
  // Index 6 is just past "shown ", and the newline ends the number.
  for (size_t i = 6; i < output.size() && output[i] >= '0' && output[i] <= '9'; ++i) {
    kilobytes = kilobytes * 10 + (output[i] - '0');
  }
  sample.Seconds = std::chrono::duration<double>(shown - start).count();
  // The probe's kB are 1024 bytes and the target's MB are 1,000,000, so 51200 kB becomes 52.4 MB.
  sample.Megabytes = kilobytes * 1024.0 / 1e6;
  return true;
}

// Sorts its own copy and needs at least one value. For ten runs it averages the sorted values at
// indexes 4 and 5.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const char* probe = argc > 1 ? argv[1] : QUELLIVO_STARTUP_PROBE;
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  std::vector<double> seconds;
  std::vector<double> megabytes;
  for (int run = 0; run < Runs; ++run) {
    TSample sample;
    if (!RunOnce(probe, sample)) {
      std::fprintf(stderr, "window_startup_bench: run %d of %s did not show the window\n", run + 1, probe);
      return 1;
    }
    seconds.push_back(sample.Seconds);
    megabytes.push_back(sample.Megabytes);
  }
  const double medianSeconds = Median(seconds);
  const double medianMegabytes = Median(megabytes);
  std::printf("window start-up, %d runs, offscreen\n", Runs);
  std::printf("  time until shown: median %.3f s  (min %.3f, max %.3f)  ratio to 0.3 s target: %.2f\n",
              medianSeconds, *std::min_element(seconds.begin(), seconds.end()),
              *std::max_element(seconds.begin(), seconds.end()), medianSeconds / TargetSeconds);
  std::printf("  resident memory:  median %.1f MB  ratio to 60 MB target: %.2f\n", medianMegabytes,
              medianMegabytes / TargetMegabytes);
  return 0;
}
