// Every route's output as players read it: every source frame written, and (where the route
// keeps the source's rate) nothing lost at the end. Each route runs once per source, with the
// command lines exactly as the engine builds them, and every check reads the same outputs.

#include "program_stream_walk.h"
#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct TRoute {
  const char* Name;
  int Tab;      // 0 encoder tab, 1 decoder tab
  int Format;   // the decoder tab's format index
  const char* Output;
  bool KeepsRate;  // writes the source's frame rate (the others set their own)
};

const TRoute Routes[] = {
    {"DivX", 0, 0, "out.divx", false},          {"Mp4", 1, 0, "out.mp4", true},
    {"Mpeg1", 1, 1, "out.mpg", true},           {"Xvid", 1, 2, "out(xvid).avi", true},
    {"Mov", 1, 3, "out.mov", true},             {"Wmv", 1, 4, "out.wmv", true},
    {"Psp", 1, 5, "out.psp", false},            {"NtscDvd", 1, 6, "out(dvd-ntsc).mpg", false},
    {"PalDvd", 1, 7, "out(dvd-pal).mpg", true}, {"ThreeGp", 1, 8, "out.3gp", false},
    {"Mp3", 1, 9, "out.mp3", false},            {"H264", 1, 10, "out(h264).mp4", true},
    {"Webm", 1, 11, "out.webm", true},
};

void PrintTo(const TRoute& route, std::ostream* out) { *out << route.Name; }

const TRoute& RouteNamed(const std::string& name) {
  for (const TRoute& route : Routes)
    if (name == route.Name) return route;
  throw std::logic_error("no route named " + name);
}
std::string RouteName(const ::testing::TestParamInfo<TRoute>& info) { return info.param.Name; }

std::string Folder;

class TPlayersEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Folder = MakeTempFolder("players_test_");
    // The MOV route's intermediate goes where the engine puts it: into $TMPDIR, here ours.
    ::setenv("TMPDIR", Folder.c_str(), 1);
  }
  void TearDown() override { RemoveTree(Folder); }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TPlayersEnvironment);

// A DivX source as the decoder tab takes them (MPEG-4 tagged DX50 and MP3 in AVI) whose frame
// n shows one white cell, column n % 20 and row n / 20, of a 20 x 10 grid on black: a picture
// scaled down to the grid says which source frame it shows, whatever the codec did to it.
std::string NumberedSource(const std::string& name, const std::string& rate, int frames) {
  const std::string seconds = rate == "25" ? std::to_string(frames / 25.0) : std::to_string(frames * 1001 / 30000.0);
  const std::string cells = "color=c=black:s=320x240:r=" + rate +
                            ",format=yuv420p,geq=lum='if(eq(floor(X/16)+20*floor(Y/24),N),235,16)':cb=128:cr=128";
  return FixturePath(Recipe("players/" + name,
                            {"-f", "lavfi", "-i", cells, "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100",
                             "-frames:v", std::to_string(frames), "-t", seconds, "-ac", "2", "-c:v", "mpeg4", "-vtag",
                             "DX50", "-b:v", "1000k", "-c:a", "libmp3lame",
                             // no shift for LAME's priming, which would open the video with an empty frame
                             "-avoid_negative_ts", "disabled", "-f", "avi"}));
}

constexpr int GridCells = 200;

// 200 frames of 25 fps: the source every route is judged on.
std::string Source25() { return NumberedSource("numbered25.divx", "25", GridCells); }

// Noise the encoders cannot squeeze: their streams outgrow the rates they were asked for.
std::string BusySource(const std::string& name, const std::string& rate) {
  return FixturePath(Recipe("players/" + name,
                            {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=" + rate + ",noise=alls=30:allf=t+u", "-f",
                             "lavfi", "-i", "sine=frequency=440:sample_rate=44100", "-t", "8", "-ac", "2", "-c:v", "mpeg4",
                             "-vtag", "DX50", "-b:v", "1000k", "-c:a", "libmp3lame", "-avoid_negative_ts", "disabled",
                             "-f", "avi"}));
}

// Two seconds of a test card at a size, at about 1 Mbit/s.
std::string SizedSource(const std::string& size) {
  return FixturePath(Recipe("players/card" + size + ".divx",
                            {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25", "-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2", "-c:v", "mpeg4", "-vtag",
                             "DX50", "-b:v", "1000k", "-c:a", "libmp3lame", "-avoid_negative_ts", "disabled", "-f",
                             "avi"}));
}

// A reader's text about a file; the test fails when the reader is missing or refuses.
testing::AssertionResult ReaderSays(const std::vector<std::string>& arguments, std::string& text) {
  TProcessOptions options;
  options.TimeoutSeconds = 120;
  TProcessResult run = RunProcess(arguments, options);
  text = run.Out;
  if (run.ExitCode == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << arguments[0] << " failed (scripts/setup.sh installs the readers the tests use): "
                                     << run.Err << run.Out;
}

struct TConverted {
  std::string Path;
  std::string Error;  // why there is no output
};

// Runs a route on a source once; later calls give the same output.
const TConverted& Converted(const TRoute& route, const std::string& source) {
  static std::map<std::pair<std::string, std::string>, TConverted> outputs;
  auto key = std::make_pair(std::string(route.Name), source);
  if (auto found = outputs.find(key); found != outputs.end()) return found->second;
  TConverted& converted = outputs[key];
  const std::string output = MakeTempFolder(Folder + "/" + route.Name + "_") + "/" + route.Output;
  bool usesBitrate = route.Tab == 1 && route.Format <= 1;  // only the MP4 and MPEG-1 lines carry it
  TRouteSteps steps = RouteSteps(route.Tab, route.Format, source, output, usesBitrate ? ProbedBitrate(source) : "");
  for (const auto& step : steps.Steps) {
    TRunOutput run = RunProgram(step);
    if (run.ExitCode != 0) {
      converted.Error = step[0] + " failed: " + run.Text;
      return converted;
    }
  }
  if (!steps.Intermediate.empty()) std::remove(steps.Intermediate.c_str());
  converted.Path = output;
  return converted;
}

// The source frame each decoded picture of the file's first video stream shows (-1: none), in
// the order a decoder gives them, with no frame dropped or repeated for timing.
std::vector<int> DecodedFrameNumbers(const std::string& path) {
  // Standard output alone: it carries the pictures' bytes.
  TProcessResult run = RunProcess({"ffmpeg", "-nostdin", "-v", "error", "-i", path, "-map", "0:v:0", "-fps_mode",
                                   "passthrough", "-vf", "scale=20:10:flags=area,format=gray", "-f", "rawvideo", "-"});
  std::vector<int> numbers;
  if (run.ExitCode != 0) return numbers;
  auto level = [&](size_t at) { return static_cast<unsigned char>(run.Out[at]); };
  for (size_t at = 0; at + GridCells <= run.Out.size(); at += GridCells) {
    size_t brightest = at;
    for (size_t cell = at + 1; cell < at + GridCells; ++cell)
      if (level(cell) > level(brightest)) brightest = cell;
    numbers.push_back(level(brightest) >= 128 ? static_cast<int>(brightest - at) : -1);
  }
  return numbers;
}

class TKeepsRate : public ::testing::TestWithParam<TRoute> {};

// Encoders that hold pictures back for B-frames must hand them over at the end, and a route
// must neither drop nor repeat a picture to line it up with the sound.
TEST_P(TKeepsRate, WritesEverySourceFrameOnce) {
  const TConverted& converted = Converted(GetParam(), Source25());
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  std::vector<int> shown = DecodedFrameNumbers(converted.Path);
  std::vector<int> source(GridCells);
  for (int n = 0; n < GridCells; ++n) source[n] = n;
  EXPECT_EQ(shown.size(), source.size());
  EXPECT_EQ(shown, source);
}

struct TDiscovered {
  double Duration = -1;  // seconds
  int Video = 0, Audio = 0;  // stream entries (a parsed stream may be listed under its parser too)
};

// What GStreamer's discoverer, with its own demuxers, makes of a file (decoders need not be there).
testing::AssertionResult Discover(const std::string& path, TDiscovered& found) {
  std::string text;
  testing::AssertionResult ran = ReaderSays({"gst-discoverer-1.0", "--timeout=60", path}, text);  // not its 10 s: a loaded machine
  if (!ran) return ran;
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + start, end - start);
    start = end + 1;
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    if (line.rfind("video #", 0) == 0) ++found.Video;
    if (line.rfind("audio #", 0) == 0) ++found.Audio;
    if (line.rfind("Duration: ", 0) != 0) continue;
    // H:MM:SS.nnnnnnnnn, read without the locale
    line.remove_prefix(10);
    int hours = 0, minutes = 0;
    double seconds = 0;
    const char* at = line.data();
    const char* stop = line.data() + line.size();
    auto h = std::from_chars(at, stop, hours);
    if (h.ec != std::errc() || h.ptr == stop || *h.ptr != ':') continue;
    auto m = std::from_chars(h.ptr + 1, stop, minutes);
    if (m.ec != std::errc() || m.ptr == stop || *m.ptr != ':') continue;
    if (std::from_chars(m.ptr + 1, stop, seconds).ec == std::errc()) found.Duration = hours * 3600 + minutes * 60 + seconds;
  }
  if (found.Duration >= 0) return testing::AssertionSuccess();
  return testing::AssertionFailure() << "no duration in:\n" << text;
}

// The system clock references of an MPEG program stream's pack headers (MPEG-1 or MPEG-2), in
// seconds, in file order.
std::vector<double> PackClockReferences(const std::string& path) {
  std::vector<double> references;
  for (const TPack& pack : WalkProgramStream(path).Packs) references.push_back(pack.Scr / 90000.0);
  return references;
}

struct TProgramStreamCase {
  const char* Name;
  const char* Route;
  const char* Rate;
};

const TProgramStreamCase ProgramStreams[] = {
    {"Mpeg1_25", "Mpeg1", "25"},
    {"Mpeg1_2997", "Mpeg1", "30000/1001"},
    {"PalDvd_25", "PalDvd", "25"},
    {"NtscDvd_2997", "NtscDvd", "30000/1001"},
};

void PrintTo(const TProgramStreamCase& item, std::ostream* out) { *out << item.Name; }

class TProgramStream : public ::testing::TestWithParam<TProgramStreamCase> {};

// Players take positions and lengths from the clock references, which MPEG-1 systems wants at
// most 0.7 s apart.
TEST_P(TProgramStream, HasAClockReferenceAtLeastEveryPointSevenSeconds) {
  const TProgramStreamCase& item = GetParam();
  const std::string source = BusySource(item.Rate == std::string("25") ? "busy25.divx" : "busy2997.divx", item.Rate);
  const TConverted& converted = Converted(RouteNamed(item.Route), source);
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  std::vector<double> references = PackClockReferences(converted.Path);
  ASSERT_GE(references.size(), 2u);
  double largest = 0;
  for (size_t i = 1; i < references.size(); ++i) largest = std::max(largest, references[i] - references[i - 1]);
  EXPECT_LE(largest, 0.7) << references.size() << " pack headers";
  // They reach the end: the last is no further from the file's length than the spacing allows.
  EXPECT_GE(references.back(), 8.0 - 0.7);
  // GStreamer's demuxer takes the length from the timestamps behind the last pack header.
  TDiscovered found;
  ASSERT_TRUE(Discover(converted.Path, found));
  EXPECT_NEAR(found.Duration, 8.0, 0.2);
}

INSTANTIATE_TEST_SUITE_P(EveryRate, TProgramStream, ::testing::ValuesIn(ProgramStreams),
                         [](const ::testing::TestParamInfo<TProgramStreamCase>& info) { return info.param.Name; });

struct TLevelCase {
  const char* Route;
  const char* Size;
  const char* Profile;  // as MediaInfo names it
};

// Simple profile where no B-frames are used: level 4a holds VGA at up to 4 Mbit/s (and is the
// lowest for 320x240 above 384 kbit/s), level 6 holds 720p. The Xvid route's first pass at a
// constant quantizer bounds no bitrate: Advanced Simple's highest level, 5.
const TLevelCase LevelCases[] = {
    {"DivX", "320x240", "Simple@L4a"},   {"DivX", "640x480", "Simple@L4a"},   {"DivX", "1280x720", "Simple@L6"},
    {"Mp4", "320x240", "Simple@L4a"},    {"Mp4", "640x480", "Simple@L4a"},    {"Mp4", "1280x720", "Simple@L6"},
    {"Mov", "320x240", "Simple@L4a"},    {"Mov", "640x480", "Simple@L4a"},    {"Mov", "1280x720", "Simple@L6"},
    {"Psp", "320x240", "Simple@L4a"},    {"Psp", "640x480", "Simple@L4a"},    {"Psp", "1280x720", "Simple@L6"},
    {"Xvid", "320x240", "Advanced Simple@L5"}, {"Xvid", "640x480", "Advanced Simple@L5"},
    {"Xvid", "1280x720", "Advanced Simple@L5"},
};

void PrintTo(const TLevelCase& item, std::ostream* out) { *out << item.Route << " " << item.Size; }

class TMpeg4Level : public ::testing::TestWithParam<TLevelCase> {};

TEST_P(TMpeg4Level, MediaInfoReadsTheProfileAndLevelTheStreamNeeds) {
  const TLevelCase& item = GetParam();
  const TConverted& converted = Converted(RouteNamed(item.Route), SizedSource(item.Size));
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  std::string text;
  ASSERT_TRUE(ReaderSays({"mediainfo", "--Inform=Video;%Format%|%Format_Profile%|%Width%x%Height%", converted.Path}, text));
  EXPECT_EQ(text, std::string("MPEG-4 Visual|") + item.Profile + "|" + item.Size + "\n");
}

INSTANTIATE_TEST_SUITE_P(EverySize, TMpeg4Level, ::testing::ValuesIn(LevelCases),
                         [](const ::testing::TestParamInfo<TLevelCase>& info) {
                           return std::string(info.param.Route) + "_" +
                                  std::string(info.param.Size).replace(std::string(info.param.Size).find('x'), 1, "_");
                         });

class TEveryRoute : public ::testing::TestWithParam<TRoute> {};

// Both streams, to the end: 8 s of source.
TEST_P(TEveryRoute, GStreamerFindsEveryStreamAndTheWholeLength) {
  const TRoute& route = GetParam();
  const TConverted& converted = Converted(route, Source25());
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  TDiscovered found;
  ASSERT_TRUE(Discover(converted.Path, found));
  EXPECT_NEAR(found.Duration, 8.0, 0.2);
  EXPECT_GE(found.Audio, 1);
  if (route.Tab == 1 && route.Format == 9)
    EXPECT_EQ(found.Video, 0);
  else
    EXPECT_GE(found.Video, 1);
}

INSTANTIATE_TEST_SUITE_P(Players, TEveryRoute, ::testing::ValuesIn(Routes), RouteName);

class TDvdRoute : public ::testing::TestWithParam<const char*> {};

// Authored into a disc's title set and table of contents, without one warning.
TEST_P(TDvdRoute, DvdauthorAuthorsATitleWithoutWarnings) {
  const std::string route = GetParam();
  const TConverted& converted = Converted(RouteNamed(route), Source25());
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  const std::string standard = route == "PalDvd" ? "pal" : "ntsc";
  const std::string disc = MakeTempFolder(Folder + "/disc_" + standard + "_") + "/disc";
  std::string text;
  // The title set takes the TV standard from the stream: naming it makes a mismatch a warning.
  ASSERT_TRUE(ReaderSays({"dvdauthor", "-o", disc, "-t", "-v", standard, converted.Path}, text));
  std::string contents;
  {
    TScopedEnv format("VIDEO_FORMAT", standard.c_str());
    ASSERT_TRUE(ReaderSays({"dvdauthor", "-o", disc, "-T"}, contents));
  }
  text += contents;
  EXPECT_EQ(text.find("WARN"), std::string::npos) << text;
  EXPECT_EQ(text.find("ERR"), std::string::npos) << text;
  EXPECT_TRUE(PathExists(disc + "/VIDEO_TS/VTS_01_1.VOB"));
  EXPECT_TRUE(PathExists(disc + "/VIDEO_TS/VIDEO_TS.IFO"));
}

INSTANTIATE_TEST_SUITE_P(Discs, TDvdRoute, ::testing::Values("PalDvd", "NtscDvd"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

// The index comes first, so the file plays while it loads.
TEST(Players, MediaInfoCallsTheH264OutputStreamable) {
  const TConverted& converted = Converted(RouteNamed("H264"), Source25());
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  std::string text;
  ASSERT_TRUE(ReaderSays({"mediainfo", "--Inform=General;%IsStreamable%|%Format%", converted.Path}, text));
  EXPECT_EQ(text, "Yes|MPEG-4\n");
}

TEST(Players, MkvinfoReadsTheWebmTracks) {
  const TConverted& converted = Converted(RouteNamed("Webm"), Source25());
  ASSERT_TRUE(converted.Error.empty()) << converted.Error;
  std::string text;
  ASSERT_TRUE(ReaderSays({"mkvinfo", converted.Path}, text));
  for (const char* expected : {"Codec ID: V_VP9", "Track type: video", "Codec ID: A_OPUS", "Track type: audio"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in:\n" << text;
}

// Sound copied into AVI cannot wait a frame for pictures that FFmpeg-based players show a frame
// late (B-frames): the pictures start one frame into the source instead, and still reach its end.
TEST(CopiedSound, XvidPicturesStartOneFrameInAndReachTheLast) {
  const std::string output = MakeTempFolder(Folder + "/copied_") + "/out.avi";
  TRunOutput run = RunProgram({ToolPath("velquin1.dll"), Source25(), "-o", output, "-oac", "copy", "-ovc", "xvid",
                               "-xvidencopts", "pass=1"});
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  std::vector<int> expected;
  for (int n = 1; n < GridCells; ++n) expected.push_back(n);
  EXPECT_EQ(DecodedFrameNumbers(output), expected);
}

std::vector<TRoute> RoutesKeepingTheRate() {
  std::vector<TRoute> kept;
  for (const TRoute& route : Routes)
    if (route.KeepsRate) kept.push_back(route);
  return kept;
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, TKeepsRate, ::testing::ValuesIn(RoutesKeepingTheRate()), RouteName);

}  // namespace
