#include "tool_supervisor.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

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


// The tools given up while they ran: each is watched on a thread of its own until it is gone.
// The threads are detached and share this state, so one that outlives the program's wait at its
// end touches nothing destroyed.
struct TAbandoned {
  std::mutex Mutex;
  std::condition_variable Done;
  int Live = 0;
};

std::shared_ptr<TAbandoned>& AbandonedState() {
  static auto* state = new std::shared_ptr<TAbandoned>(std::make_shared<TAbandoned>());
  return *state;
}

// At the program's end, every abandoned tool gets its grace and its kill before the program goes.
struct TAbandonedAtExit {
  ~TAbandonedAtExit() { (void)TToolSupervisor::WaitForAbandoned(TToolSupervisor::DefaultGraceMs + 1000); }
} AbandonedAtExit;

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int SendSignal(int pidfd, pid_t pid, int signal) {
  if (pidfd >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal, nullptr, 0));
  return ::kill(pid, signal);  // no pidfds here: the number is still our unreaped child's
}

pid_t Reap(pid_t pid, int options, int& status) {
  pid_t result;
  do {
    result = ::waitpid(pid, &status, options);
  } while (result < 0 && errno == EINTR);
  return result;
}

// Waits for an abandoned tool's end for at most graceMs, kills it after that, and reaps it.
void WatchAbandoned(pid_t pid, int pidfd, int64_t graceMs) {
  const int64_t deadline = NowMs() + graceMs;
  bool ended = false;
  int status = 0;
  while (!ended) {
    const int64_t left = deadline - NowMs();
    if (left <= 0) break;
    if (pidfd >= 0) {
      pollfd end{pidfd, POLLIN, 0};
      ended = ::poll(&end, 1, static_cast<int>(std::min<int64_t>(left, 1000))) > 0;
    } else {
      const pid_t result = Reap(pid, WNOHANG, status);
      if (result != 0) return;  // reaped, or no child of ours any more
      std::this_thread::sleep_for(std::chrono::milliseconds(std::min<int64_t>(left, 10)));
    }
  }
  if (!ended) (void)SendSignal(pidfd, pid, SIGKILL);
  (void)Reap(pid, 0, status);
}

}  // namespace

void ResetChildSignal() { (void)::signal(SIGCHLD, SIG_DFL); }

TToolSupervisor::~TToolSupervisor() { Release(); }

TToolEnd TToolSupervisor::End() const {
  if (FStartFailure.Error != 0) return {TToolEnd::TKind::NotStarted, FStartFailure.Error};
  if (const auto signal = EndSignal()) return {TToolEnd::TKind::Signalled, *signal};
  if (const auto code = ExitCode()) return {TToolEnd::TKind::Exited, *code};
  return {};
}

std::optional<int> TToolSupervisor::EndSignal() const {
  if (!FInfo.Ended || !FInfo.StatusKnown || !WIFSIGNALED(FInfo.WaitStatus)) return std::nullopt;
  return WTERMSIG(FInfo.WaitStatus);
}

std::optional<int> TToolSupervisor::ExitCode() const {
  if (!FInfo.Ended || !FInfo.StatusKnown || !WIFEXITED(FInfo.WaitStatus)) return std::nullopt;
  return WEXITSTATUS(FInfo.WaitStatus);
}

bool TToolSupervisor::Start(const std::vector<std::string>& arguments) {
  Release();
  FStartFailure = {};
  const auto fail = [&](int error, TFailureReason::TCode code) {
    FStartFailure.Code = code;
    FStartFailure.Error = error;
    ClosePipes();
    return false;
  };
  if (arguments.empty()) return fail(ENOENT, TFailureReason::TCode::NoTool);
  FStartFailure.Tool = arguments[0];
  // Every descriptor of ours is close-on-exec: the tool gets only the three the file
  // actions below put on 0, 1 and 2.
  if (!MakePipe(O_CLOEXEC, FOutputRead, FOutputWrite) || !MakePipe(O_CLOEXEC, FInputRead, FInputWrite))
    return fail(errno, TFailureReason::TCode::NoPipe);
  // Only our read end is non-blocking; the tool writes into an ordinary blocking pipe.
  const int flags = ::fcntl(FOutputRead.Get(), F_GETFL);
  if (flags < 0 || ::fcntl(FOutputRead.Get(), F_SETFL, flags | O_NONBLOCK) != 0)
    return fail(errno, TFailureReason::TCode::NoOutputPipe);

  TSpawnSetup setup;
  int rc = posix_spawn_file_actions_init(&setup.Actions);
  setup.ActionsMade = rc == 0;
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FInputRead.Get(), STDIN_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FOutputWrite.Get(), STDOUT_FILENO);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&setup.Actions, FOutputWrite.Get(), STDERR_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Descriptors other code in the process left inheritable do not reach the tool either.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&setup.Actions, STDERR_FILENO + 1);
#endif
  if (rc == 0) {
    rc = posix_spawnattr_init(&setup.Attributes);
    setup.AttributesMade = rc == 0;
  }
  // The tool starts with no blocked signals and default dispositions, whatever the window's
  // toolkit set for itself (an ignored SIGPIPE would otherwise be inherited), in a process
  // group of its own: a terminal's signals are the program's to pass on.
  sigset_t noSignals, allSignals;
  sigemptyset(&noSignals);
  sigfillset(&allSignals);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.Attributes, &noSignals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.Attributes, &allSignals);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.Attributes, 0);
  if (rc == 0)
    rc = posix_spawnattr_setflags(&setup.Attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> argv;
  argv.reserve(arguments.size() + 1);
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = 0;
  if (rc == 0) rc = posix_spawn(&pid, argv[0], &setup.Actions, &setup.Attributes, argv.data(), environ);
  if (rc != 0) return fail(rc, TFailureReason::TCode::SpawnFailed);
  FInfo = TProcessInfo{pid, false};
  FPaused = false;
  FStopAtMs.reset();
  // Opened before anything could reap the tool, so the number still names our child.
  FEndFd.Reset(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));  // close-on-exec
  // The tool has its own copies of these ends now. Ours go at once, so that the output pipe
  // reports its end when the tool (and whatever it started) is gone.
  FOutputWrite.Reset();
  FInputRead.Reset();
  return true;
}

bool TToolSupervisor::Running() {
  if (FInfo.ProcessId == 0 || FInfo.Ended) return false;
  int status = 0;
  const pid_t result = Reap(FInfo.ProcessId, WNOHANG, status);
  if (result == 0) return true;
  // Reaped now, or not our child any more (ECHILD): either way it will never run again.
  FInfo.Ended = true;
  FInfo.StatusKnown = result == FInfo.ProcessId;
  FInfo.WaitStatus = FInfo.StatusKnown ? status : 0;
  FPaused = false;
  return false;
}

size_t TToolSupervisor::BytesWaiting() const {
  if (!FOutputRead) return 0;
  int waiting = 0;
  if (::ioctl(FOutputRead.Get(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
  return static_cast<size_t>(waiting);
}

std::string TToolSupervisor::ReadWaiting(size_t maxBytes) {
  std::string bytes;
  const int fd = FOutputRead.Get();
  if (fd < 0) return bytes;
  const size_t chunk = std::max<size_t>(FBufferSize, 1);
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

bool TToolSupervisor::Signal(int signal) const {
  // Unreaped, the number cannot name another process; the pidfd could not even then.
  if (FInfo.ProcessId == 0 || FInfo.Ended) return false;
  return SendSignal(FEndFd.Get(), FInfo.ProcessId, signal) == 0;
}

void TToolSupervisor::Pause() {
  if (FPaused || !Running()) return;
  FPaused = Signal(SIGSTOP);
}

void TToolSupervisor::Resume() {
  if (!FPaused) return;
  FPaused = false;
  (void)Signal(SIGCONT);
}

void TToolSupervisor::Stop(int64_t nowMs, int64_t graceMs) {
  if (FStopAtMs || !Running()) return;
  // SIGTERM first: a tool that writes its output under a temporary name removes it before it
  // ends. A paused tool is continued after it, so that it can act on it.
  FStopAtMs = nowMs;
  FGraceMs = graceMs;
  (void)Signal(SIGTERM);
  Resume();
}

void TToolSupervisor::KillWhenOverdue(int64_t nowMs) {
  if (FStopAtMs && nowMs - *FStopAtMs >= FGraceMs && Running()) Kill();
}

void TToolSupervisor::Kill() {
  if (!Running()) return;
  (void)Signal(SIGKILL);
  FPaused = false;
}

void TToolSupervisor::Abandon(int64_t graceMs, std::function<void()> afterEnd) {
  if (!Running()) {
    ClosePipes();
    if (afterEnd) afterEnd();
    return;
  }
  (void)Signal(SIGTERM);
  (void)Signal(SIGCONT);
  const pid_t pid = FInfo.ProcessId;
  // From here the watching thread is the one that reaps it.
  FInfo.Ended = true;
  FInfo.StatusKnown = false;
  FPaused = false;
  FStopAtMs.reset();
  ClosePipes();
  auto state = AbandonedState();
  {
    const std::lock_guard<std::mutex> lock(state->Mutex);
    ++state->Live;
  }
  const int pidfd = FEndFd.Release();
  std::thread([state, pid, pidfd, graceMs, afterEnd = std::move(afterEnd)] {
    const TUniqueFd owned(pidfd);
    WatchAbandoned(pid, owned.Get(), graceMs);
    if (afterEnd) afterEnd();
    const std::lock_guard<std::mutex> lock(state->Mutex);
    --state->Live;
    state->Done.notify_all();
  }).detach();
}

bool TToolSupervisor::WaitForAbandoned(int64_t timeoutMs) {
  auto state = AbandonedState();
  std::unique_lock<std::mutex> lock(state->Mutex);
  return state->Done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return state->Live == 0; });
}

void TToolSupervisor::ClosePipes() {
  FOutputRead.Reset();
  FOutputWrite.Reset();
  FInputRead.Reset();
  FInputWrite.Reset();
  FEndFd.Reset();
}

void TToolSupervisor::Release() {
  if (Running()) Abandon(DefaultGraceMs);
  ClosePipes();
}
