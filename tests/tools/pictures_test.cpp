// Pictures as people have them, through every picture route with the command lines the engine
// builds, judged as a viewer sees the outputs: phone clips stand upright, odd sizes convert,
// colour is stated and matches, HDR is tone-mapped, interlaced sources lose their combing, and
// shapes a DVD frame cannot hold are boxed instead of stretched.

#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class TFrame { Source, Dvd, Qcif };  // the output's frame: the source's size, or fixed

struct TRoute {
  const char* Name;
  int Tab;  // 0 encoder tab, 1 decoder tab
  int Format;
  const char* Output;
  TFrame Frame;
  bool Tagged;  // its codec or container has a place for the colour
  // ffmpeg's line for the same output (as the route bench runs it); "{bitrate}" is the probe's.
  std::vector<std::string> Ffmpeg;
};

const TRoute Routes[] = {
    {"DivX", 0, 0, "out.divx", TFrame::Source, false,
     {"-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-vtag", "DX50", "-r", "24000/1001", "-c:a", "libmp3lame",
      "-ar", "32000", "-f", "avi"}},
    {"Mp4", 1, 0, "out.mp4", TFrame::Source, true, {"-c:v", "mpeg4", "-b:v", "{bitrate}k", "-c:a", "aac"}},
    {"Mpeg1", 1, 1, "out.mpg", TFrame::Source, false,
     {"-c:v", "mpeg1video", "-b:v", "{bitrate}k", "-ar", "48000", "-c:a", "mp2"}},
    {"Xvid", 1, 2, "out(xvid).avi", TFrame::Source, false,
     {"-c:v", "libxvid", "-vtag", "XVID", "-b:v", "687k", "-flags", "+pass1", "-bf", "2", "-c:a", "libmp3lame"}},
    {"Mov", 1, 3, "out.mov", TFrame::Source, false, {"-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-c:a", "aac"}},
    {"Wmv", 1, 4, "out.wmv", TFrame::Source, false, {"-c:v", "wmv2", "-b:v", "800k", "-g", "250", "-c:a", "wmav2", "-f", "asf"}},
    {"Psp", 1, 5, "out.psp", TFrame::Source, false,
     {"-c:v", "mpeg4", "-b:v", "800k", "-g", "250", "-bf", "0", "-flags", "+global_header", "-r", "30000/1001", "-c:a",
      "libmp3lame", "-ar", "24000", "-f", "psp"}},
    {"NtscDvd", 1, 6, "out(dvd-ntsc).mpg", TFrame::Dvd, true, {"-target", "ntsc-dvd"}},
    {"PalDvd", 1, 7, "out(dvd-pal).mpg", TFrame::Dvd, true, {"-target", "pal-dvd"}},
    {"ThreeGp", 1, 8, "out.3gp", TFrame::Qcif, false,
     {"-ar", "8000", "-ac", "1", "-c:a", "aac", "-c:v", "h263", "-s", "176x144", "-r", "12", "-b:v", "30k"}},
    {"H264", 1, 10, "out(h264).mp4", TFrame::Source, true,
     {"-c:v", "libx264", "-profile:v", "high", "-preset", "medium", "-crf", "23", "-c:a", "aac"}},
    {"Webm", 1, 11, "out.webm", TFrame::Source, true,
     {"-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-speed", "4", "-c:a", "libopus"}},
};

void PrintTo(const TRoute& route, std::ostream* out) { *out << route.Name; }

std::string Folder;

class TPicturesEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Folder = MakeTempFolder("pictures_test_");
    ::setenv("TMPDIR", Folder.c_str(), 1);  // the MOV route's intermediate goes there
  }
  void TearDown() override { RemoveTree(Folder); }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TPicturesEnvironment);

// Runs a route as the engine does; the output's path, or a failure naming the tool's words.
std::string Convert(const TRoute& route, const std::string& source, const std::string& tag, std::string& error) {
  const std::string output = MakeTempFolder(Folder + "/" + route.Name + "_" + tag + "_") + "/" + route.Output;
  TRunOutput run = RunRouteLikeTheEngine(route.Tab, route.Format, source, output);
  if (run.ExitCode != 0) error = run.Text;
  return output;
}

// A phone clip: two seconds of a test card stored 320x180, H.264 and AAC in MP4.
std::string PhoneClip() {
  return FixturePath(Recipe("pictures/phone.mp4", {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-f", "lavfi",
                                                   "-i", "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2",
                                                   "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p",
                                                   "-c:a", "aac"}));
}

// The phone clip with a display matrix (a, b, c, d of libavutil's, in whole units) written
// into its video track's header, as phones write it.
std::string TurnedClip(const std::string& name, int a, int b, int c, int d) {
  const std::string path = Folder + "/" + name + ".mp4";
  if (PathExists(path)) return path;
  std::ifstream in(PhoneClip(), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t tkhd = bytes.find("tkhd");  // the video's track comes first
  if (tkhd == std::string::npos || bytes[tkhd + 4] != 0) throw std::runtime_error("no version 0 tkhd in the phone clip");
  auto put = [&](size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((static_cast<uint32_t>(value) >> (24 - 8 * i)) & 0xff);
  };
  const size_t matrix = tkhd + 4 + 4 + 4 * 5 + 8 + 2 * 4;  // after version, times, ids, duration, layer..volume
  put(matrix, a * 65536);
  put(matrix + 4, b * 65536);
  put(matrix + 12, c * 65536);
  put(matrix + 16, d * 65536);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// What ffmpeg's filters print about the frames one second in.
std::string FilterLog(const std::vector<std::string>& inputs, const std::string& graph) {
  std::vector<std::string> arguments = {"ffmpeg", "-nostdin", "-hide_banner"};
  for (const std::string& input : inputs) arguments.insert(arguments.end(), {"-ss", "1", "-i", input});
  arguments.insert(arguments.end(), {"-lavfi", graph, "-frames:v", "3", "-f", "null", "-"});
  return RunProgram(arguments).Text;
}

double NumberAfter(const std::string& text, const std::string& marker) {
  size_t at = text.rfind(marker);
  if (at == std::string::npos) return -1;
  double value = -1;
  const char* begin = text.data() + at + marker.size();
  while (begin < text.data() + text.size() && *begin == ' ') ++begin;
  std::from_chars(begin, text.data() + text.size(), value);
  return value;
}

struct TShown {
  int Width = 0, Height = 0, X = 0, Y = 0;  // the picture inside the frame (black bars off)
  double Sar = 1;
};

// Where the picture sits in the output's middle frame, as the bars around it show.
TShown ShownPicture(const std::string& output) {
  TShown shown;
  TProbedFile probed = ProbeWithFfprobe(output, false);
  const TProbedStream* video = probed.First("video");
  if (!video) return shown;
  shown.Width = static_cast<int>(video->Number("width"));
  shown.Height = static_cast<int>(video->Number("height"));
  std::string sar = video->Get("sample_aspect_ratio");
  if (size_t colon = sar.find(':'); colon != std::string::npos && sar != "0:1") {
    shown.Sar = std::atof(sar.substr(0, colon).c_str()) / std::atof(sar.substr(colon + 1).c_str());
  }
  std::string log = FilterLog({output}, "[0:v]cropdetect=limit=24:round=2:reset=1");
  size_t at = log.rfind(" crop=");
  if (at == std::string::npos) return shown;
  int w = 0, h = 0, x = 0, y = 0;
  if (std::sscanf(log.c_str() + at, " crop=%d:%d:%d:%d", &w, &h, &x, &y) == 4) shown = {w, h, x, y, shown.Sar};
  return shown;
}

// The middle frame's picture (bars cut off) against the upright source's, both brought to the
// source's display shape: 1 is the same picture.
double UprightSsim(const std::string& output, const TShown& shown, const std::string& uprightSource, int width, int height) {
  const std::string size = std::to_string(width) + ":" + std::to_string(height);
  std::string graph = "[0:v]crop=" + std::to_string(shown.Width) + ":" + std::to_string(shown.Height) + ":" +
                      std::to_string(shown.X) + ":" + std::to_string(shown.Y) + ",scale=" + size +
                      ":flags=area,format=gray,setsar=1[a];[1:v]scale=" + size +
                      ":flags=area,format=gray,setsar=1[b];[a][b]ssim";
  return NumberAfter(FilterLog({output, uprightSource}, graph), "All:");
}

// ffmpeg's output of the route's line for the source.
std::string FfmpegOutput(const TRoute& route, const std::string& source, const std::string& tag) {
  std::string ending = route.Output;
  ending = ending.substr(ending.rfind('.'));
  const std::string output = MakeTempFolder(Folder + "/ffmpeg_" + route.Name + "_" + tag + "_") + "/out" + ending;
  std::vector<std::string> arguments = {"-i", source};
  for (std::string argument : route.Ffmpeg) {
    if (argument == "{bitrate}k") {
      const std::string bitrate = ProbedBitrate(source);
      argument = (bitrate.empty() ? "1000" : bitrate) + "k";  // the engine's default
    }
    arguments.push_back(argument);
  }
  arguments.push_back(output);
  MakeMedia(arguments);
  return output;
}

struct TTurn {
  const char* Name;
  int A, B, C, D;
  bool SwapsSides;
  bool AgainstFfmpeg;  // judged beside ffmpeg's own output of the route too
};

// Every right-angle form of the matrix: the three rotations and two mirrored ones.
const TTurn Turns[] = {
    {"Rotated90", 0, -1, 1, 0, true, true},   {"Rotated180", -1, 0, 0, -1, false, true},
    {"Rotated270", 0, 1, -1, 0, true, true},  {"Mirrored", -1, 0, 0, 1, false, false},
    {"MirroredAndTurned", 0, 1, 1, 0, true, false},
};

class TTurnedClip : public ::testing::TestWithParam<std::tuple<TRoute, TTurn>> {};

TEST_P(TTurnedClip, StandsUprightInItsShape) {
  const auto& [route, turn] = GetParam();
  const std::string source = TurnedClip(turn.Name, turn.A, turn.B, turn.C, turn.D);
  // ffmpeg's own upright picture of the clip: it applies the matrix when it decodes.
  const std::string upright = FixturePath(Recipe(std::string("pictures/upright_") + turn.Name + ".mkv",
                                                 {"-i", source, "-an", "-c:v", "ffv1"}));
  std::string error;
  const std::string output = Convert(route, source, turn.Name, error);
  ASSERT_TRUE(error.empty()) << error;
  TProbedFile probed = ProbeWithFfprobe(output, false);
  EXPECT_EQ(probed.Flat.count("streams.stream.0.side_data_list.side_data.0.rotation"), 0u) << "a rotation left on the output";

  const int width = turn.SwapsSides ? 180 : 320, height = turn.SwapsSides ? 320 : 180;
  TShown shown = ShownPicture(output);
  if (route.Frame == TFrame::Source) {
    EXPECT_EQ(shown.Width, width);
    EXPECT_EQ(shown.Height, height);
  }
  // The picture keeps its display shape inside whatever frame the format has.
  ASSERT_GT(shown.Height, 0);
  EXPECT_NEAR(shown.Width * shown.Sar / shown.Height, static_cast<double>(width) / height, 0.04 * width / height);
  const double ours = UprightSsim(output, shown, upright, width / 2, height / 2);
  EXPECT_GT(ours, 0.8) << "not upright";
  RecordProperty("ssim", std::to_string(ours));
  if (!turn.AgainstFfmpeg) return;
  // ffmpeg's own output of the same route, which turns the picture upright too (but stretches it
  // into the fixed frames): ours is as close to the upright source, or closer.
  const std::string theirs = FfmpegOutput(route, source, turn.Name);
  const double ffmpegSsim = UprightSsim(theirs, ShownPicture(theirs), upright, width / 2, height / 2);
  EXPECT_GT(ours, ffmpegSsim - 0.05) << "ffmpeg's output " << ffmpegSsim;
  RecordProperty("ffmpeg_ssim", std::to_string(ffmpegSsim));
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, TTurnedClip, ::testing::Combine(::testing::ValuesIn(Routes), ::testing::ValuesIn(Turns)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
                         });


// A source made once: two seconds of a card, at a size, in a codec.
std::string Made(const std::string& name, const std::string& card, const std::vector<std::string>& codecs) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", card, "-f", "lavfi", "-i",
                                        "sine=frequency=440:sample_rate=44100", "-t", "2", "-ac", "2"};
  arguments.insert(arguments.end(), codecs.begin(), codecs.end());
  return FixturePath(Recipe("pictures/" + name, arguments));
}

class TEveryRoute : public ::testing::TestWithParam<TRoute> {};

// Window captures and cropped clips: 641x361 (4:4:4, which H.264 allows at odd sizes).
TEST_P(TEveryRoute, ConvertsAnOddSizedClip) {
  const TRoute& route = GetParam();
  const std::string source = Made("odd.mp4", "testsrc=size=641x361:rate=25",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p", "-c:a", "aac"});
  std::string error;
  const std::string output = Convert(route, source, "odd", error);
  ASSERT_TRUE(error.empty()) << error;
  TShown shown = ShownPicture(output);
  if (route.Frame == TFrame::Source) {
    // The last column and row are cropped off: nothing is scaled, nothing black is added.
    EXPECT_EQ(shown.Width, 640);
    EXPECT_EQ(shown.Height, 360);
  }
  EXPECT_NEAR(shown.Width * shown.Sar / shown.Height, 641.0 / 361, 0.04 * 641 / 361);
  EXPECT_GT(UprightSsim(output, shown, source, 320, 180), 0.8);
}

// The colour a player shows: what the tags say, or for untagged pictures what players assume
// by the size (BT.709 from 1280 wide or over 576 high, BT.601 below).
std::string PlayerMatrix(const TProbedStream& video) {
  std::string tag = video.Get("color_space");
  if (tag == "bt709") return "bt709";
  if (tag == "smpte170m" || tag == "bt470bg") return "bt601";
  return video.Number("width") >= 1280 || video.Number("height") > 576 ? "bt709" : "bt601";
}

// SDR BT.709 primaries and transfer in the limited range.
void ExpectSdrTags(const TProbedStream& video) {
  EXPECT_EQ(video.Get("color_primaries"), "bt709");
  EXPECT_EQ(video.Get("color_transfer"), "bt709");
  EXPECT_EQ(video.Get("color_range"), "tv");
}

// The middle frame's colours against the source's, both as a player turns them into RGB: the
// PSNR of the picture with its bars cut off.
double ShownColourPsnr(const std::string& output, const TShown& shown, const std::string& source, const std::string& sourceMatrix) {
  TProbedFile probed = ProbeWithFfprobe(output, false);
  const std::string matrix = PlayerMatrix(*probed.First("video"));
  std::string graph = "[0:v]crop=" + std::to_string(shown.Width) + ":" + std::to_string(shown.Height) + ":" +
                      std::to_string(shown.X) + ":" + std::to_string(shown.Y) + ",scale=160:90:flags=area:in_color_matrix=" +
                      matrix + ",format=gbrp,setsar=1[a];[1:v]scale=160:90:flags=area:in_color_matrix=" + sourceMatrix +
                      ",format=gbrp,setsar=1[b];[a][b]psnr";
  return NumberAfter(FilterLog({output, source}, graph), "average:");
}

// A BT.709 HD clip of colour bars: the DVD, 3GP and PSP outputs are SD, where players read
// untagged pictures as BT.601.
TEST_P(TEveryRoute, ShowsAnHdClipsColoursAndSaysWhatTheyAre) {
  const TRoute& route = GetParam();
  const std::string source = Made("bt709.mp4", "smptehdbars=size=1280x720:rate=25",
                                  {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-color_primaries",
                                   "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac"});
  std::string error;
  const std::string output = Convert(route, source, "bt709", error);
  ASSERT_TRUE(error.empty()) << error;
  TProbedFile probed = ProbeWithFfprobe(output, false);
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  if (route.Tagged) {
    ExpectSdrTags(*video);
    // SD outputs hold BT.601 values (either of its two tags), HD ones BT.709.
    const bool hd = video->Number("width") >= 1280 || video->Number("height") > 576;
    const std::string matrix = video->Get("color_space");
    if (hd) EXPECT_EQ(matrix, "bt709");
    else EXPECT_TRUE(matrix == "smpte170m" || matrix == "bt470bg") << matrix;
  }
  const double psnr = ShownColourPsnr(output, ShownPicture(output), source, "bt709");
  EXPECT_GT(psnr, 27) << "colours shift";
  RecordProperty("psnr", std::to_string(psnr));
}

// HDR10 as phones record it: 10-bit, BT.2020, PQ. Every output is SDR BT.709, tone-mapped as
// FFmpeg's documented chain does it.
TEST_P(TEveryRoute, ToneMapsAnHdrClip) {
  const TRoute& route = GetParam();
  const std::string source = Made("pq.mp4", "testsrc2=size=320x180:rate=25,zscale=tin=bt709:min=bt709:pin=bt709:t=smpte2084:m=2020_ncl:p=2020:npl=100,format=yuv420p10le",
                                  {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=error", "-tag:v", "hvc1",
                                   "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace", "bt2020nc", "-c:a", "aac"});
  const std::string reference = FixturePath(Recipe("pictures/pq_tonemapped.mkv",
      {"-i", source, "-c:a", "flac", "-vf", "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable,zscale=t=bt709:m=bt709:r=tv,format=yuv420p", "-c:v", "ffv1"}));
  std::string error;
  const std::string output = Convert(route, source, "pq", error);
  ASSERT_TRUE(error.empty()) << error;
  TProbedFile probed = ProbeWithFfprobe(output, false);
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  if (route.Tagged) ExpectSdrTags(*video);
  // Against the reference taken the same route, so only the tone mapping differs.
  const std::string referenceOutput = Convert(route, reference, "pq_reference", error);
  ASSERT_TRUE(error.empty()) << error;
  TShown whole;  // both frames whole, bars and all
  whole.Width = static_cast<int>(video->Number("width"));
  whole.Height = static_cast<int>(video->Number("height"));
  const double ssim = UprightSsim(output, whole, referenceOutput, 160, 90);
  EXPECT_GT(ssim, 0.9);
  RecordProperty("ssim", std::to_string(ssim));
  const TShown& shown = whole;
  EXPECT_GT(ShownColourPsnr(output, shown, referenceOutput, PlayerMatrix(*video)), 30) << "brightness or hues off";
}

// Idet's count of interlaced and progressive frames, from its multi-frame detection.
std::pair<double, double> CombedAndClean(const std::string& path) {
  TRunOutput run = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-an", "-vf", "idet", "-f", "null", "-"});
  const double tff = NumberAfter(run.Text, "Multi frame detection: TFF:");
  size_t at = run.Text.rfind("Multi frame detection:");
  const std::string tail = at == std::string::npos ? "" : run.Text.substr(at);
  return {tff + NumberAfter(tail, "BFF:"), NumberAfter(tail, "Progressive:")};
}

// A broadcast recording: interlaced MPEG-2, top field first, with moving pictures.
TEST_P(TEveryRoute, DeinterlacesAnInterlacedClip) {
  const TRoute& route = GetParam();
  const std::string source = Made("interlaced.mpg", "testsrc2=size=320x240:rate=50,tinterlace=mode=interleave_top,setfield=tff",
                                  {"-c:v", "mpeg2video", "-b:v", "3M", "-flags", "+ilme+ildct", "-top", "1", "-c:a", "mp2"});
  auto [sourceCombed, sourceClean] = CombedAndClean(source);
  ASSERT_GT(sourceCombed, sourceClean) << "the source is not interlaced";
  std::string error;
  const std::string output = Convert(route, source, "interlaced", error);
  ASSERT_TRUE(error.empty()) << error;
  auto [combed, clean] = CombedAndClean(output);
  // ffmpeg's own bwdif leaves a tenth of the frames judged combed; the source has every one.
  EXPECT_LT(combed, 0.2 * (combed + clean)) << "combing left: " << combed << " interlaced, " << clean << " progressive";
}

INSTANTIATE_TEST_SUITE_P(Pictures, TEveryRoute, ::testing::ValuesIn(Routes), [](const auto& info) { return std::string(info.param.Name); });

struct TShape {
  const char* Name;
  const char* Card;
  double Shape;      // the source's display shape
  double FrameShape; // the nearer DVD shape
};

// Shapes a DVD frame cannot hold: boxed into the nearer of 4:3 and 16:9, never stretched.
const TShape Shapes[] = {
    {"Cif", "testsrc=size=352x288:rate=25", 352.0 / 288, 4.0 / 3},          // RealMedia, no pixel shape stated
    {"Portrait", "testsrc=size=180x320:rate=25", 180.0 / 320, 4.0 / 3},     // a portrait clip stored upright
    {"Cinema", "testsrc=size=480x200:rate=25", 480.0 / 200, 16.0 / 9},      // 2.4:1
    {"Wide", "testsrc=size=320x180:rate=25", 16.0 / 9, 16.0 / 9},           // fits: no bars
};

class TDvdShape : public ::testing::TestWithParam<std::tuple<int, TShape>> {};

TEST_P(TDvdShape, IsBoxedIntoTheNearerShape) {
  const auto& [format, shape] = GetParam();
  const TRoute& route = Routes[format == 6 ? 7 : 8];
  const std::string source = Made(std::string("shape_") + shape.Name + ".rm", shape.Card,
                                  {"-ar", "44100", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"});
  std::string error;
  const std::string output = Convert(route, source, shape.Name, error);
  ASSERT_TRUE(error.empty()) << error;
  TShown shown = ShownPicture(output);
  TProbedFile probed = ProbeWithFfprobe(output, false);
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_NEAR(video->Number("width") * shown.Sar / video->Number("height"), shape.FrameShape, 0.001);
  ASSERT_GT(shown.Height, 0);
  EXPECT_NEAR(shown.Width * shown.Sar / shown.Height, shape.Shape, 0.03 * shape.Shape) << shown.Width << "x" << shown.Height;
}

INSTANTIATE_TEST_SUITE_P(Dvd, TDvdShape, ::testing::Combine(::testing::Values(6, 7), ::testing::ValuesIn(Shapes)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) == 6 ? "Ntsc" : "Pal") + std::get<1>(info.param).Name;
                         });

}  // namespace
