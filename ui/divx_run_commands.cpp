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
  FEngine->StopRun();
  // One Stop is enough; the run ends as soon as the tool is gone, and is not paused again.
  if (FEngine->Stopping()) {
    StopButton->setEnabled(false);
    PauseButton->setEnabled(false);
  }
}

void TDivXForm::PauseButtonClick() {
  if (!FEngine->RunActive() || FEngine->Stopping()) return;
  if (FEngine->Paused())
    FEngine->ResumeRun();
  else
    FEngine->PauseRun();
}

void TDivXForm::Paused(bool paused) {
  const QString fileText = FileCountLabel->text();
  PauseButton->setText(paused ? tr("Resume") : tr("Pause"));
  TWindowOps::Paused(paused);
  // A paused run still tells where in the list it is.
  if (paused && !fileText.isEmpty()) FileCountLabel->setText(tr("Paused - %1").arg(fileText));
}
