/*
 * Turns quit signals into a window close on the event loop. The handler only writes the signal's
 * number to a pipe; a notifier reads it later, where calling Qt is allowed. The pipe's write end
 * is published before the handlers are installed, since a signal may arrive at once.
 */
#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace {

int QuitPipeWrite = -1;  // the handler's end of the pipe; one watch at a time

void OnQuitSignal(int signal) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const auto number = static_cast<unsigned char>(signal);
  if (::write(QuitPipeWrite, &number, 1) < 0) {
    // A full pipe holds enough signals already.
  }
  errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("cannot watch the quit signals");
  FRead.Reset(ends[0]);
  FWrite.Reset(ends[1]);
  QuitPipeWrite = FWrite.Get();
  for (size_t i = 0; i < std::size(Watched); ++i) {
    struct sigaction current {};
    // A signal already ignored, as under nohup, stays ignored.
    if (::sigaction(Watched[i], nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    FCaught[i] = ::sigaction(Watched[i], &action, &FOld[i]) == 0;
  }
}

TQuitSignals::~TQuitSignals() {
  for (size_t i = 0; i < std::size(Watched); ++i)
    if (FCaught[i]) ::sigaction(Watched[i], &FOld[i], nullptr);
  QuitPipeWrite = -1;
  delete FNotifier;
}

void TQuitSignals::CloseOnSignal(QWidget& window) {
  delete FNotifier;
  FNotifier = new QSocketNotifier(FRead.Get(), QSocketNotifier::Read);
  connect(FNotifier, &QSocketNotifier::activated, this, [this, &window] {
    unsigned char signal = 0;
    if (::read(FRead.Get(), &signal, 1) != 1) return;
    window.close();
    // Runs even if the window refuses to close; signal 15 gives exit code 143.
    QCoreApplication::exit(128 + signal);
  });
}
