#pragma once

#include "console_window.h"
#include "convert_engine.h"

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

// One file of the batch through the engine, as the window converts a list of that one file:
// the probe, every step, the name reserved when it starts. The only place that calls the
// engine, so the job pool above it deals in files, not in engine calls. Each call is followed
// by the delivery of the events it queued to the job's console client.
class TEngineJob {
public:
  // row: the file's place in the batch, which its events carry.
  TEngineJob(int row, int tabIndex, int formatIndex, const std::string& outputDir, std::string source);
  TEngineJob(const TEngineJob&) = delete;
  TEngineJob& operator=(const TEngineJob&) = delete;

  // Both tools are in the program folder.
  static bool ToolFilesPresent();

  int Row() const { return FRow; }
  // Reserves the output's name and starts the first tool; a job that cannot start ends at once.
  void Start();
  // While true the job wants a Tick every poll interval, and at once when WaitFd is readable.
  bool Active() const { return FClient.PollTimerOn(); }
  void Tick();
  // Readable once the current tool has exited, until its exit has been ticked; -1 for none.
  int WaitFd() const;
  void ToolEndSeen() { FEndedTool = FEngine.CurrentToolPid(); }

  void Stop();
  void Kill() { FEngine.TerminateTool(); }  // a second stop signal does not wait for the grace
  void Pause();
  void Resume();

  // The events since the last call, with the batch's row.
  std::vector<TConsoleEvent> TakeEvents();
  // How the file's run ended, once it has.
  bool Ended() const { return FClient.Ended(); }
  TRunEnd End() const { return FClient.End(); }

  // How far it is: the step's bar, the whole file's share done (the probe counts nothing, a
  // route of two steps is half done when its second starts), the step's label and pace.
  int Position() const { return FClient.Position(); }
  double Done() const;
  const std::string& StepLabel() const { return FClient.StepLabel(); }
  double Speed() const { return FClient.Speed(); }

private:
  // The console client, with the step each start names.
  class TClient : public TConsoleClient {
  public:
    void JobStarted(const TJobStart& job) override {
      TConsoleClient::JobStarted(job);
      Step = job.Step;
      Steps = job.Steps;
    }
    int Step = 0, Steps = 1;
  };

  int FRow;
  std::string FSource;
  TRunRequest FRequest;
  TClient FClient;
  TConvertEngine FEngine;
  pid_t FEndedTool = 0;  // the tool whose exit has been ticked (its descriptor stays readable)
};
