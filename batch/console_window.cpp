#include "console_window.h"

#include "run_words.h"

void TConsoleClient::JobStarted(const TJobStart& job) {
  FRow = job.Row;
  // The window's status line numbers the steps of a format that takes two; the probe is none.
  FStepLabel = ::StepLabel(job.Step, job.Steps);
}

void TConsoleClient::StepProgress(const TRunProgress& progress) {
  if (progress.Position >= 0) FPosition = progress.Position;
  FSpeed = progress.Speed;
}

void TConsoleClient::JobConverted(int row, const std::string& outputFile) {
  FEvents.push_back({TConsoleEvent::TKind::Converted, row, outputFile, {}, {}, std::nullopt});
}

void TConsoleClient::JobPartlyConverted(const TJobSalvage& salvage) {
  // It follows the row's JobConverted within the same engine call: its line is not printed yet.
  for (auto event = FEvents.rbegin(); event != FEvents.rend(); ++event) {
    if (event->Kind == TConsoleEvent::TKind::Converted && event->Row == salvage.Row) {
      event->Salvage = salvage;
      return;
    }
  }
}

void TConsoleClient::JobFailed(const TJobFailure& failure) {
  // The window's box texts, so that a person reads the same on both.
  const char* message = failure.End.Kind == TToolEnd::TKind::NotStarted ? CantStartText : CantConvertText;
  FEvents.push_back(
      {TConsoleEvent::TKind::Failed, failure.Row, failure.OutputFile, message, ReasonText(failure.Reason), std::nullopt});
}

void TConsoleClient::RunEnded(TRunEnd end) {
  FEnded = true;
  FEnd = end;
  if (end == TRunEnd::Stopped) FEvents.push_back({TConsoleEvent::TKind::Stopped, FRow, {}, {}, {}, std::nullopt});
}

std::vector<TConsoleEvent> TConsoleClient::TakeEvents() {
  std::vector<TConsoleEvent> events;
  events.swap(FEvents);
  return events;
}
