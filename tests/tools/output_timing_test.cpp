// Outputs timed as players outside FFmpeg take them: the MPEG-1 and DVD outputs judged by VLC's
// program stream demuxer, which drops a stream's clock the moment a pack's clock reference runs
// ahead of what the pack carries, and walked pack by pack; the Xvid outputs' picture and sound
// as long as the source's, in the AVI's own counts, in ffprobe's reading and in MediaInfo's.
// Each route runs on sources made at test time, with its command lines as the engine builds them.

#include "program_stream_walk.h"
#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

std::string Folder;

class TTimingEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { Folder = MakeTempFolder("output_timing_test_"); }
  void TearDown() override { RemoveTree(Folder); }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TTimingEnvironment);

// Moving detail at 640x480 and a bitrate that suits MPEG-4, WMV and H.264 but not MPEG-1, whose
// pictures then outgrow the rate they are asked for: what pushed the packs' clock ahead of the sound.
const std::string Detail = "testsrc2=size=640x480:rate=25";
const std::string Tone = "sine=frequency=440:sample_rate=44100";

struct TSourceKind {
  const char* Name;
  const char* File;
  std::vector<std::string> Codecs;  // ffmpeg's arguments for the streams and the container
};

const TSourceKind SourceKinds[] = {
    {"DivX", "detail.divx", {"-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "300k", "-c:a", "libmp3lame", "-f", "avi"}},
    {"H264", "detail.mp4", {"-c:v", "libx264", "-preset", "veryfast", "-b:v", "300k", "-c:a", "aac"}},
    {"Wmv", "detail.wmv", {"-c:v", "wmv2", "-b:v", "300k", "-c:a", "wmav2"}},
};

std::string DetailSource(const TSourceKind& kind) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", Detail, "-f", "lavfi", "-i", Tone, "-t", "4", "-ac", "2"};
  arguments.insert(arguments.end(), kind.Codecs.begin(), kind.Codecs.end());
  return FixturePath(Recipe(std::string("timing/") + kind.File, arguments));
}

struct TProgramRoute {
  const char* Name;
  int Format;  // the decoder tab's
  const char* Output;
};

const TProgramRoute ProgramRoutes[] = {
    {"Mpeg1", 1, "out.mpg"}, {"NtscDvd", 6, "out(dvd-ntsc).mpg"}, {"PalDvd", 7, "out(dvd-pal).mpg"}};

struct TProgramCase {
  TSourceKind Source;
  TProgramRoute Route;
};

void PrintTo(const TProgramCase& item, std::ostream* out) { *out << item.Source.Name << " to " << item.Route.Name; }

std::vector<TProgramCase> ProgramCases() {
  std::vector<TProgramCase> cases;
  for (const TSourceKind& source : SourceKinds)
    for (const TProgramRoute& route : ProgramRoutes) cases.push_back({source, route});
  return cases;
}

// VLC refuses to run as root (it points to a set-user-id wrapper instead). As root it runs as
// nobody, on a copy of the file in a folder of /tmp nobody can read, with a home of its own there.
struct TVlcRun {
  std::string Log;
  std::string Problem;  // why VLC could not judge the file
};

TVlcRun PlayWithVlc(const std::string& path) {
  TVlcRun result;
  const bool root = ::geteuid() == 0;
  const std::string folder = MakeTempFolder(root ? "/tmp/quellivo_vlc_" : Folder + "/vlc_");
  const std::string played = root ? folder + "/" + path.substr(path.find_last_of('/') + 1) : path;
  std::vector<std::string> arguments;
  if (root) {
    std::error_code error;
    std::filesystem::copy_file(path, played, error);
    if (error || ::chmod(folder.c_str(), 0777) != 0 || ::chmod(played.c_str(), 0644) != 0) {
      RemoveTree(folder);
      result.Problem = "cannot hand " + path + " to the unprivileged user: " + error.message();
      return result;
    }
    arguments = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  }
  arguments.insert(arguments.end(), {"env", "HOME=" + folder, "vlc", "-I", "dummy", "--play-and-exit", "--vout",
                                     "dummy", "--aout", "dummy", "--rate", "8", "--no-media-library", "-vvv", played});
  TProcessOptions options;
  options.TimeoutSeconds = 180;
  options.MergeOutput = true;
  TProcessResult run = RunProcess(arguments, options);
  result.Log = run.Out;
  if (run.ExitCode != 0) result.Problem = "vlc failed (scripts/setup.sh installs it): " + run.Out.substr(0, 2000);
  // VLC ends well even when it could not open the file: its program stream demuxer must have read it.
  else if (run.Out.find("ps demux") == std::string::npos || run.Out.find("unable to open") != std::string::npos)
    result.Problem = "vlc did not read the file as a program stream: " + run.Out.substr(0, 2000);
  RemoveTree(folder);
  return result;
}

// The lines of VLC's log that say it distrusts the stream's clock.
std::string ClockWarnings(const std::string& log) {
  std::string found;
  for (size_t start = 0; start < log.size();) {
    size_t end = log.find('\n', start);
    if (end == std::string::npos) end = log.size();
    const std::string line = log.substr(start, end - start);
    if (line.find("Incorrect SCR") != std::string::npos || line.find("SCR timing") != std::string::npos)
      found += line + "\n";
    start = end + 1;
  }
  return found;
}

class TProgramStreamOutput : public ::testing::TestWithParam<TProgramCase> {};

TEST_P(TProgramStreamOutput, VlcTrustsItsClockAndNoPackRunsAheadOfWhatItCarries) {
  const TProgramCase& item = GetParam();
  const std::string output = MakeTempFolder(Folder + "/" + item.Route.Name + "_") + "/" + item.Route.Output;
  TRunOutput run = RunRouteLikeTheEngine(1, item.Route.Format, DetailSource(item.Source), output);
  ASSERT_EQ(run.ExitCode, 0) << run.Text;

  const TProgramStream stream = WalkProgramStream(output);
  ASSERT_TRUE(stream.Error.empty()) << stream.Error;
  EXPECT_EQ(PacketsBehindTheClock(stream), "");
  EXPECT_LE(LargestClockStep(stream), 0.7);

  const TVlcRun vlc = PlayWithVlc(output);
  ASSERT_TRUE(vlc.Problem.empty()) << vlc.Problem;
  EXPECT_EQ(ClockWarnings(vlc.Log), "");
}

INSTANTIATE_TEST_SUITE_P(EverySource, TProgramStreamOutput, ::testing::ValuesIn(ProgramCases()),
                         [](const ::testing::TestParamInfo<TProgramCase>& info) {
                           return std::string(info.param.Source.Name) + "_" + info.param.Route.Name;
                         });

struct TXvidCase {
  const char* Name;
  const char* Rate;
  int Channels;
};

const TXvidCase XvidCases[] = {
    {"Stereo25", "25", 2}, {"Mono25", "25", 1}, {"Stereo2997", "30000/1001", 2}, {"Mono2997", "30000/1001", 1}};

void PrintTo(const TXvidCase& item, std::ostream* out) { *out << item.Name; }

// Eight seconds of DivX (MPEG-4 and MP3 in AVI), as the decoder tab takes it.
std::string DivxSource(const TXvidCase& item) {
  return FixturePath(Recipe(std::string("timing/") + item.Name + ".divx",
                            {"-f", "lavfi", "-i", std::string("testsrc=size=320x240:rate=") + item.Rate, "-f", "lavfi",
                             "-i", Tone, "-t", "8", "-ac", std::to_string(item.Channels), "-c:v", "mpeg4", "-vtag",
                             "DX50", "-b:v", "800k", "-c:a", "libmp3lame", "-avoid_negative_ts", "disabled", "-f",
                             "avi"}));
}

// What MediaInfo, which reads AVI without FFmpeg, says a stream of a kind lasts, in seconds.
double MediaInfoSeconds(const std::string& path, const std::string& kind) {
  TProcessResult run = RunProcess({"mediainfo", "--Inform=" + kind + ";%Duration%", path});
  char* end = nullptr;
  const double milliseconds = std::strtod(run.Out.c_str(), &end);
  return end == run.Out.c_str() ? -1 : milliseconds / 1000;
}

class TXvidLength : public ::testing::TestWithParam<TXvidCase> {};

// An AVI has no edit list: the MP3 encoder's padding at the end, and the lead-in the sound gets
// for pictures players show a frame late, were heard as sound the source never had.
TEST_P(TXvidLength, KeepsTheSourcesFramesAndItsSoundToWithinOneMp3Frame) {
  const std::string source = DivxSource(GetParam());
  const std::string output = MakeTempFolder(Folder + "/xvid_") + "/out(xvid).avi";
  TRunOutput run = RunRouteLikeTheEngine(1, 2, source, output);
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  const TProbedFile before = ProbeWithFfprobe(source), after = ProbeWithFfprobe(output);
  ASSERT_TRUE(before.Ok && after.Ok);
  const TProbedStream *sourceVideo = before.First("video"), *sourceSound = before.First("audio");
  const TProbedStream *video = after.First("video"), *sound = after.First("audio");
  ASSERT_TRUE(sourceVideo && sourceSound && video && sound);

  // The frames the AVI counts (its header) and those a reader finds.
  EXPECT_EQ(video->Get("nb_frames"), sourceVideo->Get("nb_frames"));
  EXPECT_EQ(video->Get("nb_read_packets"), sourceVideo->Get("nb_read_packets"));

  constexpr double Mp3Frame = 1152.0 / 44100;
  const double sourceSeconds = sourceSound->Number("duration");
  ASSERT_GT(sourceSeconds, 7.9);
  EXPECT_NEAR(sound->Number("duration"), sourceSeconds, Mp3Frame);
  // As many MP3 frames as the header counts are there to be read (no empty chunks).
  EXPECT_EQ(sound->Get("nb_read_packets"), sound->Get("nb_frames"));
  EXPECT_NEAR(MediaInfoSeconds(output, "Audio"), MediaInfoSeconds(source, "Audio"), Mp3Frame);
}

INSTANTIATE_TEST_SUITE_P(RatesAndChannels, TXvidLength, ::testing::ValuesIn(XvidCases),
                         [](const ::testing::TestParamInfo<TXvidCase>& info) { return info.param.Name; });

}  // namespace
