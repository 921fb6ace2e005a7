#pragma once

// What the benches that race our routes against Debian's ffmpeg share: each route's ffmpeg line
// asking for what ours does (rate control included), and the kinds of source people bring, made
// with ffmpeg.

#include <string>
#include <vector>

struct TBenchRoute {
  const char* Name;
  int TabIndex;  // 0 encoder tab, 1 decoder tab
  int FormatIndex;
  const char* Extension;
  // Between the input and the output; "{bitrate}" is the probe's, "{gop10s}" ten seconds of the source's frames.
  std::vector<std::string> FfmpegArguments;
  double TimeTarget = 0.85;
};

// DivX, MP4, MPEG-1, Xvid, MOV, WMV, PSP, NTSC, PAL, 3GP, MP3, H.264 and WebM.
const std::vector<TBenchRoute>& Routes();
const TBenchRoute* FindRoute(const std::string& name);

struct TSourceKind {
  const char* Name;
  const char* File;
  int Rate;  // frames a second, as in Video
  std::vector<std::string> Video;   // the lavfi picture, {seconds} for the duration
  std::vector<std::string> Codecs;  // after both inputs
};

// camera, screen, hd and divx.
const std::vector<TSourceKind>& SourceKinds();

std::string Replace(std::string text, const std::string& from, const std::string& to);
std::vector<std::string> SplitList(const char* text);

// A source of the kind, `seconds` long: at folder/kind.File, or at path.
std::string MakeSource(const TSourceKind& kind, const std::string& folder, int seconds);
std::string MakeSourceAt(const TSourceKind& kind, const std::string& path, int seconds);

// ffmpeg doing the route's job on source with one command line; bitrate is the probe's reading.
std::vector<std::string> FfmpegLine(const TBenchRoute& route, const TSourceKind& kind, const std::string& source,
                                    const std::string& output, const std::string& bitrate);
