#pragma once

#include "run_events.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// What quellivo-batch prints. Standard output: on a terminal one line per file that is
// redrawn in place while the file converts and stays as its result; elsewhere only that
// result line, once the file is done; then one summary line. Standard error: each failure
// with the file, the output it would have had and the reason, and every other message.
class TBatchReport {
public:
  // names: the files as the command line gave them, one per row.
  TBatchReport(std::vector<std::string> names, bool terminal, std::FILE* out = stdout, std::FILE* err = stderr);

  // Terminal only. stepLabel: " [step: 2]" on a format of two steps, else empty. speed: the
  // step's media seconds per second ("2.4x"), 0 when not told; timeLeft: the run's ("about 2
  // min left"), empty when not told. Both are left out where the line has no room for them.
  void Progress(int row, int percent, const std::string& stepLabel, double speed = 0,
                const std::string& timeLeft = {});
  // Terminal only, with several files converting at once: the files done of all, the speed of
  // all together and the run's time left (or "paused"), then each running file's name and how
  // far it is ("files 3 of 20 done  4.1x  about 2 min left  a.avi 40%, b.avi 12%").
  struct TRunningFile {
    int Row = -1;
    int Percent = 0;
  };
  void ManyProgress(int done, const std::vector<TRunningFile>& running, double speed, const std::string& timeLeft,
                    bool paused);
  // salvage: the output holds only the readable part of a damaged source ("converted (partly: ...)").
  void Converted(int row, const std::string& outputFile, const std::optional<TJobSalvage>& salvage = std::nullopt);
  void Failed(int row, const std::string& outputFile, const std::string& message, const std::string& reason);
  void Stopped(int row);
  void Error(const std::string& text);  // "quellivo-batch: text" on standard error
  void Redraw();  // the terminal's line is drawn whole again with the next progress (after fg)
  // "2 converted, 1 failed"; with why (the run ended early) ", 3 not converted: " why after it.
  void Summary(int converted, int failed, int notConverted = 0, const std::string& why = {});
  // Why the files after a stop signal were not converted: "stopped by SIGINT".
  static std::string StoppedBy(int signal);

private:
  std::string FilePrefix(int row) const;  // "file 2 of 5"
  static std::string SpeedText(double speed);  // "2.4x"
  static std::string PartlyText(const TJobSalvage& salvage);  // "5.8 s of 40.1 s, ..."
  void Draw(std::string line);            // the in-place line
  // Draws head, then pace when there is room for it beside a few columns of tail, then as much
  // of tail as fits, cut at its start (cutTailEnd: at its end): one line, never wrapped.
  void DrawFitted(const std::string& head, const std::string& pace, const std::string& tail, bool cutTailEnd);
  void ClearDrawn();
  void ResultLine(const std::string& line);

  std::vector<std::string> FNames;
  bool FTerminal;
  std::FILE* FOut;
  std::FILE* FErr;
  std::string FDrawn;         // the in-place line as drawn, empty when none is
  size_t FDrawnColumns = 0;
};
