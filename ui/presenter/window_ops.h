#pragma once

#include "convert_engine.h"
#include "run_events.h"
#include "run_words.h"

#include <cstdint>
#include <optional>
#include <string>

enum class TMessageIcon { Information, Error };

// One of the two job lists: each row's source path (as the file system's bytes) and its output
// cell, the second column.
class TSourceList {
public:
  virtual ~TSourceList() = default;
  virtual int Count() const = 0;
  virtual std::string Caption(int row) const = 0;  // the row's source path
  virtual std::string OutputCell(int row) const = 0;
  virtual void SetOutputCell(int row, const std::string& path) = 0;
  virtual int ItemIndex() const = 0;          // -1 when none
  virtual void SetItemIndex(int row) = 0;
  virtual void SetSelected(int row, bool selected) = 0;
  virtual void AddRow(const std::string& caption, bool selected) = 0;  // empty output cell
  virtual void DeleteRow(int row) = 0;
  virtual int SelectedRow() const = 0;        // -1 when none
  // Marks a row whose job failed, with the reason a person reads at a glance; nullopt takes
  // the mark away. A list that shows no marks may ignore it.
  virtual void SetFailureMark(int /*row*/, const std::optional<TFailureReason>& /*reason*/) {}
  // Marks a converted row whose output holds only the readable part of a damaged source, with
  // how much of it (seconds; 0 when not known). SetFailureMark(row, nullopt) takes it away too.
  virtual void SetPartlyConvertedMark(int /*row*/, double /*convertedSeconds*/, double /*sourceSeconds*/) {}
};

// The boxes a run shows.
enum class TRunBox { CantConvert, CantStart, Success, Stopped };
// The box's text and caption in English ("Can't convert file.", "INFORMATION"), and its icon.
const char* RunBoxText(TRunBox box);
const char* RunBoxCaption(TRunBox box);
TMessageIcon RunBoxIcon(TRunBox box);

// The window as a client of the engine: it turns the run's events into its controls, boxes
// and texts, in the order a person sees them, through the operations below, which are all a
// window provides; each window words what it is given in its own language. Called on the UI
// thread only.
class TWindowOps : public TRunClient {
public:
  // The box texts, as run_words.h spells them.
  static constexpr const char* CantConvertText = ::CantConvertText;
  static constexpr const char* CantStartText = ::CantStartText;
  static constexpr const char* SuccessText = ::SuccessText;
  static constexpr const char* StoppedText = ::StoppedText;
  static constexpr const char* PausedText = ::PausedText;

  virtual void SetControlsEnabled(bool enabled) = 0;  // true: idle look, false: busy look (panel shown)
  virtual void HideBusyPanel() = 0;
  virtual void SetStatusLine(const TStepStatus& status) = 0;  // "convert to "clip.mp4""
  virtual void SetProgress(int position) = 0;
  // A box of the run; a failure's box shows its reason under the text.
  virtual void ShowRunBox(TRunBox box, const std::optional<TFailureReason>& reason) = 0;
  // How far the run is, shown under the progress bar: "File 3 of 10" and the time left for the
  // list ("about 2 min left", nothing while it cannot be told).
  virtual void ShowRunPosition(int fileNumber, int fileCount, std::optional<int64_t> secondsLeft) = 0;
  virtual void ShowRunPaused() = 0;  // the same place while the run is paused
  virtual int TabIndex() const = 0;     // 0 encoder, 1 decoder
  virtual int FormatIndex() const = 0;  // a row of DecoderFormats() (output_formats.h)
  virtual TSourceList& ActiveList() = 0;  // decoder list when TabIndex() == 1, else encoder list

  // The folder the outputs go to: set from every source added and from the folder browser.
  const std::string& OutputDir() const { return FOutputDir; }
  void SetOutputDir(std::string folder) { FOutputDir = std::move(folder); }
  // A Convert: the active list's rows with the tab and format shown, into OutputDir().
  TRunRequest RunRequest();
  // The busy look as this window was last given it by a run's events.
  bool BusyLookGiven() const { return FBusyLook; }

  // Calls into the engine, each followed by the delivery of what it queued.
  void Convert(TConvertEngine& engine);
  void Tick(TConvertEngine& engine);
  void Stop(TConvertEngine& engine);
  void Pause(TConvertEngine& engine, bool pause);
  // The window is going away: the engine ends its run (convert_engine.h), and nothing more of
  // the run reaches the window, also not after a box that was showing.
  void Close(TConvertEngine& engine);
  bool WindowClosed() const { return FClosed; }

  // The run's events, as the window shows them.
  void RunStarted(int rows, const std::string& outputDir) override;
  void JobStarted(const TJobStart& job) override;
  void StepProgress(const TRunProgress& progress) override;
  void JobConverted(int row, const std::string& outputFile) override;
  void JobPartlyConverted(const TJobSalvage& salvage) override;
  void JobFailed(const TJobFailure& failure) override;
  void Paused(bool paused) override;
  void RunEnded(TRunEnd end) override;

private:
  void ShowBusyLook(bool busy);

  std::string FOutputDir;
  TSourceList* FRunList = nullptr;  // the list the run converts
  TRunProgress FShown;              // the run's position as last shown, for the end of a pause
  bool FBusyLook = false;
  bool FLastJobConverted = false;   // the success box depends on the last row alone
  bool FClosed = false;
};
