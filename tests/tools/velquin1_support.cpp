/*
 * Supplies generated media clips to the tests and reads back facts about the files that come out.
 * MediaFile looks a name up in a fixed table, turns the row into ffmpeg arguments and passes them
 * as a recipe to the fixture catalogue, which returns a path. For checks, ProbeMedia yields a flat
 * map of ffprobe keys, which StreamField and StreamCount walk stream by stream. The brand and
 * existence checks look at the disk directly and need no probe.
 */
#include "velquin1_support.h"

#include "fixture_catalogue.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace velquin1test {

namespace {

// Every source is 2 s of 320x240: small enough for a 2-core CI, long enough for several GOPs of audio.
struct TFixture {
  // The table fills these fields by position, so their order matters: long.avi has to spell out
  // four defaults to reach Seconds. A new field belongs at the end.
  const char* Name;
  std::vector<std::string> Arguments;  // ffmpeg arguments between the inputs and the output name
  bool WithAudio = true;
  bool WithVideo = true;
  int SampleRate = 44100;
  // Used for setsar, which gives clips non-square pixels: with 32/27 a 320-pixel row is shown
  // about 379 wide.
  const char* VideoFilter = nullptr;
  // 20 for long.avi, 2 for the other rows.
  int Seconds = 2;
};

const std::vector<TFixture>& Fixtures() {
  // Built on the first call and kept until the program ends, so references to its rows stay valid.
  static const std::vector<TFixture> fixtures = {
      {"src.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}},
      {"src.mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, true, 48000,
       "setsar=32/27"},
      {"src.wmv", {"-c:v", "wmv2", "-b:v", "500k", "-c:a", "wmav2", "-b:a", "128k"}},
      {"src.mov", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac"}, true, true, 44100, "setsar=8/9"},
      {"src.mpg", {"-c:v", "mpeg1video", "-b:v", "800k", "-c:a", "mp2", "-b:a", "192k", "-f", "mpeg"}},
      {"src.flv", {"-c:v", "flv", "-b:v", "500k", "-c:a", "libmp3lame", "-b:a", "96k"}},
      {"src.rm", {"-c:v", "rv20", "-b:v", "400k", "-c:a", "ac3", "-b:a", "96k", "-f", "rm"}},
      {"src.rmvb", {"-c:v", "rv20", "-b:v", "400k", "-c:a", "ac3", "-b:a", "96k", "-f", "rm"}},
      {"src.vob", {"-c:v", "mpeg2video", "-b:v", "1500k", "-c:a", "ac3", "-b:a", "192k", "-f", "vob"}, true, true, 48000},
      {"noaudio.avi", {"-c:v", "mpeg4", "-q:v", "4"}, false},
      {"audioonly.mp4", {"-c:a", "aac"}, true, false},
      {"long.avi", {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k"}, true, true, 44100, nullptr, 20},
      {"divx_src.divx",
       {"-c:v", "mpeg4", "-b:v", "800k", "-vtag", "DX50", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}},
  };
  return fixtures;
}

// The order of the arguments matters, because ffmpeg applies an option to the next file named.
// Inputs come first, and what follows the last -i applies to the output. For noaudio.avi the
// result is the test picture input followed by -c:v mpeg4 -q:v 4.
TFixtureRecipe FixtureRecipe(const TFixture& fixture) {
  std::vector<std::string> args;
  if (fixture.WithVideo) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "testsrc2=size=320x240:rate=25:duration=" + std::to_string(fixture.Seconds)});
  }
  if (fixture.WithAudio) {
    // The sine source is mono; -ac 2 makes the sound stereo.
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=440:beep_factor=4:duration=" + std::to_string(fixture.Seconds) +
                                 ":sample_rate=" + std::to_string(fixture.SampleRate),
                             "-ac", "2"});
  }
  if (fixture.VideoFilter) args.insert(args.end(), {"-vf", fixture.VideoFilter});
  args.insert(args.end(), fixture.Arguments.begin(), fixture.Arguments.end());
  return Recipe(std::string("velquin1/") + fixture.Name, args);
}

}  // namespace

std::string MediaFile(const std::string& name) {
  for (const TFixture& fixture : Fixtures())
    if (fixture.Name == name) return FixturePath(FixtureRecipe(fixture));
  // A mistyped name fails at once instead of giving an empty path.
  throw std::runtime_error("no such fixture: " + name);
}

TProbe ProbeMedia(const std::string& path) { return ProbeWithFfprobe(path, false).Flat; }

// Takes the first stream of the given kind. An absent stream and an absent field both give an
// empty string, so a caller cannot tell them apart.
std::string StreamField(const TProbe& probe, const std::string& kind, const std::string& field) {
  for (int i = 0; i < 16; ++i) {
    std::string prefix = "streams.stream." + std::to_string(i) + ".";
    auto type = probe.find(prefix + "codec_type");
    // Streams are numbered without gaps, so the first missing number ends the list.
    if (type == probe.end()) break;
    if (type->second != kind) continue;
    auto value = probe.find(prefix + field);
    return value == probe.end() ? "" : value->second;
  }
  return "";
}

int StreamCount(const TProbe& probe, const std::string& kind) {
  int count = 0;
  for (int i = 0; i < 16; ++i) {
    auto type = probe.find("streams.stream." + std::to_string(i) + ".codec_type");
    if (type == probe.end()) break;
    if (type->second == kind) ++count;
  }
  return count;
}

std::vector<int> AudioPacketSizes(const std::string& path) { return PacketSizes(path, "a:0"); }

// An MP4 or MOV file starts with a box: bytes 0 to 3 hold its size, 4 to 7 "ftyp" and 8 to 11 the
// brand. A file shorter than 12 bytes, or one that cannot be opened, fails the read and gives an
// empty string.
std::string MajorBrand(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char header[12] = {};
  in.read(header, sizeof header);
  if (!in || std::string(header + 4, 4) != "ftyp") return "";
  return std::string(header + 8, 4);
}

// True for a folder as well, since the file type is not examined.
bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace velquin1test
