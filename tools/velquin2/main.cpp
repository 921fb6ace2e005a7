// velquin2.dll: converts one file with FFmpeg's (older) command-line syntax, or describes it.

#include "options.h"
#include "tool_frontend.h"
#include "transcode.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The progress line as FFmpeg printed it in 2008-2010: time= in seconds, at most four
// times a second, the last one with "Lsize=" and a summary line.
class TProgressPrinter {
 public:
  void Print(const TTranscodeProgress& progress) {
    const double elapsed = FThrottle.Elapsed();
    // The throttle is asked first, but a final report passes whatever it answers, so the closing
    // figures appear however soon they follow the previous line.
    if (!FThrottle.Due(elapsed) && !progress.Final) return;
    double seconds = progress.OutputSeconds > 0 ? progress.OutputSeconds : 0;
    double kiloBytes = progress.Bytes / 1024.0;
    // Bytes to kbit/s: 500000 bytes over 4 seconds of output give 1000. At position zero the rate
    // is 0 instead of a division by zero.
    double bitRate = seconds > 0 ? progress.Bytes * 8 / seconds / 1000 : 0;
    const char* size = progress.Final ? "Lsize=" : "size=";
    if (progress.HasVideo) {
      // The rate stays 0 during the first second; after that, adding 0.5 before the cast rounds to
      // the nearest whole number.
      int fps = elapsed >= 1 ? static_cast<int>(progress.Frames / elapsed + 0.5) : 0;
      std::fprintf(stderr, "frame=%5lld fps=%3d q=%3.1f %s%8.0fkB time=%0.2f bitrate=%6.1fkbits/s    \r",
                   static_cast<long long>(progress.Frames), fps, progress.Quality, size, kiloBytes, seconds, bitRate);
    } else {
      std::fprintf(stderr, "%s%8.0fkB time=%0.2f bitrate=%6.1fkbits/s    \r", size, kiloBytes, seconds, bitRate);
    }
    FPrinted = true;
    if (progress.Final) {
      double payload = static_cast<double>(progress.VideoBytes + progress.AudioBytes);
      // Whatever the file holds beyond its stream data, as a percentage of that data: 1020000
      // bytes around a payload of 1000000 give 2%.
      double overhead = payload > 0 ? (progress.Bytes - payload) * 100 / payload : 0;
      std::fprintf(stderr, "\nvideo:%1.0fkB audio:%1.0fkB global headers:0kB muxing overhead %f%%\n",
                   progress.VideoBytes / 1024.0, progress.AudioBytes / 1024.0, overhead);
      // The summary has already ended its line, so an EndLine after it must not add an empty one.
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
  TProgressThrottle FThrottle{0.25};
  bool FPrinted = false;
};

void Fail(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

}  // namespace

int main(int argc, char** argv) {
  StartTool();
  std::vector<std::string> arguments = ToolArguments(argc, argv);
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

  // Without an output name the input is only described. The exit status is 1 even when the probe
  // succeeds, so a caller has to read the text to tell the two cases apart.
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

  TProgressPrinter printer;
  // The callback holds a reference to the local printer, which therefore has to stay alive until
  // RunTranscode returns.
  options.Job.Progress = [&printer](const TTranscodeProgress& progress) { printer.Print(progress); };
  TTranscodeResult result = RunTranscode(options.Job);
  if (!result.Ok) {
    printer.EndLine();
    Fail(result.Message);
    return 1;
  }
  // Skipped damage is reported on stderr but does not change the exit status, which remains 0.
  if (const std::string damage = DamageSkippedLine(result); !damage.empty()) std::fprintf(stderr, "%s\n", damage.c_str());
  return 0;
}
