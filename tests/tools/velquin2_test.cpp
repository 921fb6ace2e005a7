// velquin2.dll run as the program runs it: a child process, the program's argument vectors,
// real media made here with Debian's ffmpeg, outputs judged by ffprobe.

#include "held_fifo.h"
#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Empty until TFixtures::SetUp has run, so paths into it must be built inside tests. The tables
// below therefore hold bare names and not full paths.
std::string Folder;  // fixtures and outputs of this executable

std::string Fixture(const std::string& name) { return Folder + "/" + name; }

// Two seconds at 25 frames per second, so 50 frames. The expected durations and frame counts in
// the tests below rest on these numbers.
const std::vector<std::string> TestVideo = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2"};
// FFmpeg's sine source is mono, which is why the recipes with audio ask for "-ac 2".
const std::vector<std::string> TestAudio = {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2"};

// Name is both the key Source looks up and the file's name. Its ending picks the container unless
// Codecs forces one with -f, as it does for .divx.
struct TSourceRecipe {
  const char* Name;
  std::vector<std::string> Codecs;
  bool WithAudio;
  std::vector<std::string> Video;
};

// One source per input kind the program offers, made on first use (once per build tree) so a
// filtered run (the sanitizer pass) makes only what it needs.
const std::vector<TSourceRecipe>& Recipes() {
  static const std::vector<TSourceRecipe> recipes = {
      {"divx_source.divx", {"-ac", "2", "-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "600k", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"}, true, TestVideo},
      {"divx_source.avi", {"-ac", "2", "-c:v", "mpeg4", "-vtag", "DX50", "-b:v", "600k", "-c:a", "libmp3lame", "-b:a", "128k"}, true, TestVideo},
      {"mjpeg.avi", {"-ac", "2", "-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}, true, TestVideo},
      {"h264.mp4", {"-ac", "2", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac"}, true, TestVideo},
      {"wmv.wmv", {"-ac", "2", "-c:v", "wmv2", "-c:a", "wmav2", "-b:a", "128k"}, true, TestVideo},
      {"mov.mov", {"-ac", "2", "-c:v", "mpeg4", "-c:a", "aac"}, true, TestVideo},
      {"mpeg1.mpg", {"-ac", "2", "-c:v", "mpeg1video", "-b:v", "800k", "-c:a", "mp2"}, true, TestVideo},
      {"flv.flv", {"-ac", "2", "-ar", "44100", "-c:v", "flv1", "-c:a", "libmp3lame"}, true, TestVideo},
      {"real.rm", {"-ac", "2", "-ar", "44100", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}, true, TestVideo},
      {"real.rmvb", {"-ac", "2", "-ar", "44100", "-c:v", "rv20", "-c:a", "ac3", "-f", "rm"}, true, TestVideo},
      {"dvd.vob", {"-ac", "2", "-ar", "48000", "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}, true, TestVideo},
      // Video only, 15 fps (not an MPEG-1 rate) and 16:9.
      {"silent_wide.avi", {"-c:v", "mpeg4", "-vtag", "DX50"}, false, {"-f", "lavfi", "-i", "testsrc=size=320x180:rate=15:duration=2"}},
  };
  return recipes;
}

// A name found in Recipes gives the path of the shared fixture. Any other name is taken as a file
// in Folder and is not checked, so a misspelt recipe name shows up as a missing input file, not as
// an error here.
std::string Source(const std::string& name) {
  for (const auto& recipe : Recipes()) {
    if (name != recipe.Name) continue;
    // The order matters to ffmpeg: options apply to the next file named, so both inputs come first
    // and the codec options after them, where they belong to the output.
    std::vector<std::string> arguments = recipe.Video;
    if (recipe.WithAudio) arguments.insert(arguments.end(), TestAudio.begin(), TestAudio.end());
    arguments.insert(arguments.end(), recipe.Codecs.begin(), recipe.Codecs.end());
    return FixturePath(Recipe("velquin2/" + name, arguments));
  }
  return Fixture(name);  // a bad file a test writes (or leaves missing) in this executable's folder
}

// The folder is shared by the tests of one run, so each test needs output names of its own.
class TFixtures : public ::testing::Environment {
 public:
  void SetUp() override { Folder = MakeTempFolder("velquin2_test_"); }
  void TearDown() override { RemoveTree(Folder); }
};

// Registered while statics are initialised, before the tests start. GoogleTest takes ownership of
// the object, so it must not be deleted here.
const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TFixtures);

std::string Tool() { return ToolPath("velquin2.dll"); }

struct TSource {
  const char* Name;
  bool HasAudio;
};

// Names must match Recipes, and HasAudio must agree with WithAudio there: ConvertsToMp4 decides by
// it whether an audio stream is required or forbidden.
const TSource Sources[] = {
    {"divx_source.divx", true}, {"divx_source.avi", true}, {"mjpeg.avi", true}, {"h264.mp4", true},
    {"wmv.wmv", true},          {"mov.mov", true},         {"mpeg1.mpg", true}, {"flv.flv", true},
    {"real.rm", true},          {"real.rmvb", true},       {"dvd.vob", true},   {"silent_wide.avi", false},
};

// GoogleTest does not accept dots in a parameter's name, so "divx_source.divx" becomes
// "divx_source_divx". The results must stay distinct, or the suite cannot be registered.
std::string SourceTestName(const ::testing::TestParamInfo<TSource>& info) {
  std::string name = info.param.Name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

// A last line without a line break counts too: "a\nb" gives 1 + 1 = 2, "a\n" gives 1 and an empty
// text gives 0. The checks for exactly one line thus also fail when nothing is printed.
int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) lines += c == '\n';
  return lines + (!text.empty() && text.back() != '\n');
}

class TEveryInputKind : public ::testing::TestWithParam<TSource> {};

TEST_P(TEveryInputKind, ProbeDescribesTheSourceAndEndsWithStatusOne) {
  std::string source = Source(GetParam().Name);
  TRunOutput run = RunProgram(ProbeArguments(source));
  // Status 1 is right even though the file was read: without an output the run ends in the "At
  // least one output file" message, just as a failed one ends in an error.
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(run.Text.find("Input #0, "), 0u) << "no banner before the description:\n" << run.Text;
  EXPECT_NE(run.Text.find("from '" + source + "':"), std::string::npos);
  // The text stops at the point, so the hundredths may differ between containers.
  EXPECT_NE(run.Text.find("  Duration: 00:00:02."), std::string::npos) << run.Text;
  EXPECT_NE(run.Text.find("Stream #0:0: "), std::string::npos);
  EXPECT_LE(run.Text.size(), 1024u);
  EXPECT_TRUE(run.Text.ends_with("At least one output file must be specified\n")) << run.Text;

  TProbeReading reading = ReadProbeLikeTheEngine(run.Text, source);
  EXPECT_EQ(reading.Duration, 2u);
  TProbedFile probed = ProbeWithFfprobe(source);
  // The format's fields are wrapped in a TProbedStream to use its Number. ffprobe gives bits per
  // second and the tool kilobits, hence the division by 1000; the allowance is 5 percent plus 1
  // for rounding, so 36 at 700 kbit/s.
  double expected = TProbedStream{probed.Format}.Number("bit_rate") / 1000;
  ASSERT_GT(reading.Bitrate, 0) << run.Text;
  EXPECT_NEAR(reading.Bitrate, expected, expected * 0.05 + 1) << run.Text;
}

TEST_P(TEveryInputKind, ConvertsToMp4) {
  std::string source = Source(GetParam().Name);
  // The source's ending stays in the name, since divx_source.divx and divx_source.avi would
  // otherwise write to the same output.
  std::string output = Fixture(std::string("every_") + GetParam().Name + ".mp4");
  TRunOutput run = RunProgram(ConversionArguments(0, source, output, "850"));
  // Stops the test here on failure, as there would be no output worth probing.
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  TProbedFile probed = ProbeWithFfprobe(output);
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Get("codec_name"), "mpeg4");
  EXPECT_EQ(video->Get("codec_tag_string"), "mp4v");
  EXPECT_NEAR(video->Number("duration"), 2.0, 0.1);
  const TProbedStream* audio = probed.First("audio");
  if (GetParam().HasAudio) {
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Get("codec_name"), "aac");
    EXPECT_NEAR(audio->Number("duration"), 2.0, 0.12);
  } else {
    EXPECT_EQ(audio, nullptr);
  }
  EXPECT_FALSE(PathExists(output + ".part"));
}

INSTANTIATE_TEST_SUITE_P(Sources, TEveryInputKind, ::testing::ValuesIn(Sources), SourceTestName);

// One row per conversion route of the decoder tab that velquin2.dll runs.
struct TRoute {
  const char* Name;
  // The number ConversionArguments picks the command line by. The DVD pack check below also goes
  // by it, through 6 and 7.
  int FormatIndex;
  const char* Source;
  const char* Extension;
  const char* FormatName;  // part of ffprobe's format_name
  const char* VideoCodec;  // "" = no video stream
  // Empty means the tag is not checked, whereas an empty VideoCodec or AudioCodec demands that the
  // stream be absent.
  const char* VideoTag;
  int Width, Height;
  double FrameRate;
  const char* Sar;
  const char* AudioCodec;
  int SampleRate, Channels;
  int AudioFrameSamples;  // the encoder's frame: the audio may end up to two frames off
};

// Sar keeps the picture's shape when its size changes: the source's display aspect divided by the
// new width over height. A 4:3 source at 720x480 gives (4/3) / (3/2) = 8:9, at 720x576 it gives
// 16:15, and at 176x144 it gives 12:11; the 16:9 source at 720x480 gives 32:27. Mpeg1NearestRate
// starts from 15 frames per second, which MPEG-1 cannot carry, and must get 24000/1001.
const TRoute Routes[] = {
    {"Mp4", 0, "divx_source.divx", ".mp4", "mp4", "mpeg4", "mp4v", 320, 240, 25, "1:1", "aac", 44100, 2, 1024},
    {"Mpeg1", 1, "divx_source.divx", ".mpg", "mpeg", "mpeg1video", "", 320, 240, 25, "1:1", "mp2", 48000, 2, 1152},
    {"Mpeg1NearestRate", 1, "silent_wide.avi", ".mpg", "mpeg", "mpeg1video", "", 320, 180, 24000.0 / 1001, "1:1", "",
     0, 0, 0},
    {"NtscDvd", 6, "divx_source.divx", ".mpg", "mpeg", "mpeg2video", "", 720, 480, 30000.0 / 1001, "8:9", "ac3", 48000,
     2, 1536},
    {"PalDvd", 7, "divx_source.divx", ".mpg", "mpeg", "mpeg2video", "", 720, 576, 25, "16:15", "ac3", 48000, 2, 1536},
    {"NtscDvdWide", 6, "silent_wide.avi", ".mpg", "mpeg", "mpeg2video", "", 720, 480, 30000.0 / 1001, "32:27", "", 0,
     0, 0},
    {"ThreeGp", 8, "divx_source.divx", ".3gp", "3gp", "h263", "s263", 176, 144, 12, "12:11", "aac", 8000, 1, 1024},
    {"Mp3", 9, "divx_source.divx", ".mp3", "mp3", "", "", 0, 0, 0, "", "mp3", 44100, 2, 1152},
    {"H264", 10, "divx_source.divx", ".mp4", "mp4", "h264", "avc1", 320, 240, 25, "1:1", "aac", 44100, 2, 1024},
    {"Webm", 11, "divx_source.divx", ".webm", "webm", "vp9", "", 320, 240, 25, "1:1", "opus", 48000, 2, 960},
};

class TRoutes : public ::testing::TestWithParam<TRoute> {};

TEST_P(TRoutes, WritesWhatTheRouteAsksFor) {
  const TRoute& route = GetParam();
  std::string source = Source(route.Source);
  std::string output = Fixture(std::string("route ") + route.Name + route.Extension);  // a space, as users have
  TRunOutput run = RunProgram(ConversionArguments(route.FormatIndex, source, output, "850"));
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  EXPECT_FALSE(PathExists(output + ".part"));
  TProbedFile probed = ProbeWithFfprobe(output);
  TProbedFile original = ProbeWithFfprobe(source);
  EXPECT_NE(probed.Format["format_name"].find(route.FormatName), std::string::npos) << probed.Format["format_name"];

  const TProbedStream* video = probed.First("video");
  // The strings are C pointers, so the first character is tested: it is the terminating zero when
  // the route has no video. The Mp3 row's zero FrameRate is thereby kept out of the division
  // below.
  if (*route.VideoCodec) {
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->Get("codec_name"), route.VideoCodec);
    if (*route.VideoTag) {
      EXPECT_EQ(video->Get("codec_tag_string"), route.VideoTag);
    }
    EXPECT_EQ(video->Number("width"), route.Width);
    EXPECT_EQ(video->Number("height"), route.Height);
    EXPECT_NEAR(video->Number("r_frame_rate"), route.FrameRate, 0.001);
    EXPECT_EQ(video->Get("sample_aspect_ratio"), route.Sar);
    double sourceDuration = original.First("video")->Number("duration");
    // Up to two output frames off: 0.081 seconds at 25 frames per second, 0.168 at 12.
    EXPECT_NEAR(video->Number("duration"), sourceDuration, 2 / route.FrameRate + 0.001);
    // Counts packets really read from the file. A changed rate must drop or repeat frames: two
    // seconds give about 24 frames for 3GP at 12 and about 48 at 24000/1001.
    EXPECT_NEAR(video->Number("nb_read_packets"), sourceDuration * route.FrameRate, 2) << "frame count";
  } else {
    EXPECT_EQ(video, nullptr);
  }
  const TProbedStream* audio = probed.First("audio");
  if (*route.AudioCodec) {
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Get("codec_name"), route.AudioCodec);
    EXPECT_EQ(audio->Number("sample_rate"), route.SampleRate);
    EXPECT_EQ(audio->Number("channels"), route.Channels);
    // Two encoder frames of slack, for AAC at 44100 Hz 2 * 1024 / 44100 + 0.001 = 0.047 seconds.
    // The source's own audio length is the measure, because its codec may have padded it already.
    EXPECT_NEAR(audio->Number("duration"), original.First("audio")->Number("duration"),
                2.0 * route.AudioFrameSamples / route.SampleRate + 0.001);
  } else {
    EXPECT_EQ(audio, nullptr);
  }
  // Formats 6 and 7 are the DVD targets, written in packs of 2048 bytes. A remainder would mean a
  // pack cut short.
  if (route.FormatIndex == 6 || route.FormatIndex == 7) {
    EXPECT_EQ(FileSize(output) % 2048, 0) << "DVD packs";
  }

  // The progress the engine reads rises and reaches the end.
  std::vector<int> positions = ReadProgressLikeTheEngine(run.Text, 2);
  // Must stop the test when it fails, since back() below may not be called on an empty list.
  ASSERT_FALSE(positions.empty()) << run.Text;
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  EXPECT_EQ(positions.back(), 100) << run.Text;
}

INSTANTIATE_TEST_SUITE_P(Decoder, TRoutes, ::testing::ValuesIn(Routes),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(MovRoute, CopiesTheVideoOfTheAviIntermediateIntoMov) {
  // The first tool writes an AVI under a ".mp4" name; the copy must go by content.
  std::string intermediate = Fixture("intermediate.mp4");
  // "-f avi" is what makes the content an AVI: going by the name, ffmpeg would write an MP4.
  MakeMedia({"-i", Source("divx_source.divx"), "-c:v", "mpeg4", "-vtag", "FMP4", "-b:v", "800k", "-c:a", "libmp3lame",
             "-b:a", "128k", "-f", "avi", intermediate});
  std::string output = Fixture("copied.mov");
  TRunOutput run = RunProgram(StreamCopyArguments(intermediate, output));
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  TProbedFile source = ProbeWithFfprobe(intermediate);
  TProbedFile probed = ProbeWithFfprobe(output);
  EXPECT_NE(probed.Format["format_name"].find("mov"), std::string::npos);
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Get("codec_name"), "mpeg4");
  // The AVI's FMP4 tag must not be carried over with the copied packets: MOV has its own tag for
  // MPEG-4 video.
  EXPECT_EQ(video->Get("codec_tag_string"), "mp4v");
  EXPECT_EQ(video->Number("width"), 320);
  EXPECT_NEAR(video->Number("r_frame_rate"), 25, 0.001);
  // The sign of a true copy: not a packet lost, added or re-timed into another frame count.
  EXPECT_EQ(video->Get("nb_read_packets"), source.First("video")->Get("nb_read_packets"));
  EXPECT_NEAR(video->Number("duration"), 2.0, 0.1);
  const TProbedStream* audio = probed.First("audio");
  ASSERT_NE(audio, nullptr);
  // The intermediate holds MP3, so the audio is encoded anew although the video is copied.
  EXPECT_EQ(audio->Get("codec_name"), "aac");
  EXPECT_EQ(audio->Number("sample_rate"), 44100);
  EXPECT_EQ(audio->Number("channels"), 2);
}

// Every failure: status 1, one line naming the file, nothing left under the output's name.
struct TBadCase {
  const char* Name;
  const char* Source;   // fixture name
  const char* Output;   // relative to the folder
  const char* Mention;  // the line names this file
};

void MakeBadFiles() {
  // a_file is written last, so finding it means the other files are complete. The check lets both
  // the TBadInput suite and the probe test below call this, in either order or alone.
  if (PathExists(Fixture("a_file"))) return;
  {
    std::ofstream(Fixture("empty.avi"));
    std::ofstream text(Fixture("notes.divx"));
    text << "These are my holiday notes, not a video.\n";
    text.close();
    // The fixed seed gives the same bytes in each run, so a failure on the noise file can be
    // repeated.
    std::mt19937 random(5);
    std::ofstream noise(Fixture("noise.avi"), std::ios::binary);
    for (int i = 0; i < 200000; ++i) noise.put(static_cast<char>(random()));
    noise.close();
  }
  // A plain file standing where the OutputFolderIsAFile case expects a folder.
  std::ofstream(Fixture("a_file"));
}

class TBadInput : public ::testing::TestWithParam<TBadCase> {
 public:
  // Runs once before the suite's first test, by which time TFixtures has already set Folder.
  static void SetUpTestSuite() { MakeBadFiles(); }
};

TEST_P(TBadInput, FailsWithOneLineAndLeavesNoOutput) {
  const TBadCase& bad = GetParam();
  std::string source = Source(bad.Source);
  std::string output = Fixture(bad.Output);
  // MP4 and MP3, so the failure is tried on a route with video and on one with sound alone.
  for (int formatIndex : {0, 9}) {
    TRunOutput run = RunProgram(ConversionArguments(formatIndex, source, output, "850"));
    EXPECT_EQ(run.ExitCode, 1) << run.Text;
    EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
    // Mention is the source when the input is bad and the output when its folder is, so the line
    // has to blame the right file.
    EXPECT_NE(run.Text.find(Fixture(bad.Mention)), std::string::npos) << run.Text;
    // No progress may be printed: the run has to fail before the conversion begins.
    EXPECT_EQ(run.Text.find("time="), std::string::npos) << run.Text;
    EXPECT_FALSE(PathExists(output));
    EXPECT_FALSE(PathExists(output + ".part"));
  }
}

const TBadCase BadCases[] = {
    {"EmptyFile", "empty.avi", "bad_empty.mp4", "empty.avi"},
    {"RandomBytes", "noise.avi", "bad_noise.mp4", "noise.avi"},
    {"TextNamedDivx", "notes.divx", "bad_notes.mp4", "notes.divx"},
    {"MissingFile", "no_such_file.avi", "bad_missing.mp4", "no_such_file.avi"},
    {"MissingOutputFolder", "divx_source.divx", "no_such_folder/out.mp4", "no_such_folder/out.mp4"},
    {"OutputFolderIsAFile", "divx_source.divx", "a_file/out.mp4", "a_file/out.mp4"},
};

INSTANTIATE_TEST_SUITE_P(Cases, TBadInput, ::testing::ValuesIn(BadCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(BadInput, ProbeOfAnUnreadableFileIsOneLine) {
  // Called here as well because a filtered run may leave out the TBadInput suite, which otherwise
  // makes these files.
  MakeBadFiles();
  for (const char* name : {"empty.avi", "noise.avi", "notes.divx", "no_such_file.avi"}) {
    TRunOutput run = RunProgram(ProbeArguments(Fixture(name)));
    EXPECT_EQ(run.ExitCode, 1);
    EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
    EXPECT_EQ(run.Text.find("Duration:"), std::string::npos);
  }
}

TEST(BadInput, UnwritableOutputFolder) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
  std::string folder = Fixture("read_only");
  std::filesystem::create_directory(folder);
  // Without write permission no file can be created in the folder. Execute permission stays, so
  // PathExists can still look inside it.
  std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::string output = folder + "/out.mp4";
  TRunOutput run = RunProgram(ConversionArguments(0, Source("divx_source.divx"), output, "850"));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
  EXPECT_FALSE(PathExists(output));
}

TEST(BadInput, AFullDiskLeavesNothingBehind) {
  // RLIMIT_FSIZE stops the writes half way; the tool must clean up rather than die or keep a stub.
  std::string output = Fixture("full disk.mpg");
  // The limit of 64 KiB has room for 32 DVD packs, far less than two seconds of video at the DVD
  // preset's rate, so the writing starts well and then fails.
  TRunOutput run = RunProgram(ConversionArguments(6, Source("divx_source.divx"), output, "850"), 64 * 1024);
  EXPECT_EQ(run.ExitCode, 1) << run.Text;
  EXPECT_NE(run.Text.find(output), std::string::npos) << run.Text;
  EXPECT_FALSE(PathExists(output));
  EXPECT_FALSE(PathExists(output + ".part"));
}

TEST(BadInput, AStoppedRunLeavesNothingUnderTheOutputsName) {
  const std::string full =
      FixturePath(Recipe("velquin2/long.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=20", "-c:v", "mpeg4"}));
  // SIGKILL is what the program sends; a terminal's SIGINT/SIGTERM also removes the temporary file.
  for (int signal : {SIGKILL, SIGTERM}) {
    // The source comes through a pipe that delivers only its first 12 seconds: the tool converts
    // those and waits, so it is stopped at work on any machine.
    const THeldFifo held(Fixture("held-long.avi"), full, 0.6);
    const std::string source = held.Path();
    // The signal's number keeps the two rounds apart, and the "stopped" prefix is what the scan at
    // the end looks for.
    std::string output = Fixture("stopped" + std::to_string(signal) + ".mpg");
    std::vector<std::string> arguments = ConversionArguments(6, source, output, "");
    // The pointers lead into the strings of arguments, which must not change before execv. The
    // list is built before the fork, so the child has nothing left to allocate, and it ends with
    // the null pointer execv requires.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // Started by hand and not through RunProgram, since the test needs the process id while the
    // tool is still running.
    pid_t pid = ::fork();
    // The child never returns into the test: execv replaces it, or _exit(127) ends it without the
    // test program's exit handlers. Status 127 fails the checks for both signals.
    if (pid == 0) {
      int devNull = ::open("/dev/null", O_WRONLY);
      ::dup2(devNull, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ASSERT_GT(pid, 0);
    // Stop it while it writes: its output is open once a descriptor of it points into the folder
    // at something other than the source.
    const std::string folder = std::filesystem::path(output).parent_path().string();
    auto writing = [&] {
      // With an error code, a process that has gone or a descriptor closed in between gives an
      // empty result where the plain calls would throw.
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // The source is excluded by name because the pipe lies in the same folder as the output.
        // Going by the folder and not by the output's name also finds a temporary file.
        if (target.rfind(folder + "/", 0) == 0 && target != source) return true;
      }
      return false;
    };
    // Looks once a millisecond, for about two minutes at most, and goes on as soon as the output
    // is open.
    for (int i = 0; i < 120000 && !writing(); ++i) ::usleep(1000);
    // Kept for a check after the child has been reaped. An assertion before the kill could leave
    // the test and the child running on behind it.
    bool wasWriting = writing();
    ::kill(pid, signal);
    // The child is waited for before the folder is examined, so a clean-up in its signal handling
    // has finished by then.
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(wasWriting);
    // SIGKILL cannot be caught, so the status shows death by signal. SIGTERM is handled by the
    // tool, which must clean up and exit with status 1 like any failure.
    if (signal == SIGKILL)
      EXPECT_TRUE(WIFSIGNALED(status)) << "the conversion ended before it could be stopped";
    else
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
    // Nothing at all is left: not under the output's name, not under any temporary name.
    EXPECT_FALSE(PathExists(output));
    // Other tests keep their files in this folder, so it cannot be required to be empty: names
    // that begin with "stopped" are what counts.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
      EXPECT_EQ(entry.path().filename().string().rfind("stopped", 0), std::string::npos) << entry.path();
  }
}

// A WMV whose header declares frames the 3GP line cannot scale to 176x144 (the decoder takes
// WMV's frame size from the header): one line, nothing left, and under LeakSanitizer nothing
// leaked on the way out (libswscale 6 leaks on this path unless the scaling is tried first).
TEST(BadInput, FramesThatCannotBeScaledFailWithOneLine) {
  const std::string wmv = Source("wmv.wmv");
  std::ifstream in(wmv, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as the declaration
  // of a function.
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Writes width and height as two 32-bit little-endian numbers, the way the WMV header stores
  // them: 320 is 0x140 and becomes the bytes 40 01 00 00.
  const auto size = [](uint32_t width, uint32_t height) {
    std::string pair(8, '\0');
    for (int i = 0; i < 4; ++i) {
      pair[static_cast<size_t>(i)] = static_cast<char>(width >> (8 * i));
      pair[static_cast<size_t>(4 + i)] = static_cast<char>(height >> (8 * i));
    }
    return pair;
  };
  const std::string declared = size(320, 240), thin = size(16384, 1);
  int replaced = 0;
  // Both patterns are 8 bytes long, so the file keeps its length and the sizes and offsets in its
  // header stay valid. The search goes on behind each replacement and changes the size wherever it
  // is declared.
  for (size_t at = bytes.find(declared); at != std::string::npos; at = bytes.find(declared, at + 8), ++replaced)
    bytes.replace(at, 8, thin);
  ASSERT_GT(replaced, 0) << "the header's frame size was not found";
  const std::string source = Fixture("thin frames.wmv");
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // tool opens it.
  std::ofstream(source, std::ios::binary) << bytes;

  const std::string output = Fixture("thin frames.3gp");
  TRunOutput run = RunProgram(ConversionArguments(8, source, output, "850"));
  EXPECT_EQ(run.ExitCode, 1) << run.Text;
  EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
  EXPECT_NE(run.Text.find(source + ": cannot scale the video's 16384x1 frames to 176x144"), std::string::npos)
      << run.Text;
  EXPECT_FALSE(PathExists(output));
}

TEST(BadInput, ATruncatedFileConvertsWhatItCan) {
  std::string source = Source("divx_source.divx");
  std::string truncated = Fixture("truncated.avi");
  {
    std::ifstream in(source, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The second half goes, and with it the index an AVI keeps at its end, so the tool has to
    // manage without one.
    std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  }
  std::string output = Fixture("from_truncated.mp4");
  TRunOutput run = RunProgram(ConversionArguments(0, truncated, output, "850"));
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  TProbedFile probed = ProbeWithFfprobe(output);
  ASSERT_NE(probed.First("video"), nullptr);
  // The whole source has 50 frames over 2 seconds. More than 10 shows that real content came
  // through, and a duration below 1.9 that the cut took effect.
  EXPECT_GT(probed.First("video")->Number("nb_read_packets"), 10);
  EXPECT_LT(probed.Duration(), 1.9);
}

// A colon in a name is an ordinary character, also in a name relative to the working folder.
TEST(FileNames, AColonInARelativeNameIsNoProtocol) {
  const std::string folder = MakeTempFolder("velquin2-colon");
  // FFmpeg reads a word before a colon as a protocol, so a bare "clip:1.divx" could be taken for
  // an address of the kind "clip". A full path would hide this, as it starts with a slash.
  std::filesystem::copy_file(Source("divx_source.divx"), folder + "/clip:1.divx");
  // env -C changes into the folder before it starts the tool, which makes the relative names
  // resolve there without moving the test process itself.
  std::vector<std::string> arguments = {"env", "-C", folder};
  for (const std::string& argument : ConversionArguments(0, "clip:1.divx", "out:1.mp4", "850"))
    arguments.push_back(argument);
  const TRunOutput run = RunProgram(arguments);
  EXPECT_EQ(run.ExitCode, 0) << run.Text;
  EXPECT_GT(FileSize(folder + "/out:1.mp4"), 0);
  RemoveTree(folder);
}

// A file of the user's that happens to bear the name a temporary output would take is never
// touched, whether the output is new or replaces an older one.
TEST(Overwriting, AUsersFileNamedLikeATemporaryOutputIsKept) {
  // A folder of its own, so that the entries can be counted at the end of each round.
  const std::string folder = MakeTempFolder("velquin2-part");
  const std::string output = folder + "/clip.mp4";
  const std::string mine = "my own notes, not a temporary file\n";
  std::ofstream(output + ".part") << mine;
  for (int run = 0; run < 2; ++run) {  // the second run replaces the first one's output (-y)
    const TRunOutput result = RunProgram(ConversionArguments(0, Source("divx_source.divx"), output, "850"));
    EXPECT_EQ(result.ExitCode, 0) << result.Text;
    EXPECT_GT(FileSize(output), 0);
    std::ifstream kept(output + ".part");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), mine);
    // Just clip.mp4 and the user's clip.mp4.part: a temporary file under another name would make
    // it three.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 2);
  }
  RemoveTree(folder);
}

TEST(Overwriting, WithoutYesAnExistingOutputIsKept) {
  std::string output = Fixture("kept.mp3");
  std::ofstream(output) << "precious";
  // Written out here because the lines from ConversionArguments carry -y, which this test must
  // leave out.
  TRunOutput run = RunProgram({Tool(), "-i", Source("divx_source.divx"), output});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
  EXPECT_NE(run.Text.find(output), std::string::npos);
  // Still the 8 bytes of "precious": the refusal came before the file was opened for writing.
  EXPECT_EQ(FileSize(output), 8);
  // With -y the same line replaces it.
  run = RunProgram(ConversionArguments(9, Source("divx_source.divx"), output, ""));
  EXPECT_EQ(run.ExitCode, 0) << run.Text;
  // Two seconds at 128 kbit/s are about 32000 bytes, so 10000 tells a real MP3 from the old 8
  // bytes with room to spare.
  EXPECT_GT(FileSize(output), 10000);
}

// ParseBitRate's refusal of "k", seen from outside: the process must turn it into status 1 and one
// line before it creates an output.
TEST(Arguments, ABitrateWithoutANumberIsRefusedWithOneLine) {
  std::string output = Fixture("no_bitrate.mpg");
  TRunOutput run = RunProgram({Tool(), "-i", Source("divx_source.divx"), "-y", "-vcodec", "mpeg1video", "-ar", "48000",
                               "-b", "k", "-acodec", "mp2", output});
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
  EXPECT_FALSE(PathExists(output));
}

TEST(Arguments, Mp3FromASilentSourceFails) {
  std::string output = Fixture("silent.mp3");
  // The source has video only and an MP3 takes none, so there is nothing to write. Formats with a
  // picture accept the same source and leave the audio out.
  TRunOutput run = RunProgram(ConversionArguments(9, Source("silent_wide.avi"), output, ""));
  EXPECT_EQ(run.ExitCode, 1);
  EXPECT_EQ(CountLines(run.Text), 1) << run.Text;
  EXPECT_FALSE(PathExists(output));
}

}  // namespace
