#pragma once

// Runs a program as a child process, without a shell, to its end or to a timeout. Its standard
// input is a pipe that is never written to and stays open until it ends, as the program gives
// its tools: a child that read it would hang there, and the timeout would say so.

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

struct TProcessOptions {
  double TimeoutSeconds = 600;  // then the child is killed (SIGKILL) and TimedOut set
  std::string WorkingFolder;    // "" = this process's
  bool MergeOutput = false;     // standard error into Out, in the order written, as a terminal shows it
  long long FileSizeLimit = 0;  // > 0: caps the size of any file the child writes (RLIMIT_FSIZE)
  // When the child's standard output first holds this text, it gets KillSignal (SIGKILL is
  // what the program sends when the window closes).
  std::string KillOnOutput;
  int KillSignal = SIGKILL;
  // In a process group of its own, which the timeout kills whole: for children that start
  // children of their own.
  bool OwnGroup = false;
};

struct TProcessResult {
  int ExitCode = -1;      // -1 when it ended by a signal, timed out or could not start
  int Signal = 0;         // the signal that ended it, 0 when it exited
  bool TimedOut = false;
  bool Killed = false;    // killed on purpose (KillOnOutput)
  std::string Out;        // standard output (and standard error with MergeOutput)
  std::string Err;        // standard error; "cannot start ..." when it could not start
  double Seconds = 0;     // wall time
  long PeakKiB = 0;       // maximum resident set size of the child
  double CpuSeconds = 0;  // user and system time of the child and its threads
};

// arguments[0] is a path, or a name found on PATH.
TProcessResult RunProcess(const std::vector<std::string>& arguments, const TProcessOptions& options = {});

// The velquin1 tests' spelling.
TProcessResult RunProcess(const std::vector<std::string>& arguments, double timeoutSeconds,
                          const std::string& workingFolder = "", const std::string& killOnOutput = "",
                          int killSignal = SIGKILL);

// A process's state as /proc shows it: 'R' running, 'S' sleeping, 'T' stopped (SIGSTOP), 'Z'
// ended and not yet reaped, ...; '?' when there is no such process.
char ProcessState(pid_t pid);
