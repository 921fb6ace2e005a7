/*
 * Runs a child process with its output merged, and boils benchmark rounds and machine load down to
 * single values.
 */
#include "tool_support.h"

#include <algorithm>
#include <fstream>

TRunOutput RunProgram(const std::vector<std::string>& arguments, long long fileSizeLimit) {
  TProcessOptions options;
  options.MergeOutput = true;
  options.FileSizeLimit = fileSizeLimit;
  const TProcessResult run = RunProcess(arguments, options);
  return {run.ExitCode, run.Out + run.Err, run.Seconds, run.PeakKiB, run.CpuSeconds};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  // Sorted 1, 2, 3, 4 gives (2 + 3) / 2 = 2.5.
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string LoadAverage() {
  std::ifstream file("/proc/loadavg");
  std::string one;
  // Extraction stops at whitespace; an unreadable file leaves the text empty.
  file >> one;
  return one;
}
