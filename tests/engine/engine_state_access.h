#pragma once

// Tests only: the engine's run state, to assert on what a run left in it and to stage states
// a run cannot reach by itself. The program reaches the engine through its named calls alone.

#include "convert_engine.h"
#include "tool_supervisor.h"

struct TConvertEngineTestAccess {
  static TRunState& State(TConvertEngine& engine) { return engine.FState; }
  static TToolSupervisor& Tool(TConvertEngine& engine) { return *engine.FProcess; }
  static TProcessInfo& ToolInfo(TToolSupervisor& tool) { return tool.FInfo; }
};

inline TRunState& EngineState(TConvertEngine& engine) { return TConvertEngineTestAccess::State(engine); }
inline TToolSupervisor& EngineTool(TConvertEngine& engine) { return TConvertEngineTestAccess::Tool(engine); }
// The record of the engine's last tool, to assert on and to stage.
inline TProcessInfo& EngineToolInfo(TConvertEngine& engine) {
  return TConvertEngineTestAccess::ToolInfo(TConvertEngineTestAccess::Tool(engine));
}
