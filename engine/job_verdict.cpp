#include "job_verdict.h"

#include "output_formats.h"
#include "output_naming.h"
#include "output_parsing.h"
#include "tool_commands.h"
#include "tool_supervisor.h"
#include "tool_text.h"

TFailureVerdict JudgeJobFailure(const TFailedJob& job) {
  TFailureVerdict verdict;
  if (job.OwnReason) {
    verdict.Reason = *job.OwnReason;
    return verdict;
  }
  if (const auto signal = job.Tool.EndSignal()) {
    verdict.End = {TToolEnd::TKind::Signalled, *signal};
    verdict.Reason.Code = TFailureReason::TCode::ToolSignalled;
    verdict.Reason.Tool = job.ToolKind == FirstToolKind ? FirstToolFileName : SecondToolFileName;
    verdict.Reason.Number = *signal;
  } else {
    if (const auto code = job.Tool.ExitCode()) verdict.End = {TToolEnd::TKind::Exited, *code};
    verdict.Reason.Code = TFailureReason::TCode::ToolSaid;
    const std::string said = FailureReason(job.ToolText);
    if (said != NoReasonText) verdict.Reason.Text = said;
  }
  if (!job.ToolRan) return verdict;
  // Asked of the folder itself, not read from the tool's words; a full disk or quota is gone
  // from the folder by the time it is asked (the tool's partial file went with it), so there
  // the tool's last line tells it.
  std::string folder = job.OutputDir;
  auto error = OutputFolderError(folder);
  if (!error) {
    folder = job.WrittenFolder;
    error = FullFolderError(folder, verdict.Reason.Text);
  }
  if (!error) return verdict;
  if (folder.size() > 1 && folder.back() == '/') folder.pop_back();  // named as a person gave it
  verdict.Reason = {};
  verdict.Reason.Code = TFailureReason::TCode::FolderFailed;
  verdict.Reason.Path = folder;
  verdict.Reason.Error = *error;
  verdict.FolderFailed = true;
  return verdict;
}

std::optional<TJobSalvage> JudgeSalvage(int row, const std::string& toolText, double sourceSeconds) {
  const auto damage = ParseDamageSkipped(toolText);
  if (!damage) return std::nullopt;
  TJobSalvage salvage{row, damage->ConvertedSeconds, damage->SourceSeconds};
  if (salvage.SourceSeconds <= 0) salvage.SourceSeconds = sourceSeconds;
  return salvage;
}
