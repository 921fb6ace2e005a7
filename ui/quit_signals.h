#pragma once

#include "unique_fd.h"

#include <QObject>

#include <signal.h>

#include <functional>

class QSocketNotifier;
class QWidget;

// The signals that end a desktop session's programs: SIGHUP (a logout, or the terminal the
// program was started from closed), SIGTERM and SIGINT. Blocked and read from a signalfd in
// the event loop, so nothing runs in a handler. Made before the application object, so that
// no thread Qt starts later can take one of them; one that whoever started the program made
// ignored stays ignored (nohup).
class TQuitSignals : public QObject {
public:
  TQuitSignals();
  ~TQuitSignals() override;  // the signals as they were
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  // From now on (the event loop running) each of the signals closes the window, which ends a
  // run as closing it by hand does: the tool is ended and no empty reserved name is left.
  // The event loop then ends with 128 + the signal.
  void CloseOnSignal(QWidget& window);

private:
  sigset_t FSet{}, FOldMask{};
  TUniqueFd FFd;
  QSocketNotifier* FNotifier = nullptr;
};
