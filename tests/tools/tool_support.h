#pragma once

// Shared by the tool tests and benches: running child processes without a shell, making
// media fixtures with Debian's ffmpeg, and judging outputs with ffprobe.

#include <map>
#include <string>
#include <vector>

struct TRunOutput {
  int ExitCode = -1;   // -1 when killed by a signal
  std::string Text;    // standard output and standard error together, as the program sees them
  double Seconds = 0;  // wall time
  long PeakKiB = 0;    // maximum resident set size of the child
  double CpuSeconds = 0;  // user and system time of the child and its threads
};

// Runs arguments[0] (a path, or a name found on PATH) with the given arguments. Its standard
// input is a pipe that is never written to, as the program gives the tools.
// fileSizeLimit > 0 caps the size of any file the child writes (RLIMIT_FSIZE).
TRunOutput RunProgram(const std::vector<std::string>& arguments, long long fileSizeLimit = 0);

// Runs Debian's ffmpeg with "-v error -y" in front; throws std::runtime_error on failure.
void MakeMedia(const std::vector<std::string>& ffmpegArguments);

struct TProbedStream {
  std::map<std::string, std::string> Fields;  // ffprobe's key=value pairs
  std::string Get(const std::string& key) const;
  double Number(const std::string& key) const;  // 0 when missing or N/A
};

struct TProbedFile {
  std::map<std::string, std::string> Format;
  std::vector<TProbedStream> Streams;  // video and audio streams only
  const TProbedStream* First(const std::string& codecType) const;
  double Duration() const;
};

// ffprobe's view of a file, with packets counted.
TProbedFile ProbeWithFfprobe(const std::string& path);

// A fresh private folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& prefix);
void RemoveTree(const std::string& path);

bool PathExists(const std::string& path);
long long FileSize(const std::string& path);
