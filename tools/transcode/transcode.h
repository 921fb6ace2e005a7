#pragma once

// The transcoding core's entry points, shared by both tools: RunTranscode runs one job
// (transcode_job.h), ProbeFile describes a source.

#include "transcode_job.h"

#include <string>

// Runs one job. The output is written into a file without a name (or, where the file system
// cannot make one, under a fresh temporary name beside it; see temporary_output.h) that gets
// OutputFile as its name only when complete; on failure nothing is left behind. Never throws.
TTranscodeResult RunTranscode(const TTranscodeJob& job);

// Prints nothing; used by the tools to describe a source ("Input #0, ..." text).
struct TProbeResult {
  bool Ok = false;
  std::string Message;        // failure line
  std::string Text;           // the description the probe prints
};
TProbeResult ProbeFile(const std::string& path);
