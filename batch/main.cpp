// quellivo-batch: the window's conversions from the command line, on the engine alone.
#include "batch_arguments.h"
#include "batch_run.h"
#include "tool_supervisor.h"

#include <cstdio>
#include <exception>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  ResetChildSignal();  // before any tool can be started
  // The program name is skipped; with argc 0 both iterators equal argv and the list is empty.
  const TBatchArguments arguments = ParseBatchArguments(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  // Tested before the action, so a command line with an error exits with 2 and converts nothing.
  if (!arguments.Error.empty()) {
    std::fprintf(stderr, "quellivo-batch: %s\nTry 'quellivo-batch --help'.\n", arguments.Error.c_str());
    return 2;
  }
  switch (arguments.Action) {
    case TBatchAction::Help:
      std::fputs(UsageText().c_str(), stdout);
      return 0;
    case TBatchAction::Version:
      std::fputs(VersionText().c_str(), stdout);
      return 0;
    case TBatchAction::ListFormats:
      std::fputs(FormatListText().c_str(), stdout);
      return 0;
    case TBatchAction::Convert:
      break;
  }
  // An exception that leaves RunBatch becomes one line on stderr and status 1, which RunBatch also
  // returns when some files failed.
  try {
    return RunBatch(arguments);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quellivo-batch: %s\n", error.what());
    return 1;
  }
}
