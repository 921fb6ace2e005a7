#pragma once

#include "unique_fd.h"

#include <QObject>

#include <signal.h>

#include <iterator>

class QSocketNotifier;
class QWidget;

// The signals that end a desktop session's programs: SIGHUP (a logout, or the terminal the
// program was started from closed), SIGTERM and SIGINT. Their handler only writes the signal's
// number into a pipe that the event loop reads, the one thing a handler may safely do. They
// are caught rather than blocked, so that what the window starts (a web browser) does not
// inherit them blocked; a signal that whoever started the program made ignored stays ignored
// (nohup).
class TQuitSignals : public QObject {
public:
  TQuitSignals();   // throws std::runtime_error
  ~TQuitSignals() override;  // the signals' earlier actions back
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  // From now on (the event loop running) each of the signals closes the window, which ends a
  // run as closing it by hand does: the tool is ended and no empty reserved name is left.
  // The event loop then ends with 128 + the signal.
  void CloseOnSignal(QWidget& window);

private:
  static constexpr int Watched[] = {SIGHUP, SIGINT, SIGTERM};
  struct sigaction FOld[std::size(Watched)] = {};
  bool FCaught[std::size(Watched)] = {};
  TUniqueFd FRead, FWrite;
  QSocketNotifier* FNotifier = nullptr;
};
