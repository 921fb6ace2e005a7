/*
 * Starts a child with fork and exec, collects its output through pipes and reports how it ended
 * and what it used. RunProcess makes the pipes, StartChild wires them up on the child's side, and
 * the parent polls until both outputs close or the deadline passes, then reaps the child. A fourth
 * pipe carries the errno of a failed start, which tells that failure apart from a program that
 * exits with 127 itself.
 */
#include "run_process.h"

#include <fstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace {

// Sole owner of a descriptor: it cannot be copied, and Reset may be called early because it stores
// -1, so the destructor does not close the same number twice.
class TFd {
public:
  explicit TFd(int fd = -1) : FFd(fd) {}
  ~TFd() { Reset(); }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  void Reset() {
    if (FFd >= 0) ::close(FFd);
    FFd = -1;
  }

private:
  int FFd;
};

struct TPipe {
  TFd Read, Write;
};

TPipe MakePipe() {
  int fds[2];
  // Close-on-exec keeps the pipe ends out of the new program; dup2 clears the flag on the standard
  // streams it makes.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  return {TFd(fds[0]), TFd(fds[1])};
}

// In the forked child: only async-signal-safe calls. A failure is written to report as errno.
[[noreturn]] void StartChild(char* const* argv, const TProcessOptions& options, const TPipe& in, const TPipe& out,
                             const TPipe& err, const TPipe& report) {
  if (options.OwnGroup) ::setpgid(0, 0);
  ::dup2(in.Read.Get(), STDIN_FILENO);
  ::dup2(out.Write.Get(), STDOUT_FILENO);
  ::dup2(options.MergeOutput ? out.Write.Get() : err.Write.Get(), STDERR_FILENO);
  if (options.FileSizeLimit > 0) {
    // Soft and hard limit are both set, so an unprivileged child cannot raise it again.
    struct rlimit limit = {static_cast<rlim_t>(options.FileSizeLimit), static_cast<rlim_t>(options.FileSizeLimit)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  if (options.WorkingFolder.empty() || ::chdir(options.WorkingFolder.c_str()) == 0) ::execvp(argv[0], argv);
  // Reached only when chdir or execvp failed. The errno is saved before write can change it.
  const int error = errno;
  [[maybe_unused]] ssize_t ignored = ::write(report.Write.Get(), &error, sizeof error);
  ::_exit(127);
}

}  // namespace

// Needs at least one argument, as arguments[0] names the program. Throws when a pipe or the fork
// fails; a program that cannot start is reported in Err instead.
TProcessResult RunProcess(const std::vector<std::string>& arguments, const TProcessOptions& options) {
  TProcessResult result;
  TPipe in = MakePipe(), out = MakePipe(), err = MakePipe(), report = MakePipe();
  std::vector<char*> argv;
  for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed for " + arguments[0]);
  if (pid == 0) StartChild(argv.data(), options, in, out, err, report);
  // Set on both sides, so the group exists before either of us can signal it.
  if (options.OwnGroup) ::setpgid(pid, pid);
  in.Read.Reset();
  // The parent's copies of the write ends must go, or the reads below would not see end of file
  // after the child exits. in.Write stays open until return.
  out.Write.Reset();
  err.Write.Reset();
  report.Write.Reset();

  const auto deadline = start + std::chrono::duration<double>(options.TimeoutSeconds);
  bool outOpen = true, errOpen = true;
  // Ends when both outputs are closed, not when the child exits, so a grandchild that holds one
  // keeps it going. With MergeOutput the error pipe closes at exec.
  while (outOpen || errOpen) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.TimedOut = true;
      ::kill(options.OwnGroup ? -pid : pid, SIGKILL);
      break;
    }
    // poll skips an entry whose descriptor is -1, so a closed output does not wake it again and
    // again.
    pollfd fds[2] = {{outOpen ? out.Read.Get() : -1, POLLIN, 0}, {errOpen ? err.Read.Get() : -1, POLLIN, 0}};
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    char buffer[65536];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? result.Out : result.Err).append(buffer, static_cast<size_t>(n));
        // The whole of Out is searched, so a text split over two reads is still found; Killed
        // makes the signal go out once.
        if (i == 0 && !options.KillOnOutput.empty() && !result.Killed &&
            result.Out.find(options.KillOnOutput) != std::string::npos) {
          ::kill(pid, options.KillSignal);
          result.Killed = true;
        }
      } else if (n == 0 || errno != EINTR) {
        (i == 0 ? outOpen : errOpen) = false;
      }
    }
  }
  int status = 0;
  struct rusage usage {};
  // wait4 rather than waitpid, as it also returns this one child's resource usage.
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  result.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.PeakKiB = usage.ru_maxrss;
  result.CpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  int startError = 0;
  // A successful exec closed the write end, so this reads 0 bytes; a failed start left one whole
  // int. ExitCode then stays -1 although the child exited with 127.
  if (::read(report.Read.Get(), &startError, sizeof startError) == static_cast<ssize_t>(sizeof startError)) {
    result.Err += "cannot start " + arguments[0] + ": " + std::strerror(startError);
    return result;
  }
  if (WIFEXITED(status) && !result.TimedOut) result.ExitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.Signal = WTERMSIG(status);
  return result;
}

TProcessResult RunProcess(const std::vector<std::string>& arguments, double timeoutSeconds,
                          const std::string& workingFolder, const std::string& killOnOutput, int killSignal) {
  // MergeOutput, FileSizeLimit and OwnGroup keep their defaults here.
  TProcessOptions options;
  options.TimeoutSeconds = timeoutSeconds;
  options.WorkingFolder = workingFolder;
  options.KillOnOutput = killOnOutput;
  options.KillSignal = killSignal;
  return RunProcess(arguments, options);
}

char ProcessState(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  std::getline(file, stat);
  // "pid (name) S ...": the name may hold anything, so the state follows the last ')'.
  const size_t close = stat.rfind(')');
  // The state is two places after the bracket: in "42 (a) b) S 1" the last one is followed by a
  // space, then S. With no such process the line is empty and the result is '?'.
  return close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
}
