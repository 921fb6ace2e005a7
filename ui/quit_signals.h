#pragma once

#include "signal_watch.h"

#include <QObject>

class QSocketNotifier;
class QWidget;

// The signals that end a desktop session's programs: SIGHUP (a logout, or the terminal the
// program was started from closed), SIGTERM and SIGINT. Blocked and read from a signalfd in
// the event loop, so nothing runs in a handler. Made before the application object, so that
// no thread Qt starts later can take one of them (signal_watch.h).
class TQuitSignals : public QObject {
public:
  TQuitSignals();
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

  // From now on (the event loop running) each of the signals closes the window, which ends a
  // run as closing it by hand does: the tool is ended and no empty reserved name is left.
  // The event loop then ends with 128 + the signal.
  void CloseOnSignal(QWidget& window);

private:
  TSignalWatch FWatch;
  QSocketNotifier* FNotifier = nullptr;
};
