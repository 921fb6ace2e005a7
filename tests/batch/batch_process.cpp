/*
 * Starts a program with its streams on pipes or on a pseudo-terminal, gathers what it writes until
 * the streams close, then reaps it and turns its wait status into an exit code. A TBatchProcess
 * owns the child and the parent's pipe ends from construction on; Finish consumes the output ends
 * and the pid, and the destructor cleans up whatever is left. Both ways of running share the
 * argument building and a deadline checked between short polls.
 */
#include "batch_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace {

using TClock = std::chrono::steady_clock;

// The pointers borrow from program and arguments, which must outlive the result. The casts only
// satisfy the exec functions' signature.
std::vector<char*> Argv(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// An end by signal has no exit code and becomes -1.
int ExitCodeOf(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace

TBatchProcess::TBatchProcess(const std::string& program, const std::vector<std::string>& arguments,
                             const std::string& workDir,
                             const std::vector<std::pair<std::string, std::string>>& environment, bool ownGroup) {
  int out[2], err[2], in[2];
  // Close-on-exec keeps these descriptors out of the started program; the copies made by dup2
  // below do not carry the flag and stay open there.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  std::vector<std::string> environmentText;
  for (char** entry = environ; *entry; ++entry) {
    const std::string text = *entry;
    bool replaced = false;
    // Comparing with the "=" included means TMPDIR replaces "TMPDIR=/tmp" but leaves
    // "TMPDIR2=/tmp" alone.
    for (const auto& [name, value] : environment) replaced |= text.starts_with(name + "=");
    if (!replaced) environmentText.push_back(text);
  }
  for (const auto& [name, value] : environment) environmentText.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once the vector is complete, since growing it could move the strings.
  for (auto& text : environmentText) envp.push_back(text.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  // The directory changes in the child only, so the tests' own working directory stays as it is.
  posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  // An empty mask lets the child receive signals even if the calling thread has them blocked.
  posix_spawnattr_setsigmask(&attributes, &none);
  short flags = POSIX_SPAWN_SETSIGMASK;
  if (ownGroup) {
    // Group 0 means a new group numbered like the child's pid, so kill(-Pid(), ...) reaches the
    // child and the processes that stay in its group.
    posix_spawnattr_setpgroup(&attributes, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attributes, flags);
  auto argv = Argv(program, arguments);
  const int rc = posix_spawn(&FPid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(out[1]);
  ::close(err[1]);
  ::close(in[0]);
  // The child's ends are closed in the parent first; while a write end stayed open here, reading
  // would never come to an end of file.
  FOut = out[0];
  FErr = err[0];
  FIn = in[1];
  if (rc != 0) {
    FPid = -1;
    // posix_spawn returns the error number itself, so rc is used and not errno.
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(rc));
  }
}

TBatchProcess::~TBatchProcess() {
  if (FPid > 0) {
    ::kill(FPid, SIGKILL);
    ::waitpid(FPid, nullptr, 0);
  }
  for (const int fd : {FOut, FErr, FIn})
    if (fd >= 0) ::close(fd);
}

// Both streams are read in turn as data arrives; reading one to its end first could block the
// child on a full pipe for the other. May be called once, since it gives up the pid.
TBatchResult TBatchProcess::Finish(int timeoutSeconds) {
  TBatchResult result;
  const auto deadline = TClock::now() + std::chrono::seconds(timeoutSeconds);
  bool killed = false;
  std::string* texts[] = {&result.Out, &result.Err};
  int fds[] = {FOut, FErr};
  while (fds[0] >= 0 || fds[1] >= 0) {
    if (!killed && TClock::now() > deadline) {
      ::kill(FPid, SIGKILL);
      killed = true;
    }
    pollfd entries[2] = {{fds[0], POLLIN, 0}, {fds[1], POLLIN, 0}};
    // The 200 ms limit makes the loop look at the deadline even when the program is silent.
    if (::poll(entries, 2, 200) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A closed stream has fd -1, which poll ignores, so the other one can go on alone.
      if (fds[i] < 0 || entries[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i], buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        ::close(fds[i]);
        fds[i] = -1;
      }
    }
  }
  // Both ends were closed in the loop; -1 keeps the destructor from closing numbers that may since
  // belong to other files.
  FOut = FErr = -1;
  int status = 0;
  ::waitpid(FPid, &status, 0);
  // After reaping, the pid may be given to another process, so the destructor must not signal it.
  FPid = -1;
  result.ExitCode = killed ? -1 : ExitCodeOf(status);
  return result;
}

TBatchResult RunOnTerminal(const std::string& program, const std::vector<std::string>& arguments,
                           const std::string& workDir, unsigned short columns,
                           const std::function<void(const std::string&)>& onOutput) {
  // Built before the fork, because allocating memory in the child is not async-signal-safe.
  auto argv = Argv(program, arguments);
  winsize size{};
  size.ws_row = 24;
  size.ws_col = columns;
  int master = -1;
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // Only async-signal-safe calls here. Standard input is the terminal, never written to.
    if (::chdir(workDir.c_str()) != 0) ::_exit(126);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  TBatchResult result;
  const auto deadline = TClock::now() + std::chrono::seconds(120);
  for (;;) {
    if (TClock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    pollfd entry{master, POLLIN, 0};
    if (::poll(&entry, 1, 200) <= 0) continue;
    char buffer[4096];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO: the program and everything holding the terminal have gone
    result.Out.append(buffer, static_cast<size_t>(n));
    // Gets the whole text so far, not just the new piece, so a pattern split across two reads is
    // still found. Line ends are still "\r\n" at this point.
    onOutput(result.Out);
  }
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.ExitCode = ExitCodeOf(status);
  std::string text;
  // Only a "\r" directly before "\n" is dropped: "10%\r20%\r\n" becomes "10%\r20%\n", so progress
  // redraws stay visible to the tests.
  for (size_t i = 0; i < result.Out.size(); ++i)
    if (!(result.Out[i] == '\r' && i + 1 < result.Out.size() && result.Out[i + 1] == '\n')) text.push_back(result.Out[i]);
  result.Out = std::move(text);
  return result;
}

// Existence is enough: an empty file, such as a name just reserved, ends the wait.
bool WaitForFile(const std::string& path, int timeoutSeconds) {
  const auto deadline = TClock::now() + std::chrono::seconds(timeoutSeconds);
  struct stat info;
  while (::stat(path.c_str(), &info) != 0) {
    if (TClock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}
