/*
 * Blocks the chosen signals and opens a signalfd for the same set, so they wait to be read instead
 * of interrupting the program.
 */
#include "signal_watch.h"

#include <pthread.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <stdexcept>

TSignalWatch::TSignalWatch(std::initializer_list<int> watched) {
  sigemptyset(&FSet);
  for (const int signal : watched) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&FSet, signal);
  }
  if (::pthread_sigmask(SIG_BLOCK, &FSet, &FOldMask) != 0) throw std::runtime_error("cannot block signals");
  FFd.Reset(::signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
  // The destructor does not run when a constructor throws, so the old mask is put back here.
  if (!FFd) {
    ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    throw std::runtime_error("cannot watch signals");
  }
}

TSignalWatch::~TSignalWatch() {
  FFd.Reset();
  ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

int TSignalWatch::Read() {
  signalfd_siginfo info{};
  // With nothing waiting the non-blocking read fails at once, which gives 0.
  if (::read(FFd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return 0;
  return static_cast<int>(info.ssi_signo);
}
