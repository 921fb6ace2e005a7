#include "tool_frontend.h"

#include "temporary_output.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

std::string DamageSkippedLine(const TTranscodeResult& result) {
  if (!result.Ok || !result.DamageSkipped) return {};
  // The tools never set a locale: printf's "." is the C locale's.
  char seconds[96];
  if (result.SourceSeconds > 0)
    std::snprintf(seconds, sizeof seconds, "%.2f s of %.2f s", result.ConvertedSeconds, result.SourceSeconds);
  else
    std::snprintf(seconds, sizeof seconds, "%.2f s", result.ConvertedSeconds);
  return std::string(DamageSkippedMarker) + seconds + ", the rest of the source could not be read";
}

void StartTool() {
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0 && devNull != STDIN_FILENO) {
    ::dup2(devNull, STDIN_FILENO);
    ::close(devNull);
  }
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
  // Library chatter would bury the one line a failure prints; QUELLIVO_TOOL_LOG brings it back.
  av_log_set_level(std::getenv("QUELLIVO_TOOL_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET);
  RemoveTemporaryOutputOnTermination();
}

std::vector<std::string> ToolArguments(int argc, char** argv) {
  if (argc <= 1 || !argv) return {};
  return std::vector<std::string>(argv + 1, argv + argc);
}
