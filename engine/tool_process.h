#pragma once

#include "run_state.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// The child-process side of a job step: one tool, its stdin pipe (never written) and its
// stdout+stderr pipe. It keeps its descriptors and process in the run state's fields
// (FStdOutRead ... FStdInWrite, FSecurity, FProcessInfo), so the run state always tells
// what is open and which tool was started last; the engine's logic sees only these calls.
class TToolProcess {
public:
  explicit TToolProcess(TRunState& state) : FState(state) {}
  ~TToolProcess();  // kills and reaps a tool still running, closes the pipes
  TToolProcess(const TToolProcess&) = delete;
  TToolProcess& operator=(const TToolProcess&) = delete;

  // Creates both pipes and starts arguments[0] with arguments[1..] (no shell, no PATH
  // search), releasing an earlier step first. Once the tool runs, only our ends stay open
  // (FStdOutRead, FStdInWrite). On failure nothing of this start stays open and errorText
  // says why; FProcessInfo then still names the tool started before.
  bool Start(const std::vector<std::string>& arguments, std::string& errorText);

  // Whether a tool has been started since this object was made (stays true after it ends).
  bool Started() const { return FState.FProcessInfo.ProcessId != 0; }

  // Whether the last tool started still runs; reaps it the first time it is seen ended.
  bool Running();

  // How the last tool started ended, once Running() has seen it end: the signal that killed
  // it, or its exit code; nothing while it runs or when its status could not be read.
  std::optional<int> EndSignal() const;
  std::optional<int> ExitCode() const;

  // Bytes waiting in the output pipe (0 when no pipe is open).
  size_t BytesWaiting() const;

  // Reads what waits in the output pipe, in chunks of FBufferSize, at most maxBytes; never waits.
  std::string ReadWaiting(size_t maxBytes);

  // A descriptor that becomes readable once the running tool has exited (its pidfd), for a
  // client to wait on instead of polling; -1 when there is none (or the system has no pidfds).
  // Closed with the pipes by Release, so a client asks again after every call that may release.
  int EndFd() const { return FEndFd.Get(); }

  // SIGKILL and reap a running tool; failures are ignored (it may have ended by itself).
  void Terminate();

  // Closes the four pipe ends and the end descriptor, and reaps the tool (killing it first if
  // it still runs).
  void Release();

private:
  TRunState& FState;
  TUniqueFd FEndFd;
};
