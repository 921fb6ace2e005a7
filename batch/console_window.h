#pragma once

#include "window_ops.h"

#include <string>
#include <vector>

class TConvertEngine;

// Something the engine showed during a call, for the batch to print once the call is over.
struct TConsoleEvent {
  enum class TKind { Converted, Failed, Message } Kind;
  int Row = -1;            // Converted and Failed
  std::string OutputFile;  // written, or the one the failed job would have had (empty: no free name)
  std::string Text;        // the engine's message: a failure's, or any other box's
  std::string Reason;      // Failed: why, in the tool's words when it gave any
};

// The job list of a batch: one row per file of the command line, in order. An output cell
// the engine fills is a converted file, recorded as an event.
class TBatchList : public TSourceList {
public:
  TBatchList(const std::vector<std::string>& captions, std::vector<TConsoleEvent>& events);
  int Count() const override { return static_cast<int>(FRows.size()); }
  std::string Caption(int row) const override { return FRows.at(static_cast<size_t>(row)).Caption; }
  std::string OutputCell(int row) const override { return FRows.at(static_cast<size_t>(row)).Output; }
  void SetOutputCell(int row, const std::string& path) override;
  int ItemIndex() const override { return FItemIndex; }
  void SetItemIndex(int row) override { FItemIndex = row >= 0 && row < Count() ? row : -1; }
  void SetSelected(int, bool) override {}  // nothing to mark on a console
  void AddRow(const std::string& caption, bool) override { FRows.push_back({caption, {}}); }
  void DeleteRow(int row) override { FRows.erase(FRows.begin() + row); }
  int SelectedRow() const override { return FItemIndex; }

private:
  struct TRow {
    std::string Caption, Output;
  };
  std::vector<TRow> FRows;
  int FItemIndex = -1;
  std::vector<TConsoleEvent>& FEvents;
};

// The window quellivo-batch gives the engine: no controls, the tab and format fixed by the
// command line, a poll timer that is only a flag for the batch's 100 ms loop, and the
// engine's message boxes and output cells turned into events.
class TConsoleWindow : public TWindowOps {
public:
  TConsoleWindow(int tabIndex, int formatIndex, const std::vector<std::string>& sources);
  // The engine that drives this window; a failure's output and reason are read from it.
  void SetEngine(const TConvertEngine* engine) { FEngine = engine; }

  void SetControlsEnabled(bool) override {}
  void HideBusyPanel() override {}
  void SetStatusLine(const std::string& text) override { FStatusLine = text; }
  void SetProgress(int position) override { FProgress = position; }
  int ProgressMin() const override { return 0; }
  int ProgressMax() const override { return 100; }
  void SetPollTimer(bool on) override { FPollTimer = on; }
  void ProcessMessages() override {}  // no window messages: signals wait for the loop
  void ShowMessage(const std::string& text, const std::string& caption, TMessageIcon icon) override;
  void ShowMessageWithReason(const std::string& text, const std::string& caption, TMessageIcon icon,
                             const std::string& reason) override;
  int TabIndex() const override { return FTabIndex; }
  int FormatIndex() const override { return FFormatIndex; }
  TSourceList& ActiveList() override { return FList; }

  bool PollTimerOn() const { return FPollTimer; }
  int Progress() const { return FProgress; }
  const std::string& StatusLine() const { return FStatusLine; }
  const TBatchList& List() const { return FList; }
  // The events since the last call, in the order they happened.
  std::vector<TConsoleEvent> TakeEvents();

private:
  const int FTabIndex, FFormatIndex;
  std::vector<TConsoleEvent> FEvents;  // before FList, which records into it
  TBatchList FList;
  const TConvertEngine* FEngine = nullptr;
  bool FPollTimer = false;
  int FProgress = 0;
  std::string FStatusLine;
};
