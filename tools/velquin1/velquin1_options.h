#pragma once

// The command line of velquin1.dll (MEncoder's syntax) turned into one transcoding job.
// Pure: touches no file and no library, so every rule can be tested without media.

#include "transcode_job.h"

#include <string>
#include <vector>

// MEncoder's own defaults, used where a command line is silent.
inline constexpr int64_t LavcDefaultVideoBitRate = 800000;  // vbitrate=800
inline constexpr int LavcDefaultKeyInterval = 250;          // keyint=250
inline constexpr int64_t LavcDefaultAudioBitRate = 224000;  // abitrate=224
inline constexpr int64_t XvidDefaultBitRate = 687000;       // bitrate=687
inline constexpr int XvidMaxBFrames = 2;
inline constexpr double XvidKeyIntervalSeconds = 10;
inline constexpr int64_t LameDefaultBitRate = 128000;       // br=128
inline constexpr int LameDefaultAlgorithmQuality = 5;       // aq=5

struct TVelquin1Command {
  TTranscodeJob Job;  // Progress is left empty for the caller
  std::string Error;  // one line when the command cannot run; empty otherwise
  bool Ok() const { return Error.empty(); }
};

// arguments: the command line without the program's own name.
TVelquin1Command ParseVelquin1Command(const std::vector<std::string>& arguments);
