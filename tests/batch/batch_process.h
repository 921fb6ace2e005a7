#pragma once

// Runs quellivo-batch as a shell would, with standard output and standard error apart, or on
// a terminal of its own. Its standard input is always an open pipe that is never written to:
// a program that read it would hang there, so the tests would not pass.

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

struct TBatchResult {
  int ExitCode = -1;  // -1 when it ended by a signal or had to be killed
  std::string Out, Err;
};

class TBatchProcess {
public:
  // Starts program with arguments in workDir; environment: ours with the given names set.
  // ownGroup puts it in a process group of its own, as a shell's foreground job is.
  TBatchProcess(const std::string& program, const std::vector<std::string>& arguments, const std::string& workDir,
                const std::vector<std::pair<std::string, std::string>>& environment = {}, bool ownGroup = false);
  ~TBatchProcess();  // kills and reaps it if Finish was not called
  TBatchProcess(const TBatchProcess&) = delete;
  TBatchProcess& operator=(const TBatchProcess&) = delete;

  pid_t Pid() const { return FPid; }
  // Reads both streams to their end and reaps it; kills it after timeoutSeconds.
  TBatchResult Finish(int timeoutSeconds = 120);

private:
  pid_t FPid = -1;
  int FOut = -1, FErr = -1, FIn = -1;
};

// Runs program on a pseudo-terminal `columns` wide; onOutput sees everything written so far
// after each read, and may act on it (write to a FIFO the fake tool waits on, say). Returns
// the terminal's text with its "\r\n" line ends turned back into "\n", and the exit code.
TBatchResult RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workDir, unsigned short columns,
                           const std::function<void(const std::string&)>& onOutput);

// Waits until done() holds; false after timeoutSeconds.
template <class TPredicate>
bool WaitFor(TPredicate done, int timeoutSeconds = 60) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Waits until path exists; false after timeoutSeconds.
bool WaitForFile(const std::string& path, int timeoutSeconds = 60);
