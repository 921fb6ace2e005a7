#pragma once

#include "run_events.h"
#include "unique_fd.h"

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The last tool started. ProcessId stays set after the tool ends, so "a tool has been
// started" is ProcessId != 0; Ended remembers the reaped state so a reaped pid is never asked
// about again, and WaitStatus how it ended (waitpid's status; meaningful once Ended, and only
// when StatusKnown: a pid that was no longer our child has none).
struct TProcessInfo {
  pid_t ProcessId = 0;
  bool Ended = false;
  bool StatusKnown = false;
  int WaitStatus = 0;
};

// The one owner of a tool process, from its spawn to its reaping: its stdin pipe (never
// written), its stdout+stderr pipe, its pidfd and a process group of its own, so that a
// terminal's Ctrl+C, Ctrl+\ or Ctrl+Z and fg reach only the program, which passes them on as
// Stop, Pause and Resume. Every signal goes through the pidfd, never to a bare number that
// may since name another process. Nothing here waits for a tool on the caller's thread: a
// tool given up while it runs (Abandon, the destructor) is ended with a grace period and
// reaped on a thread of its own.
class TToolSupervisor {
public:
  TToolSupervisor() = default;
  ~TToolSupervisor();  // a tool that still runs is abandoned (Abandon)
  TToolSupervisor(const TToolSupervisor&) = delete;
  TToolSupervisor& operator=(const TToolSupervisor&) = delete;

  // Creates both pipes and starts arguments[0] with arguments[1..] (no shell, no PATH search)
  // in a new process group, releasing an earlier tool first. Once the tool runs, only our ends
  // stay open. On failure nothing of this start stays open, StartFailure() says why and End()
  // is NotStarted with the errno; Info() still names the tool started before.
  bool Start(const std::vector<std::string>& arguments);
  // Why the last start failed, as data (NoTool, NoPipe, NoOutputPipe or SpawnFailed).
  const TFailureReason& StartFailure() const { return FStartFailure; }

  // Whether a tool has been started since this object was made (stays true after it ends).
  bool Started() const { return FInfo.ProcessId != 0; }
  const TProcessInfo& Info() const { return FInfo; }

  // Whether the last tool started still runs; reaps it the first time it is seen ended.
  bool Running();

  // How the last tool ended, once Running() has seen it end: Exited with its code, Signalled
  // with the signal, NotStarted with the errno of a start that failed; NoToolRan while it runs,
  // before any start, or when its status could not be read.
  TToolEnd End() const;
  std::optional<int> EndSignal() const;
  std::optional<int> ExitCode() const;

  // Bytes waiting in the output pipe (0 when no pipe is open).
  size_t BytesWaiting() const;
  // Reads what waits in the output pipe, in chunks of BufferSize(), at most maxBytes; never waits.
  std::string ReadWaiting(size_t maxBytes);
  uint32_t BufferSize() const { return FBufferSize; }
  void SetBufferSize(uint32_t bytes) { FBufferSize = bytes; }

  // A descriptor that becomes readable once the running tool has exited (its pidfd), for a
  // client to wait on instead of polling; -1 when there is none (or the system has no pidfds).
  // Closed by Release, so a client asks again after every call that may release.
  int EndFd() const { return FEndFd.Get(); }

  // The pipe ends this object holds, for a look from outside (-1: closed). The tool's own ends
  // are closed here as soon as it runs.
  struct TPipeEnds {
    int OutputRead = -1, OutputWrite = -1, InputRead = -1, InputWrite = -1;
  };
  TPipeEnds PipeEnds() const {
    return {FOutputRead.Get(), FOutputWrite.Get(), FInputRead.Get(), FInputWrite.Get()};
  }

  // Suspends (SIGSTOP) and continues (SIGCONT) a running tool.
  void Pause();
  void Resume();
  bool Paused() const { return FPaused; }

  // Asks a running tool to end (SIGTERM, then SIGCONT if it was paused, so that it can act on
  // it); KillWhenOverdue kills it once graceMs have passed since nowMs. Never waits.
  void Stop(int64_t nowMs, int64_t graceMs);
  bool Stopping() const { return FStopAtMs.has_value(); }
  void KillWhenOverdue(int64_t nowMs);

  // SIGKILL to a running tool; it is reaped by a later Running(). Never waits.
  void Kill();

  // The tool is given up: one that still runs is asked to end as Stop does and, should it not
  // within graceMs, killed, then reaped, all on a thread of the program's own; afterEnd runs
  // once it is gone (there, or here at once when no tool runs). The pipes close here and now.
  void Abandon(int64_t graceMs, std::function<void()> afterEnd = {});
  static constexpr int64_t DefaultGraceMs = 2000;

  // Closes the pipes and the end descriptor; a tool that still runs is abandoned first.
  void Release();

  // Waits at most timeoutMs for every abandoned tool to be gone: the program's end, so that
  // no tool outlives its grace unwatched. True when all are.
  static bool WaitForAbandoned(int64_t timeoutMs);

private:
  bool Signal(int signal) const;  // through the pidfd; false when the tool is gone
  void ClosePipes();

  friend struct TConvertEngineTestAccess;  // tests only: to stage a tool's record

  TUniqueFd FOutputRead;   // read end of the tool's stdout+stderr pipe (non-blocking)
  TUniqueFd FOutputWrite;  // the tool's end of it, closed here once the tool runs
  TUniqueFd FInputRead;    // the tool's stdin, closed here once it runs
  TUniqueFd FInputWrite;   // kept, never written: the tool's input neither delivers data nor ends
  TUniqueFd FEndFd;        // the pidfd
  uint32_t FBufferSize = 1024;  // pipe read chunk in bytes
  TProcessInfo FInfo;
  TFailureReason FStartFailure;  // why the last start failed; Error 0 once one succeeded
  bool FPaused = false;
  std::optional<int64_t> FStopAtMs;
  int64_t FGraceMs = DefaultGraceMs;
};

// SIGCHLD back to its default: a program started with it ignored would have the kernel reap
// its tools, and every tool's exit status would be lost. Called once at a program's start.
void ResetChildSignal();
