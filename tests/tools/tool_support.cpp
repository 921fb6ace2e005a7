#include "tool_support.h"

TRunOutput RunProgram(const std::vector<std::string>& arguments, long long fileSizeLimit) {
  TProcessOptions options;
  options.MergeOutput = true;
  options.FileSizeLimit = fileSizeLimit;
  const TProcessResult run = RunProcess(arguments, options);
  return {run.ExitCode, run.Out + run.Err, run.Seconds, run.PeakKiB, run.CpuSeconds};
}
