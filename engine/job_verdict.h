#pragma once

#include "run_events.h"

#include <cstdint>
#include <optional>
#include <string>

class TToolSupervisor;

// What a job's end means: why it failed, or how much of a damaged source its tool saved.

// What a failed job leaves to judge it by.
struct TFailedJob {
  const std::optional<TFailureReason>& OwnReason;  // the program's own, when no tool ran for the step
  const TToolSupervisor& Tool;                     // the step's tool, ended
  uint32_t ToolKind = 0;                           // which of the two tools it was
  const std::string& ToolText;                     // what it printed (or the last of it)
  bool ToolRan = false;
  const std::string& OutputDir;
  const std::string& WrittenFolder;                // the folder the step wrote into (the temporary one for an intermediate)
};

struct TFailureVerdict {
  TFailureReason Reason;
  TToolEnd End;
  // The output folder is gone, takes no files or is full: every row after this one would fail
  // the same, so the run ends.
  bool FolderFailed = false;
};

// The program's own reason when no tool ran for the step; the signal of a tool killed from
// outside (the engine's own kills end a run by Stop or Close, which fail no job); for a tool
// that ran and failed while the output folder is gone or refuses files, or whose last words
// say the folder it wrote into is full, the folder and the system's reason, which is the one a
// person can act on; else the tool's own words.
TFailureVerdict JudgeJobFailure(const TFailedJob& job);

// A converted job whose tool said it skipped damage: how much it converted of how much
// (sourceSeconds, the probe's length, where the tool did not say). The tool that says nothing
// of damage met none: an output shorter than the probe's length is no damage by itself (a clip
// whose sound ends before its picture).
std::optional<TJobSalvage> JudgeSalvage(int row, const std::string& toolText, double sourceSeconds);
