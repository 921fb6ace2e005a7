#pragma once

// Shared by the tool tests and benches: running child processes without a shell, making
// media fixtures with Debian's ffmpeg, and judging outputs with ffprobe (all from the test
// support library), in the form these suites read them.

#include "ffprobe_reader.h"
#include "fixture_catalogue.h"
#include "run_process.h"
#include "temp_folder.h"

#include <string>
#include <vector>

struct TRunOutput {
  int ExitCode = -1;   // -1 when killed by a signal
  std::string Text;    // standard output and standard error together, as the program sees them
  double Seconds = 0;  // wall time
  long PeakKiB = 0;    // maximum resident set size of the child
  double CpuSeconds = 0;  // user and system time of the child and its threads
};

// Runs arguments[0] (a path, or a name found on PATH) with the given arguments, killed after
// ten minutes. fileSizeLimit > 0 caps the size of any file the child writes (RLIMIT_FSIZE).
TRunOutput RunProgram(const std::vector<std::string>& arguments, long long fileSizeLimit = 0);

// The middle value (the mean of the two middle ones for an even count); what benches report of
// their rounds. values must not be empty.
double Median(std::vector<double> values);

// The machine's load average over the last minute, as /proc/loadavg gives it.
std::string LoadAverage();
