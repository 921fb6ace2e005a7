#pragma once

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
};

// Everything the engine asks of the window. Called on the UI thread only.
class TWindowOps {
public:
  virtual ~TWindowOps() = default;
  virtual void SetControlsEnabled(bool enabled) = 0;  // true: idle look, false: busy look (panel shown)
  virtual void HideBusyPanel() = 0;
  virtual void SetStatusLine(const std::string& text) = 0;
  virtual void SetProgress(int position) = 0;
  virtual int ProgressMin() const = 0;
  virtual int ProgressMax() const = 0;
  virtual void SetPollTimer(bool on) = 0;
  virtual void ProcessMessages() = 0;
  virtual void ShowMessage(const std::string& text, const std::string& caption, TMessageIcon icon) = 0;
  virtual int TabIndex() const = 0;     // 0 encoder, 1 decoder
  virtual int FormatIndex() const = 0;  // a row of DecoderFormats() (output_formats.h)
  virtual TSourceList& ActiveList() = 0;  // decoder list when TabIndex() == 1, else encoder list
};
