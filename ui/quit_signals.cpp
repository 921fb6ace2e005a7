#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <sys/signalfd.h>
#include <unistd.h>

#include <stdexcept>

TQuitSignals::TQuitSignals() {
  sigemptyset(&FSet);
  for (const int signal : {SIGHUP, SIGINT, SIGTERM}) {
    struct sigaction current {};
    if (::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    sigaddset(&FSet, signal);
  }
  if (::pthread_sigmask(SIG_BLOCK, &FSet, &FOldMask) != 0) throw std::runtime_error("cannot block the quit signals");
  FFd.Reset(::signalfd(-1, &FSet, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!FFd) {
    ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
    throw std::runtime_error("cannot watch the quit signals");
  }
}

TQuitSignals::~TQuitSignals() {
  delete FNotifier;
  FFd.Reset();
  ::pthread_sigmask(SIG_SETMASK, &FOldMask, nullptr);
}

void TQuitSignals::CloseOnSignal(QWidget& window) {
  delete FNotifier;
  FNotifier = new QSocketNotifier(FFd.Get(), QSocketNotifier::Read);
  connect(FNotifier, &QSocketNotifier::activated, this, [this, &window] {
    signalfd_siginfo info{};
    if (::read(FFd.Get(), &info, sizeof info) != static_cast<ssize_t>(sizeof info)) return;
    window.close();
    QCoreApplication::exit(128 + static_cast<int>(info.ssi_signo));
  });
}
