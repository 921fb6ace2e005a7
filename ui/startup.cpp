#include "startup.h"

#include "dialogs.h"
#include "divx_unit.h"
#include "quit_signals.h"

#include <QApplication>
#include <QEvent>

namespace {

// Calls back once, after the window's first paint event has been handled.
class TFirstPaintWatch : public QObject {
public:
  TFirstPaintWatch(QWidget& window, std::function<void(QWidget&)> onShown)
      : FWindow(window), FOnShown(std::move(onShown)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FWindow && event->type() == QEvent::Paint && FOnShown) {
      auto onShown = std::exchange(FOnShown, nullptr);
      QMetaObject::invokeMethod(this, [this, onShown] { onShown(FWindow); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  QWidget& FWindow;
  std::function<void(QWidget&)> FOnShown;
};

}  // namespace

int RunProgram(int& argc, char** argv, const std::function<void(QWidget&)>& onShown) {
  TQuitSignals quitSignals;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  TQtDialogs dialogs;
  TDivXForm DivXForm(dialogs);
  TFirstPaintWatch watch(DivXForm, onShown);
  if (onShown) DivXForm.installEventFilter(&watch);
  quitSignals.CloseOnSignal(DivXForm);
  DivXForm.show();
  return QApplication::exec();
}
