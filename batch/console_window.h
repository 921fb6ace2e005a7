#pragma once

#include "run_events.h"

#include <optional>
#include <string>
#include <vector>

// Something the engine told during a call, for the batch to print once the call is over.
struct TConsoleEvent {
  enum class TKind { Converted, Failed, Stopped } Kind;
  int Row = -1;
  std::string OutputFile;  // written, or the one the failed job would have had (empty: no free name)
  std::string Message;     // Failed: "Can't convert file.", or "Can't start to convert video."
  std::string Reason;      // Failed: why, in the words the window uses under the C locale
  std::optional<TJobSalvage> Salvage;  // Converted: only the readable part of a damaged source
};

// quellivo-batch as a client of the engine: no window, a poll timer that is only a flag for
// the batch's 100 ms loop, and the run's events kept in order for the batch to print.
class TConsoleClient : public TRunClient {
public:
  void SetPollTimer(bool on) override { FPollTimer = on; }
  void RunStarted(int, const std::string&) override {}
  void JobStarted(const TJobStart& job) override;
  void StepProgress(const TRunProgress& progress) override;
  void JobConverted(int row, const std::string& outputFile) override;
  void JobPartlyConverted(const TJobSalvage& salvage) override;
  void JobFailed(const TJobFailure& failure) override;
  void Paused(bool paused) override { FPaused = paused; }
  void RunEnded(TRunEnd end) override;

  bool PollTimerOn() const { return FPollTimer; }
  // The row whose job runs now (-1 before the first), its bar and its step label
  // (" [step: 2]" on a format of two steps, else empty).
  int Row() const { return FRow; }
  int Position() const { return FPosition; }
  // The step's pace (0: not told).
  double Speed() const { return FSpeed; }
  const std::string& StepLabel() const { return FStepLabel; }
  bool RunPaused() const { return FPaused; }
  // How the run ended, once it has.
  bool Ended() const { return FEnded; }
  TRunEnd End() const { return FEnd; }
  // The events since the last call, in the order they happened.
  std::vector<TConsoleEvent> TakeEvents();

private:
  std::vector<TConsoleEvent> FEvents;
  bool FPollTimer = false;
  int FRow = -1;
  int FPosition = 0;
  double FSpeed = 0;
  std::string FStepLabel;
  bool FPaused = false;
  bool FEnded = false;
  TRunEnd FEnd = TRunEnd::Finished;
};
