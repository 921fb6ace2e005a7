// velquin1.dll: converts one video with MEncoder's command-line syntax, on the shared transcoding core.
// Prints MEncoder's status line on stdout; on failure one line on stderr and exit status 1.

#include "temporary_output.h"
#include "transcode.h"
#include "velquin1_options.h"
#include "velquin1_status.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

// The tool never reads its standard input; pointing it at /dev/null makes sure no library can
// wait on a pipe the caller never writes to.
void DetachStandardInput() {
  int nullFd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nullFd < 0) return;
  if (nullFd != STDIN_FILENO) {
    ::dup2(nullFd, STDIN_FILENO);
    ::close(nullFd);
  }
}

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  // A full disk or a closed reader must become an ordinary write error that the core cleans up after.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  DetachStandardInput();
  // Library chatter would bury the one line a failure prints; QUELLIVO_TOOL_LOG brings it back.
  av_log_set_level(std::getenv("QUELLIVO_TOOL_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
  TVelquin1Command command = ParseVelquin1Command(arguments);
  if (!command.Ok()) {
    std::fprintf(stderr, "%s\n", command.Error.c_str());
    return 1;
  }

  RemoveTemporaryOutputOnTermination();
  const auto start = std::chrono::steady_clock::now();
  auto elapsed = [&start] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  TStatusLine status;
  command.Job.Progress = [&](const TTranscodeProgress& progress) {
    if (auto line = status.Update(progress, elapsed())) WriteOut(*line);
  };

  TTranscodeResult result = RunTranscode(command.Job);
  if (!result.Ok) {
    if (status.AnyPrinted()) WriteOut("\n");  // keep the reason off the half-drawn status line
    std::string message = result.Message.empty() ? command.Job.InputFile + ": conversion failed" : result.Message;
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  WriteOut(status.Finish(elapsed()) + "\n");
  return 0;
}
