#pragma once

// A window for engine tests: plain data behind TWindowOps, recording every call in order, its
// texts in the English of run_words.h, and the engine as that window drives it.

#include "convert_engine.h"
#include "run_words.h"
#include "window_ops.h"

#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

class TFakeList : public TSourceList {
public:
  struct TRow {
    std::string Caption;
    std::string Output;
    bool Selected = false;
  };
  std::vector<TRow> Rows;
  int Index = -1;
  std::vector<int> SelectedRows;  // every row the engine marked, in order
  std::map<int, std::string> FailureMarks;  // row -> reason of the rows marked as failed
  std::map<int, std::pair<double, double>> PartlyConverted;  // row -> seconds converted, of the source's

  int Count() const override { return static_cast<int>(Rows.size()); }
  std::string Caption(int row) const override { return Rows.at(static_cast<size_t>(row)).Caption; }
  std::string OutputCell(int row) const override { return Rows.at(static_cast<size_t>(row)).Output; }
  void SetOutputCell(int row, const std::string& path) override { Rows.at(static_cast<size_t>(row)).Output = path; }
  int ItemIndex() const override { return Index; }
  void SetItemIndex(int row) override { Index = row >= 0 && row < Count() ? row : -1; }
  void SetSelected(int row, bool selected) override {
    Rows.at(static_cast<size_t>(row)).Selected = selected;  // throws for -1, as a real list may fail
    if (selected) SelectedRows.push_back(row);
  }
  void AddRow(const std::string& caption, bool selected) override { Rows.push_back({caption, "", selected}); }
  void DeleteRow(int row) override { Rows.erase(Rows.begin() + row); }
  void SetFailureMark(int row, const std::optional<TFailureReason>& reason) override {
    if (!reason) {
      FailureMarks.erase(row);
      PartlyConverted.erase(row);
    } else {
      FailureMarks[row] = ReasonText(*reason);
    }
  }
  void SetPartlyConvertedMark(int row, double convertedSeconds, double sourceSeconds) override {
    PartlyConverted[row] = {convertedSeconds, sourceSeconds};
  }
  int SelectedRow() const override {
    for (int i = 0; i < Count(); ++i)
      if (Rows[static_cast<size_t>(i)].Selected) return i;
    return -1;
  }
};

class TFakeWindow : public TWindowOps {
public:
  struct TMessage {
    std::string Text, Caption;
    TMessageIcon Icon;
    std::string Reason = {};  // under the text; empty for a box without one
  };
  struct TRunPosition {
    std::string File, TimeLeft;
  };

  TFakeList EncoderList, DecoderList;
  int Tab = 0, Format = 0;
  bool BusyLook = false;  // the progress panel
  bool TimerOn = false;
  int Progress = 0;
  std::vector<std::string> Calls;      // every operation that changes something, in order
  std::vector<TMessage> Messages;
  std::vector<std::string> StatusLines;
  std::vector<int> ProgressPositions;
  int EventCount = 0;
  std::function<void()> OnEvent;  // after each of the run's events: lets a test run "window events" there
  std::vector<TRunPosition> RunPositions;  // every position shown under the bar, in order
  double Speed = 0;                         // the step's pace as the engine last told it
  std::function<void()> OnShowMessage;      // a message box is modal: window events run while it shows
  std::string FReasonShown;                 // the reason of the box ShowMessage is about to record

  void SetControlsEnabled(bool enabled) override {
    Calls.push_back(enabled ? "SetControlsEnabled(true)" : "SetControlsEnabled(false)");
    BusyLook = !enabled;
  }
  void HideBusyPanel() override {
    Calls.push_back("HideBusyPanel");
    BusyLook = false;
  }
  void SetStatusLine(const TStepStatus& status) override {
    const std::string text = StatusLineText(status);
    Calls.push_back("SetStatusLine(" + text + ")");
    StatusLines.push_back(text);
  }
  void SetProgress(int position) override {
    Calls.push_back("SetProgress(" + std::to_string(position) + ")");
    Progress = position;
    ProgressPositions.push_back(position);
  }
  void SetPollTimer(bool on) override {
    Calls.push_back(on ? "SetPollTimer(true)" : "SetPollTimer(false)");
    TimerOn = on;
  }
  // The run's events, shown as the window shows them; then whatever a test lets happen.
  void RunStarted(int rows, const std::string& outputDir) override {
    TWindowOps::RunStarted(rows, outputDir);
    EventHandled();
  }
  void JobStarted(const TJobStart& job) override {
    TWindowOps::JobStarted(job);
    EventHandled();
  }
  void StepProgress(const TRunProgress& progress) override {
    Speed = progress.Speed;
    TWindowOps::StepProgress(progress);
    EventHandled();
  }
  void JobConverted(int row, const std::string& outputFile) override {
    TWindowOps::JobConverted(row, outputFile);
    EventHandled();
  }
  void JobPartlyConverted(const TJobSalvage& salvage) override {
    TWindowOps::JobPartlyConverted(salvage);
    EventHandled();
  }
  void JobFailed(const TJobFailure& failure) override {
    TWindowOps::JobFailed(failure);
    EventHandled();
  }
  void Paused(bool paused) override {
    TWindowOps::Paused(paused);
    EventHandled();
  }
  void RunEnded(TRunEnd end) override {
    TWindowOps::RunEnded(end);
    EventHandled();
  }
  void ShowRunBox(TRunBox box, const std::optional<TFailureReason>& reason) override {
    FReasonShown = reason ? ReasonText(*reason) : std::string();
    ShowMessage(RunBoxText(box), RunBoxCaption(box), RunBoxIcon(box));
  }
  // Every box goes through here, so a test window that watches ShowMessage sees each one.
  void ShowMessage(const std::string& text, const std::string& caption, TMessageIcon icon) {
    Calls.push_back("ShowMessage(" + text + ")");
    Messages.push_back({text, caption, icon, std::exchange(FReasonShown, {})});
    if (OnShowMessage) OnShowMessage();
  }
  void ShowRunPosition(int fileNumber, int fileCount, std::optional<int64_t> secondsLeft) override {
    RunPositions.push_back({FileCounterText(fileNumber, fileCount), secondsLeft ? TimeLeftText(*secondsLeft) : ""});
  }
  void ShowRunPaused() override { RunPositions.push_back({PausedText, ""}); }
  int TabIndex() const override { return Tab; }
  int FormatIndex() const override { return Format; }
  TSourceList& ActiveList() override { return Tab == 1 ? DecoderList : EncoderList; }

  void EventHandled() {
    ++EventCount;
    if (OnEvent) OnEvent();
  }

  int CountMessages(const std::string& text) const {
    int n = 0;
    for (const auto& m : Messages) n += m.Text == text;
    return n;
  }
};

// The engine as a window drives it: each call followed by the delivery of what it queued to
// the window, and the window's output folder as the request's.
class TWindowEngine : public TConvertEngine {
public:
  TWindowEngine(TFakeWindow& window, std::string appPath) : TConvertEngine(std::move(appPath)), FWindow(window) {}

  void SetOutputDir(std::string folder) { FWindow.SetOutputDir(std::move(folder)); }
  const std::string& OutputDir() const { return FWindow.OutputDir(); }
  void StartRun() { FWindow.Convert(*this); }
  void StartRun(TRunRequest request) {
    TConvertEngine::StartRun(std::move(request));
    Deliver();
  }
  // A tick as the engine takes it, even from inside an event (the window's own ticks wait there).
  void Tick() {
    TConvertEngine::Tick();
    Deliver();
  }
  void StartConvert() {
    TConvertEngine::StartConvert();
    Deliver();
  }
  void StopRun() { FWindow.Stop(*this); }
  void PauseRun() { FWindow.Pause(*this, true); }
  void ResumeRun() { FWindow.Pause(*this, false); }
  void Close() { FWindow.Close(*this); }
  void Deliver() { DeliverEvents(*this, FWindow); }

private:
  TFakeWindow& FWindow;
};
