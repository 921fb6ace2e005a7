#pragma once

#include "run_events.h"

#include <string>

enum class TMessageIcon { Information, Error };

// One of the two job lists: row caption = source path, output cell = second column.
class TSourceList {
public:
  virtual ~TSourceList() = default;
  virtual int Count() const = 0;
  virtual std::string Caption(int row) const = 0;
  virtual std::string OutputCell(int row) const = 0;
  virtual void SetOutputCell(int row, const std::string& path) = 0;
  virtual int ItemIndex() const = 0;          // -1 when none
  virtual void SetItemIndex(int row) = 0;
  virtual void SetSelected(int row, bool selected) = 0;
  virtual void AddRow(const std::string& caption, bool selected) = 0;  // empty output cell
  virtual void DeleteRow(int row) = 0;
  virtual int SelectedRow() const = 0;        // -1 when none
  // Marks a row whose job failed, with the reason a person reads at a glance; an empty reason
  // takes the mark away. A list that shows no marks may ignore it.
  virtual void SetFailureMark(int /*row*/, const std::string& /*reason*/) {}
  // Marks a converted row whose output holds only the readable part of a damaged source, with
  // how much of it (seconds; 0 when not known). SetFailureMark(row, "") takes it away too.
  virtual void SetPartlyConvertedMark(int /*row*/, double /*convertedSeconds*/, double /*sourceSeconds*/) {}
};

// The window as a client of the engine: it turns the run's events into its controls, boxes
// and texts, in the order a person sees them, through the operations below, which are all a
// window provides. Called on the UI thread only.
class TWindowOps : public TRunClient {
public:
  // The texts of the window's message boxes.
  static constexpr const char* CantConvertText = "Can't convert file.";
  static constexpr const char* CantStartText = "Can't start to convert video.";
  static constexpr const char* SuccessText = "Success conversion, Output files save in the output folder.";
  static constexpr const char* StoppedText = "Conversion stopped.";
  // The file counter's line while the run is paused.
  static constexpr const char* PausedText = "Paused";

  virtual void SetControlsEnabled(bool enabled) = 0;  // true: idle look, false: busy look (panel shown)
  virtual void HideBusyPanel() = 0;
  virtual void SetStatusLine(const std::string& text) = 0;
  virtual void SetProgress(int position) = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption, TMessageIcon icon) = 0;
  // The same box with a reason under its text (why a job failed or a tool could not start).
  virtual void ShowMessageWithReason(const std::string& text, const std::string& caption, TMessageIcon icon,
                                     const std::string& reason) = 0;
  // How far the run is, shown under the progress bar: "File 3 of 10" and the time left for the
  // list ("about 2 min left", empty while it cannot be told).
  virtual void ShowRunPosition(const std::string& fileText, const std::string& timeLeftText) = 0;
  virtual int TabIndex() const = 0;     // 0 encoder, 1 decoder
  virtual int FormatIndex() const = 0;  // a row of DecoderFormats() (output_formats.h)
  virtual TSourceList& ActiveList() = 0;  // decoder list when TabIndex() == 1, else encoder list

  // A Convert: the active list's rows with the tab and format shown, into outputDir.
  TRunRequest RunRequest(const std::string& outputDir);
  // The busy look as this window was last given it by a run's events.
  bool BusyLookGiven() const { return FBusyLook; }

  // The run's events, as the window shows them.
  void RunStarted(int rows, const std::string& outputDir) override;
  void JobStarted(const TJobStart& job) override;
  void StepProgress(const TRunProgress& progress) override;
  void JobConverted(int row, const std::string& outputFile) override;
  void JobPartlyConverted(const TJobSalvage& salvage) override;
  void JobFailed(const TJobFailure& failure) override;
  void Paused(bool paused) override;
  void RunEnded(TRunEnd end) override;
  void ReadyForNextRun() override;

private:
  void ShowBusyLook(bool busy);

  TSourceList* FRunList = nullptr;  // the list the run converts
  TRunProgress FShown;              // the run's position as last shown, for the end of a pause
  bool FBusyLook = false;
  bool FLastJobConverted = false;   // the success box depends on the last row alone
  bool FToolNotStarted = false;     // the run ended on a tool that could not start: its box said it all
};
