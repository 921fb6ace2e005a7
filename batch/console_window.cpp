#include "console_window.h"

#include "convert_engine.h"
#include "output_naming.h"
#include "tool_text.h"

#include <string_view>

TBatchList::TBatchList(const std::vector<std::string>& captions, std::vector<TConsoleEvent>& events)
    : FEvents(events) {
  for (const auto& caption : captions) FRows.push_back({caption, {}});
}

void TBatchList::SetOutputCell(int row, const std::string& path) {
  FRows.at(static_cast<size_t>(row)).Output = path;
  // A run starts by emptying every cell; only a path means a converted file.
  if (!path.empty()) FEvents.push_back({TConsoleEvent::TKind::Converted, row, path, {}, {}});
}

TConsoleWindow::TConsoleWindow(int tabIndex, int formatIndex, const std::vector<std::string>& sources)
    : FTabIndex(tabIndex), FFormatIndex(formatIndex), FList(sources, FEvents) {}

void TConsoleWindow::ShowMessage(const std::string& text, const std::string& caption, TMessageIcon) {
  const std::string_view shown = text;
  const bool cantConvert = shown.starts_with(TConvertEngine::CantConvertText);
  const bool cantStart = shown.starts_with(TConvertEngine::CantStartText);
  if (FEngine && (cantConvert || cantStart)) {
    // Shown while the engine still names the job that failed (convert_engine.h).
    TConsoleEvent event{TConsoleEvent::TKind::Failed, FEngine->CurrentIndex(), FEngine->OutputFile(), text, {}};
    const bool listed = event.Row >= 0 && event.Row < FList.Count();
    if (cantStart) {
      // The system's reason, when the message carries one after its first sentence.
      std::string_view rest = shown.substr(std::string_view(TConvertEngine::CantStartText).size());
      while (!rest.empty() && static_cast<unsigned char>(rest.front()) <= ' ') rest.remove_prefix(1);
      event.Text = TConvertEngine::CantStartText;
      event.Reason = rest.empty() ? "the tool could not be started" : std::string(rest);
    }
    else if (listed && !FileExists(FList.Caption(event.Row)))
      event.Reason = "the file does not exist";
    else if (event.OutputFile.empty())
      event.Reason = "no free output name: every numbered name is taken";
    else
      event.Reason = FailureReason(FEngine->ToolText());
    FEvents.push_back(std::move(event));
    return;
  }
  // The run's end: the batch's summary line says it, with the numbers, whatever the last file did.
  if (text == TConvertEngine::SuccessText) return;
  FEvents.push_back({TConsoleEvent::TKind::Message, -1, {}, caption + ": " + text, {}});
}

std::vector<TConsoleEvent> TConsoleWindow::TakeEvents() {
  std::vector<TConsoleEvent> events;
  events.swap(FEvents);
  return events;
}
