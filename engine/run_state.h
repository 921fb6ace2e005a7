#pragma once

#include "unique_fd.h"

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

// The last tool started. ProcessId stays set after the tool ends, so "a tool has been
// started since the window was created" is ProcessId != 0; Ended remembers the reaped
// state so a reaped pid is never asked about again, and WaitStatus how it ended (waitpid's
// status; meaningful once Ended, and only when StatusKnown: a pid that was no longer our
// child has none).
struct TProcessInfo {
  pid_t ProcessId = 0;
  bool Ended = false;
  bool StatusKnown = false;
  int WaitStatus = 0;
};

// The state of the one conversion run that can be in progress. Fields keep the
// declaration order and the idle values the window starts with.
struct TRunState {
  std::string FAppPath;     // the program's folder, ending with "/"
  std::string FOutputDir;   // output folder; also moved to the folder of every added source
  std::string FOutputFile;  // current job's output
  std::string FSourceFile;  // current job's source (the row caption)
  std::string FTempFile;    // intermediate file of the MOV route, else empty
  std::string FSourceName;  // file-name part of FSourceFile
  TUniqueFd FStdOutRead;    // read end of the tool's stdout+stderr pipe (non-blocking)
  TUniqueFd FStdInRead;     // read end of the tool's stdin pipe (the tool's stdin; closed here once it runs)
  TUniqueFd FStdOutWrite;   // write end of the output pipe (the tool's stdout and stderr; closed here once it runs)
  TUniqueFd FStdInWrite;    // write end of the stdin pipe; never written
  uint32_t FBufferSize = 1024;  // pipe read chunk in bytes
  int FSecurity = 0;        // pipe2() flags, filled at every job start (close-on-exec)
  TProcessInfo FProcessInfo;
  bool FInsideCall = false;  // the engine is inside a client's call (a tick, a Convert): another waits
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
