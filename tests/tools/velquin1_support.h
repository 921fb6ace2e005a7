#pragma once

// Helpers for the media tests of velquin1.dll: child processes without a shell, the fixtures
// made once per build folder with Debian's ffmpeg, and ffprobe's judgement of an output.

#include <csignal>
#include <map>
#include <string>
#include <vector>

// A namespace of their own: the engine, linked into the same test, has helpers of the same names.
namespace velquin1test {

struct TProcessResult {
  int ExitCode = -1;  // -1 when killed or timed out
  bool TimedOut = false;
  bool Killed = false;  // killed on purpose (killOnOutput)
  std::string Out;
  std::string Err;
};

// Runs arguments[0] with the rest as its arguments. Standard input is a pipe that is never written
// to and never closed before the child ends, as the program gives it: a read there would hang.
// workingFolder: where the child runs ("" = here). killOnOutput: when the child's standard output
// first contains this text, the child gets killSignal (SIGKILL is what the program sends when the window closes).
TProcessResult RunProcess(const std::vector<std::string>& arguments, double timeoutSeconds = 120,
                          const std::string& workingFolder = "", const std::string& killOnOutput = "",
                          int killSignal = SIGKILL);

// The folder of the shared sources, made on first use (under a lock, so parallel tests share them).
// Name is one of the fixture names (e.g. "src.avi", "divx_src.divx"); returns its full path.
std::string MediaFile(const std::string& name);

// A fresh empty folder, removed with everything in it when the object goes.
class TScratchFolder {
public:
  TScratchFolder();
  ~TScratchFolder();
  TScratchFolder(const TScratchFolder&) = delete;
  TScratchFolder& operator=(const TScratchFolder&) = delete;
  const std::string& Path() const { return FPath; }
  std::string File(const std::string& name) const { return FPath + "/" + name; }
  std::vector<std::string> Entries() const;

private:
  std::string FPath;
};

// ffprobe -show_format -show_streams as flat keys: "format.format_name", "streams.stream.0.codec_name", ...
// (string values without their quotes). Empty when ffprobe cannot read the file.
using TProbe = std::map<std::string, std::string>;
TProbe ProbeMedia(const std::string& path);
// The key of the first stream of a kind ("video"/"audio") with the given field, or "" when none.
std::string StreamField(const TProbe& probe, const std::string& kind, const std::string& field);
int StreamCount(const TProbe& probe, const std::string& kind);
// Sizes of every packet of the first audio stream.
std::vector<int> AudioPacketSizes(const std::string& path);
// The four-character code of the first MP4/MOV box after ftyp's size field: the major brand.
std::string MajorBrand(const std::string& path);

bool FileExists(const std::string& path);
long long FileSize(const std::string& path);

}  // namespace velquin1test
