// The window's web link, and its run's Stop and Pause.

#include "divx_unit.h"

#include <QLabel>
#include <QPushButton>
#include <QUrl>

void TDivXForm::WebLabelClick() {
  const QUrl address(QStringLiteral("http://") + QString::fromLatin1(WebHostName));
  if (!FDialogs.OpenUrl(address)) {
    ShowBox(tr("Can't open %1 in a web browser.").arg(address.toString()), "ERROR", TMessageIcon::Error);
  }
}

void TDivXForm::StopButtonClick() {
  if (!FEngine->RunActive() || FEngine->Stopping()) return;
  Stop(*FEngine);
  // One Stop is enough; the run ends as soon as the tool is gone, and is not paused again.
  if (FEngine->Stopping()) {
    StopButton->setEnabled(false);
    PauseButton->setEnabled(false);
  }
}

void TDivXForm::PauseButtonClick() {
  if (!FEngine->RunActive() || FEngine->Stopping()) return;
  Pause(*FEngine, !FEngine->Paused());
}

void TDivXForm::Paused(bool paused) {
  PauseButton->setText(paused ? tr("Resume") : tr("Pause"));
  TWindowOps::Paused(paused);
}
