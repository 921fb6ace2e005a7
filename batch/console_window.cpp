#include "console_window.h"

#include "convert_engine.h"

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

void TConsoleWindow::ShowMessage(const std::string& text, const std::string& caption, TMessageIcon icon) {
  ShowMessageWithReason(text, caption, icon, {});
}

void TConsoleWindow::ShowMessageWithReason(const std::string& text, const std::string& caption, TMessageIcon,
                                           const std::string& reason) {
  if (FEngine && (text == TConvertEngine::CantConvertText || text == TConvertEngine::CantStartText)) {
    // Shown while the engine still names the job that failed (convert_engine.h); the reason
    // is the engine's, as the window's box and tooltip show it.
    FEvents.push_back({TConsoleEvent::TKind::Failed, FEngine->CurrentIndex(), FEngine->OutputFile(), text, reason});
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
