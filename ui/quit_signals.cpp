#include "quit_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

TQuitSignals::TQuitSignals() : FWatch({SIGHUP, SIGINT, SIGTERM}) {}

TQuitSignals::~TQuitSignals() { delete FNotifier; }

void TQuitSignals::CloseOnSignal(QWidget& window) {
  delete FNotifier;
  FNotifier = new QSocketNotifier(FWatch.Fd(), QSocketNotifier::Read);
  connect(FNotifier, &QSocketNotifier::activated, this, [this, &window] {
    const int signal = FWatch.Read();
    if (signal == 0) return;
    window.close();
    QCoreApplication::exit(128 + signal);
  });
}
