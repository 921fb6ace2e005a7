#pragma once

// Tests only: the engine's run state, to assert on what a run left in it and to stage states
// a run cannot reach by itself. The program reaches the engine through its named calls alone.

#include "convert_engine.h"

struct TConvertEngineTestAccess {
  static TRunState& State(TConvertEngine& engine) { return engine.FState; }
};

inline TRunState& EngineState(TConvertEngine& engine) { return TConvertEngineTestAccess::State(engine); }
