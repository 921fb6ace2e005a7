// velquin1.dll: converts one video with MEncoder's command-line syntax, on the shared transcoding core.
// Prints MEncoder's status line on stdout; on failure one line on stderr and exit status 1; after
// a conversion of a damaged source's readable part only, the damage line (tool_frontend.h).

#include "tool_frontend.h"
#include "transcode.h"
#include "velquin1_options.h"
#include "velquin1_status.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

void WriteOut(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  StartTool();
  TVelquin1Command command = ParseVelquin1Command(ToolArguments(argc, argv));
  if (!command.Ok()) {
    std::fprintf(stderr, "%s\n", command.Error.c_str());
    return 1;
  }

  TStatusLine status;
  command.Job.Progress = [&](const TTranscodeProgress& progress) {
    if (auto line = status.Update(progress, status.Elapsed())) WriteOut(*line);
  };

  TTranscodeResult result = RunTranscode(command.Job);
  if (!result.Ok) {
    if (status.AnyPrinted()) WriteOut("\n");  // keep the reason off the half-drawn status line
    std::string message = result.Message.empty() ? command.Job.InputFile + ": conversion failed" : result.Message;
    std::fprintf(stderr, "%s\n", message.c_str());
    return 1;
  }
  WriteOut(status.Finish(status.Elapsed()) + "\n");
  if (const std::string damage = DamageSkippedLine(result); !damage.empty()) std::fprintf(stderr, "%s\n", damage.c_str());
  return 0;
}
