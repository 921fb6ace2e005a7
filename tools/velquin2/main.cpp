// velquin2.dll: converts one file with FFmpeg's (older) command-line syntax, or describes it.

#include "options.h"
#include "temporary_output.h"
#include "transcode.h"

extern "C" {
#include <libavutil/log.h>
}

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// The progress line as FFmpeg printed it in 2008-2010: time= in seconds, at most four
// times a second, the last one with "Lsize=" and a summary line.
class TProgressPrinter {
 public:
  void Print(const TTranscodeProgress& progress) {
    auto now = TClock::now();
    if (!progress.Final && now - FLast < std::chrono::milliseconds(250)) return;
    FLast = now;
    double elapsed = std::chrono::duration<double>(now - FStart).count();
    double seconds = progress.OutputSeconds > 0 ? progress.OutputSeconds : 0;
    double kiloBytes = progress.Bytes / 1024.0;
    double bitRate = seconds > 0 ? progress.Bytes * 8 / seconds / 1000 : 0;
    const char* size = progress.Final ? "Lsize=" : "size=";
    if (progress.HasVideo) {
      int fps = elapsed >= 1 ? static_cast<int>(progress.Frames / elapsed + 0.5) : 0;
      std::fprintf(stderr, "frame=%5lld fps=%3d q=%3.1f %s%8.0fkB time=%0.2f bitrate=%6.1fkbits/s    \r",
                   static_cast<long long>(progress.Frames), fps, progress.Quality, size, kiloBytes, seconds, bitRate);
    } else {
      std::fprintf(stderr, "%s%8.0fkB time=%0.2f bitrate=%6.1fkbits/s    \r", size, kiloBytes, seconds, bitRate);
    }
    FPrinted = true;
    if (progress.Final) {
      double payload = static_cast<double>(progress.VideoBytes + progress.AudioBytes);
      double overhead = payload > 0 ? (progress.Bytes - payload) * 100 / payload : 0;
      std::fprintf(stderr, "\nvideo:%1.0fkB audio:%1.0fkB global headers:0kB muxing overhead %f%%\n",
                   progress.VideoBytes / 1024.0, progress.AudioBytes / 1024.0, overhead);
      FPrinted = false;
    }
    std::fflush(stderr);
  }

  // A failure line must start on its own line.
  void EndLine() {
    if (FPrinted) std::fputc('\n', stderr);
    FPrinted = false;
  }

 private:
  TClock::time_point FStart = TClock::now();
  TClock::time_point FLast = TClock::now();
  bool FPrinted = false;
};

void Fail(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  // Nothing is ever read from standard input: the program's pipe stays unread, and no
  // library may stop to ask a question on it.
  int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devNull >= 0) {
    ::dup2(devNull, STDIN_FILENO);
    if (devNull != STDIN_FILENO) ::close(devNull);
  }
  // Library chatter would bury the one line a failure prints; QUELLIVO_TOOL_LOG brings it back.
  av_log_set_level(std::getenv("QUELLIVO_TOOL_LOG") ? AV_LOG_WARNING : AV_LOG_QUIET);

  std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);  // argc is 0 when started without a name
  if (arguments.empty()) {
    Fail("usage: velquin2.dll -i INPUT [-y] [options] [OUTPUT]");
    return 1;
  }
  TVelquin2Options options;
  std::string error = ParseVelquin2Arguments(arguments, options);
  if (!error.empty()) {
    Fail(error);
    return 1;
  }

  if (options.OutputFile.empty()) {
    TProbeResult probe = ProbeFile(options.InputFile);
    if (!probe.Ok) {
      Fail(probe.Message);
      return 1;
    }
    std::fputs(probe.Text.c_str(), stderr);
    std::fputs("At least one output file must be specified\n", stderr);
    return 1;
  }

  RemoveTemporaryOutputOnTermination();
  TProgressPrinter printer;
  options.Job.Progress = [&printer](const TTranscodeProgress& progress) { printer.Print(progress); };
  TTranscodeResult result = RunTranscode(options.Job);
  if (!result.Ok) {
    printer.EndLine();
    Fail(result.Message);
    return 1;
  }
  return 0;
}
