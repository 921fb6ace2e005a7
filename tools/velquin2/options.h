#pragma once

// The FFmpeg-style command line of velquin2.dll turned into a transcoding job.

#include "transcode_job.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct TVelquin2Options {
  std::string InputFile;
  std::string OutputFile;  // empty: describe the input (the probe)
  TTranscodeJob Job;       // complete when OutputFile is set
};

// Fills options from the arguments after the program name. Returns "" on success,
// otherwise the one line to print.
std::string ParseVelquin2Arguments(const std::vector<std::string>& arguments, TVelquin2Options& options);

// "850kb" and "850k" are 850000, "2M" 2000000, a bare number below 1000 is kbit/s ("30" is
// 30000), a bare number from 1000 up is bit/s. False for anything else.
bool ParseBitRate(std::string_view text, int64_t& bitsPerSecond);
