/*
 * Holds two fixed tables, the conversions to race and the kinds of source to race them on, and
 * turns their rows into ffmpeg argument lists. Both tables are built on first use and stay
 * unchanged, so references and pointers into them hold until the program ends. Rows carry
 * placeholders in braces, which Replace fills in when a command is made: the length when a source
 * is generated, the bitrate and the key frame distance when a route's line is built.
 */
#include "bench_routes.h"

#include "tool_support.h"

#include <algorithm>
#include <sstream>

// A row that ends after its argument list keeps the header's TimeTarget of 0.85; MP3, H.264 and
// WebM end with 1.0 to override it.
const std::vector<TBenchRoute>& Routes() {
  static const std::vector<TBenchRoute> routes = {
      // LAME at quality 5, as velquin1 runs it; 800k and a 250-frame GOP without B-frames are its lavc defaults.
      {"DivX", 0, 0, ".divx",
       {"-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-vtag", "DX50", "-r", "24000/1001", "-c:a",
        "libmp3lame", "-b:a", "128k", "-compression_level:a", "5", "-ar", "32000", "-ac", "2", "-joint_stereo", "0",
        "-f", "avi"}},
      {"MP4", 1, 0, ".mp4", {"-c:v", "mpeg4", "-b:v", "{bitrate}k", "-c:a", "aac", "-b:a", "128k"}},
      {"MPEG-1", 1, 1, ".mpg",
       {"-c:v", "mpeg1video", "-b:v", "{bitrate}k", "-ar", "48000", "-c:a", "mp2", "-b:a", "224k"}},
      // Xvid's first pass as velquin1 runs it: 687k, two B-frames, a key frame every 10 s ({gop10s}).
      {"Xvid", 1, 2, ".avi",
       {"-c:v", "libxvid", "-vtag", "XVID", "-b:v", "687k", "-flags", "+pass1", "-bf", "2", "-g", "{gop10s}", "-c:a",
        "libmp3lame", "-abr", "1", "-b:a", "128k"}},
      // Ours takes two steps (an intermediate AVI, then its video copied beside AAC); ffmpeg one.
      // The lavc lines keep velquin1's 250-frame GOP without B-frames: ffmpeg's own 12-frame GOP
      // spends far more on a flat picture, which no longer compares like with like.
      {"MOV", 1, 3, ".mov", {"-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-c:a", "aac", "-b:a", "128k"}},
      {"WMV", 1, 4, ".wmv",
       {"-c:v", "wmv2", "-b:v", "800k", "-g", "250", "-c:a", "wmav2", "-b:a", "224k", "-f", "asf"}},
      {"PSP", 1, 5, ".psp",
       {"-vf", "pp=lb", "-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-flags", "+global_header", "-r",
        "30000/1001", "-c:a", "libmp3lame", "-q:a", "4", "-ar", "24000", "-f", "psp"}},
      {"NTSC", 1, 6, ".mpg", {"-target", "ntsc-dvd"}},
      {"PAL", 1, 7, ".mpg", {"-target", "pal-dvd"}},
      {"3GP", 1, 8, ".3gp",
       {"-ar", "8000", "-ac", "1", "-c:a", "aac", "-b:a", "12k", "-c:v", "h263", "-s", "176x144", "-r", "12", "-b:v",
        "30k"}},
      {"MP3", 1, 9, ".mp3", {"-vn", "-c:a", "libmp3lame", "-b:a", "128k"}, 1.0},
      {"H.264", 1, 10, ".mp4",
       {"-c:v", "libx264", "-profile:v", "high", "-preset", "medium", "-crf", "23", "-c:a", "aac", "-b:a", "160k",
        "-movflags", "+faststart"},
       1.0},
      {"WebM", 1, 11, ".webm",
       {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-speed", "4", "-c:a", "libopus", "-b:a",
        "128k"},
       1.0},
  };
  return routes;
}

// The number after the file name must equal the rate inside the picture text, because FfmpegLine
// counts ten seconds of frames from it and nothing compares the two.
const std::vector<TSourceKind>& SourceKinds() {
  static const std::vector<TSourceKind> kinds = {
      {"camera", "camera.mp4", 25,
       {"testsrc2=size=640x480:rate=25:duration={seconds},noise=alls=24:allf=t+u"},
       {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "1500k", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"}},
      {"screen", "screen.mkv", 30,
       {"testsrc=size=1024x768:rate=30:duration={seconds}"},
       {"-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k",
        "-ar", "48000"}},
      {"hd", "hd.mp4", 30,
       {"testsrc2=size=1280x720:rate=30:duration={seconds},noise=alls=8:allf=t"},
       {"-c:v", "libx264", "-profile:v", "high", "-preset", "veryfast", "-b:v", "4000k", "-pix_fmt", "yuv420p", "-c:a",
        "aac", "-b:a", "160k", "-ar", "48000"}},
      {"divx", "divx.avi", 25,
       {"testsrc2=size=640x480:rate=25:duration={seconds}"},
       {"-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "1000k", "-c:a", "libmp3lame", "-b:a", "128k"}},
  };
  return kinds;
}

// The search goes on behind the inserted text, so a replacement that contains the pattern is not
// replaced again. The pattern must not be empty, since an empty one matches at every position and
// the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// Empty items are dropped: "a,,b," gives a and b, and an empty text gives an empty list.
std::vector<std::string> SplitList(const char* text) {
  std::vector<std::string> items;
  std::stringstream stream(text);
  for (std::string item; std::getline(stream, item, ',');)
    if (!item.empty()) items.push_back(item);
  return items;
}

// The match is exact, case included: "mp4" does not find "MP4" and gives null. The pointer leads
// into the static table, so the caller must not delete it.
const TBenchRoute* FindRoute(const std::string& name) {
  for (const TBenchRoute& route : Routes())
    if (name == route.Name) return &route;
  return nullptr;
}

std::string MakeSource(const TSourceKind& kind, const std::string& folder, int seconds) {
  return MakeSourceAt(kind, folder + "/" + kind.File, seconds);
}

// Input 0 is the picture and input 1 a tone, both cut to the same length so that neither outlasts
// the other. Only the first entry of Video is read, so it must exist. The codec options stand
// after both inputs, which makes them apply to the output.
std::string MakeSourceAt(const TSourceKind& kind, const std::string& path, int seconds) {
  const std::string length = std::to_string(seconds);
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", Replace(kind.Video.front(), "{seconds}", length),
                                        "-f", "lavfi", "-i",
                                        "sine=frequency=440:beep_factor=4:sample_rate=44100:duration=" + length,
                                        "-ac", "2"};
  arguments.insert(arguments.end(), kind.Codecs.begin(), kind.Codecs.end());
  arguments.push_back(path);
  MakeMedia(arguments);
  return path;
}

// With a bitrate of "850" the argument "{bitrate}k" becomes "850k", and for a source of 25 frames
// a second "{gop10s}" becomes "250". Arguments without a placeholder pass through unchanged.
std::vector<std::string> FfmpegLine(const TBenchRoute& route, const TSourceKind& kind, const std::string& source,
                                    const std::string& output, const std::string& bitrate) {
  std::vector<std::string> line = {"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", source};
  for (const auto& argument : route.FfmpegArguments)
    line.push_back(Replace(Replace(argument, "{bitrate}", bitrate), "{gop10s}", std::to_string(10 * kind.Rate)));
  line.push_back(output);
  return line;
}

