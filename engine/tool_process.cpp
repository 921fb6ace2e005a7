#include "tool_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern char** environ;

namespace {

// A pipe end that landed on 0, 1 or 2 (our own standard streams were closed) would be
// overwritten by the child's dup2 calls; move it above them.
bool MoveAboveStdStreams(TUniqueFd& fd) {
  if (fd.Get() > STDERR_FILENO) return true;
  const int moved = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (moved < 0) return false;
  fd.Reset(moved);
  return true;
}

bool MakePipe(int flags, TUniqueFd& readEnd, TUniqueFd& writeEnd) {
  int ends[2];
  if (::pipe2(ends, flags) != 0) return false;
  readEnd.Reset(ends[0]);
  writeEnd.Reset(ends[1]);
  return MoveAboveStdStreams(readEnd) && MoveAboveStdStreams(writeEnd);
}

// Frees the spawn attributes and file actions on every way out of Start.
struct TSpawnSetup {
  posix_spawn_file_actions_t Actions;
  posix_spawnattr_t Attributes;
  bool ActionsMade = false, AttributesMade = false;
  ~TSpawnSetup() {
    if (ActionsMade) posix_spawn_file_actions_destroy(&Actions);
    if (AttributesMade) posix_spawnattr_destroy(&Attributes);
  }
};

}  // namespace

TToolProcess::~TToolProcess() { Release(); }

std::optional<int> TToolProcess::EndSignal() const {
  const TProcessInfo& info = FState.FProcessInfo;
  if (!info.Ended || !info.StatusKnown || !WIFSIGNALED(info.WaitStatus)) return std::nullopt;
  return WTERMSIG(info.WaitStatus);
}

std::optional<int> TToolProcess::ExitCode() const {
  const TProcessInfo& info = FState.FProcessInfo;
  if (!info.Ended || !info.StatusKnown || !WIFEXITED(info.WaitStatus)) return std::nullopt;
  return WEXITSTATUS(info.WaitStatus);
}

bool TToolProcess::Start(const std::vector<std::string>& arguments, std::string& errorText) {
  Release();
  if (arguments.empty()) {
    errorText = "no tool to start";
    return false;
  }
  // Every descriptor of ours is close-on-exec: the tool gets only the three the file
  // actions below put on 0, 1 and 2.
  FState.FSecurity = O_CLOEXEC;
  if (!MakePipe(FState.FSecurity, FState.FStdOutRead, FState.FStdOutWrite) ||
      !MakePipe(FState.FSecurity, FState.FStdInRead, FState.FStdInWrite)) {
    errorText = std::string("cannot create a pipe: ") + std::strerror(errno);
    Release();
    return false;
  }
  // Only our read end is non-blocking; the tool writes into an ordinary blocking pipe.
  const int flags = ::fcntl(FState.FStdOutRead.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(FState.FStdOutRead.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    errorText = std::string("cannot set up the output pipe: ") + std::strerror(errno);
    Release();
    return false;
  }

  TSpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.Actions);
  setup.ActionsMade = rc == 0;
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FState.FStdInRead.Get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FState.FStdOutWrite.Get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FState.FStdOutWrite.Get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other code in the process left inheritable do not reach the tool either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.Actions, STDERR_FILENO + 1);
#endif
  if (rc == 0) {
    rc = posix_spawnattr_init(&setup.Attributes);
    setup.AttributesMade = rc == 0;
  }
  // The tool starts with no blocked signals and default dispositions, whatever the window's
  // toolkit set for itself (an ignored SIGPIPE would otherwise be inherited).
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.Attributes, &noSignals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.Attributes, &allSignals);
  if (rc == 0) rc = posix_spawnattr_setflags(&setup.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &setup.Actions, &setup.Attributes, argv.data(), environ);
  if (rc != 0) {
    errorText = arguments[0] + ": " + std::strerror(rc);
    Release();
    return false;
  }
  FState.FProcessInfo = TProcessInfo{pid, false};
  // Opened before anything could reap the tool, so the number still names our child.
  FEndFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec
  // The tool has its own copies of these ends now. Ours go at once, so that the output pipe
  // reports its end when the tool (and whatever it started) is gone.
  FState.FStdOutWrite.Reset();
  FState.FStdInRead.Reset();
  return true;
}

bool TToolProcess::Running() {
  TProcessInfo& info = FState.FProcessInfo;
  if (info.ProcessId == 0 || info.Ended) return false;
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(info.ProcessId, &status, WNOHANG);
  } while (result < 0 && errno == EINTR);
  if (result == 0) return true;
  // Reaped now, or not our child any more (ECHILD): either way it will never run again.
  info.Ended = true;
  info.StatusKnown = result == info.ProcessId;
  info.WaitStatus = info.StatusKnown ? status : 0;
  return false;
}

size_t TToolProcess::BytesWaiting() const {
  if (!FState.FStdOutRead) return 0;
  int waiting = 0;
  if (::ioctl(FState.FStdOutRead.Get(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<size_t>(waiting);
}

std::string TToolProcess::ReadWaiting(size_t maxBytes) {
  std::string bytes;
  const int fd = FState.FStdOutRead.Get();
  if (fd < 0) return bytes;
  const size_t chunk = std::max<size_t>(FState.FBufferSize, 1);
  while (bytes.size() < maxBytes && BytesWaiting() > 0) {
    const size_t want = std::min(chunk, maxBytes - bytes.size());
    const size_t old = bytes.size();
    bytes.resize(old + want);
    ssize_t got;
    do {
      got = ::read(fd, bytes.data() + old, want);
    } while (got < 0 && errno == EINTR);
    bytes.resize(old + static_cast<size_t>(std::max<ssize_t>(got, 0)));
    if (got <= 0) break;  // EAGAIN: nothing after all; 0: the tool has ended and everything was read
  }
  return bytes;
}

void TToolProcess::Terminate() {
  if (!Running()) return;
  TProcessInfo& info = FState.FProcessInfo;
  if (::kill(info.ProcessId, SIGKILL) != 0) return;  // ignored, as any failure to terminate
  int status = 0;
  pid_t result;
  do {
    result = ::waitpid(info.ProcessId, &status, 0);
  } while (result < 0 && errno == EINTR);
  info.Ended = true;
  info.StatusKnown = result == info.ProcessId;
  info.WaitStatus = info.StatusKnown ? status : 0;
}

void TToolProcess::Release() {
  Terminate();
  FState.FStdOutRead.Reset();
  FState.FStdOutWrite.Reset();
  FState.FStdInRead.Reset();
  FState.FStdInWrite.Reset();
  FEndFd.Reset();
}
