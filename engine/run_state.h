#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The state of the one conversion run that can be in progress; its tool is the supervisor's
// (tool_supervisor.h). Fields keep the declaration order and the idle values the window
// starts with.
struct TRunState {
  std::string FAppPath;     // the program's folder, ending with "/"
  std::string FOutputDir;   // the run request's output folder
  std::string FOutputFile;  // current job's output
  std::string FSourceFile;  // current job's source (the row caption)
  std::string FTempFile;    // intermediate file of the MOV route, else empty
  std::string FSourceName;  // file-name part of FSourceFile
  int32_t FCurrentIndex = -1;
  uint32_t FToolKind = 0;   // 0 none, 1 velquin1.dll, 2 velquin2.dll
  int32_t FStep = 0;        // 1 encode/probe, then the decoder format's steps (output_formats.h)
  std::string FBitrate;     // probe's bitrate text in kb/s, empty when none
  uint32_t FDuration = 0;   // probe's duration in whole seconds, 0 when none
  std::vector<std::string> FProbeLines;  // one entry per poll of the probe step
  std::string FPendingBytes;  // an incomplete UTF-8 character cut off by the last read
};

// The folder of the running executable, ending with "/" (from /proc/self/exe).
std::string GetAppPath();
