#pragma once

#include "run_state.h"

#include <cstdint>
#include <string>
#include <vector>

inline constexpr const char* FirstToolFileName = "velquin1.dll";   // MEncoder's syntax
inline constexpr const char* SecondToolFileName = "velquin2.dll";  // an older FFmpeg's syntax

// What to start for the current job. Arguments is what gets spawned (no shell);
// CommandLine is the same command as text, every path in double quotes, for display and tests.
struct TToolCommand {
  uint32_t ToolKind = 0;
  std::vector<std::string> Arguments;
  std::string CommandLine;
  bool Empty() const { return ToolKind == 0 || Arguments.empty(); }
};

// The command of the route step (output_formats.h) that the tab, the format and state.FStep
// name. Sets state.FToolKind; may set state.FBitrate (the default of a step that carries the
// bitrate) and state.FTempFile (a step that writes the intermediate file; may throw TTempFileError).
TToolCommand BuildToolCommand(TRunState& state, int tabIndex, int formatIndex);

