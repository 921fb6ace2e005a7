// RunTranscode in-process (so the sanitizers see the core itself), on media made here.

#include "range_convert.h"
#include "tool_support.h"
#include "transcode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>

namespace {

// One output folder serves the whole suite and is removed after its last test, so each test writes
// under a name of its own. A reused name would let a file from an earlier test satisfy a later
// check.
class TTranscode : public ::testing::Test {
 public:
  static void SetUpTestSuite() {
    Folder = MakeTempFolder("transcode_test_");
    // Two seconds at 25 pictures a second make 50 video packets. The expected counts and durations
    // in the tests derive from this, so changing the recipe means recalculating them.
    SourceDivx = FixturePath(Recipe("transcode/source.divx",
                                    {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:v", "mpeg4",
                                     "-vtag", "DX50", "-c:a", "libmp3lame", "-f", "avi"}));
    // Has no video stream, so it serves both as the input that a job requiring video must refuse
    // and as the source of the audio-only job.
    Music = FixturePath(Recipe("transcode/music.mp3", {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                                        "-c:a", "libmp3lame"}));
  }
  static void TearDownTestSuite() { RemoveTree(Folder); }
  static std::string Path(const std::string& name) { return Folder + "/" + name; }
  static std::string Folder;  // outputs
  static std::string SourceDivx, Music;  // from the fixture catalogue
};

std::string TTranscode::Folder;
std::string TTranscode::SourceDivx;
std::string TTranscode::Music;

// Returns the baseline AVI job, from which tests change single fields. A test that swaps the
// container or encoder must also deal with CodecTag, which belongs to MPEG-4 video in AVI.
TTranscodeJob DivxJob(const std::string& input, const std::string& output) {
  TTranscodeJob job;
  job.InputFile = input;
  job.OutputFile = output;
  job.Container = "avi";
  job.Video.Encoder = "mpeg4";
  job.Video.BitRate = 800000;
  job.Video.GopSize = 250;
  job.Video.MaxBFrames = 0;
  job.Video.CodecTag = "DX50";
  // About 23.976, unlike the 25 of the source, so the job has to convert the picture rate.
  job.Video.FrameRate = {24000, 1001};
  job.Audio.Encoder = "libmp3lame";
  job.Audio.BitRate = 128000;
  // Differs from the 44100 Hz of the source, so the sound has to go through the resampler.
  job.Audio.SampleRate = 32000;
  job.RequireVideo = true;
  return job;
}

TEST_F(TTranscode, AviJobWithTagRateAndResampledAudioReportsRisingProgress) {
  TTranscodeJob job = DivxJob(SourceDivx, Path("out.divx"));
  std::vector<TTranscodeProgress> reports;
  // The callback holds a reference to the local vector, which must outlive the RunTranscode call.
  job.Progress = [&](const TTranscodeProgress& progress) { reports.push_back(progress); };
  TTranscodeResult result = RunTranscode(job);
  ASSERT_TRUE(result.Ok) << result.Message;

  TProbedFile probed = ProbeWithFfprobe(job.OutputFile);
  EXPECT_EQ(probed.Format["format_name"], "avi");
  const TProbedStream* video = probed.First("video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->Get("codec_tag_string"), "DX50");
  EXPECT_EQ(video->Get("r_frame_rate"), "24000/1001");
  // The duration stays 2 s while the rate falls: 2 * 24000 / 1001 is 47.95, so about 48 of the 50
  // source pictures remain. The margin of 2 covers rounding at both ends.
  EXPECT_NEAR(video->Number("nb_read_packets"), 48, 2);
  const TProbedStream* audio = probed.First("audio");
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->Get("codec_name"), "mp3");
  EXPECT_EQ(audio->Number("sample_rate"), 32000);
  EXPECT_EQ(audio->Number("channels"), 2);

  ASSERT_GE(reports.size(), 2u);
  EXPECT_TRUE(reports.back().Final);
  // The first report has no predecessor and the last one is the Final one, so with five reports
  // the loop checks 1, 2 and 3. Equal neighbours pass: progress may pause but not go back.
  for (size_t i = 1; i + 1 < reports.size(); ++i) {
    EXPECT_FALSE(reports[i].Final);
    EXPECT_GE(reports[i].OutputSeconds, reports[i - 1].OutputSeconds);
    EXPECT_GE(reports[i].Frames, reports[i - 1].Frames);
  }
  EXPECT_NEAR(reports.back().OutputSeconds, 2.0, 0.15);
  EXPECT_NEAR(reports.back().InputDuration, 2.0, 0.1);
  // An exact match, so the last report has to be made after the muxer has written its closing
  // data. A report sent earlier would give a smaller count than the file on disk.
  EXPECT_EQ(reports.back().Bytes, FileSize(job.OutputFile));
  EXPECT_TRUE(reports.back().HasVideo);
}

// Every 8-bit value, at lengths that end inside a vector and past it, against the rounded formula.
TEST(TRangeConversion, RowsMatchTheRoundedFormulaForEveryValue) {
  for (size_t count : {size_t{1}, size_t{37}, size_t{256}}) {
    std::vector<uint8_t> source(count), luma(count), chroma(count);
    // The 256 row holds each byte value once. The shorter rows run down from 255 in steps of 7, so
    // 37 values end at 255 - 252 = 3. The remainder is taken before the subtraction, which keeps
    // the result within 0 to 255.
    for (size_t i = 0; i < count; ++i) source[i] = static_cast<uint8_t>(count == 256 ? i : 255 - i * 7 % 256);
    LumaFullToLimited(source.data(), luma.data(), count);
    ChromaFullToLimited(source.data(), chroma.data(), count);
    for (size_t i = 0; i < count; ++i) {
      int v = source[i];
      // Luma 0 becomes 16, 255 becomes 235, and 128 gives 125.93, which rounds to 126.
      EXPECT_EQ(luma[i], std::lround(16 + v * 219 / 255.0)) << "luma " << v;
      // Chroma scales around its neutral value, so 128 stays 128, while 0 gives 15.56 and becomes
      // 16, and 255 gives 239.56 and becomes 240.
      EXPECT_EQ(chroma[i], std::lround(128 + (v - 128) * 224 / 255.0)) << "chroma " << v;
    }
  }
}

// A full-range (JPEG) source keeps its blacks and whites: they land on 16 and 235, not clipped
// or washed out.
TEST_F(TTranscode, FullRangeSourceBecomesLimitedRange) {
  // The left half is black and the right half white, so one picture tests both ends of the scale.
  // The yuvj420p format is what makes the source full range.
  MakeMedia({"-f", "lavfi", "-i",
             "color=black:size=160x120:rate=25:duration=1,drawbox=x=80:y=0:w=80:h=120:color=white:t=fill", "-c:v",
             "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj420p", Path("full_range.avi")});
  TTranscodeJob job = DivxJob(Path("full_range.avi"), Path("full_range.divx"));
  TTranscodeResult result = RunTranscode(job);
  ASSERT_TRUE(result.Ok) << result.Message;
  TRunOutput decoded = RunProgram({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", job.OutputFile, "-frames:v", "1",
                                   "-f", "rawvideo", "-pix_fmt", "yuv420p", Path("full_range.yuv")});
  ASSERT_EQ(decoded.ExitCode, 0) << decoded.Text;
  std::ifstream file(Path("full_range.yuv"), std::ios::binary);
  // The extra parentheses around the first argument are needed: without them the line would
  // declare a function instead of a vector.
  std::vector<uint8_t> picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // A 4:2:0 picture has 160 * 120 luma bytes and two chroma planes of a quarter of that each:
  // 19200 + 2 * 4800 = 28800. The fixed offsets below rely on this size.
  ASSERT_EQ(picture.size(), 160u * 120u * 3 / 2);
  const uint8_t* luma = picture.data();
  const uint8_t* chroma = picture.data() + 160 * 120;
  for (int y : {10, 60, 110}) {
    // Columns 20 and 140 lie far from the edge at column 80, where lossy coding blurs black into
    // white. The margin of 3 allows for two lossy encodings.
    EXPECT_NEAR(luma[y * 160 + 20], 16, 3) << "row " << y;
    EXPECT_NEAR(luma[y * 160 + 140], 235, 3) << "row " << y;
    // Chroma has half the resolution both ways, so luma column 20 in row 60 is chroma column 10 in
    // row 30 of an 80-byte-wide plane. Black and white carry no colour, hence 128.
    EXPECT_NEAR(chroma[(y / 2) * 80 + 10], 128, 3) << "row " << y;
    EXPECT_NEAR(chroma[(y / 2) * 80 + 70], 128, 3) << "row " << y;
  }
}

TEST_F(TTranscode, OtherContainersOfTheFirstTool) {
  struct {
    const char* Name;
    const char* Container;
    const char* VideoEncoder;
    const char* AudioEncoder;
    // 0 requests no particular rate, and the check of the output rate is then skipped.
    int SampleRate;
    TRational Rate;
    // Searched for as a part of the probed name, because ffprobe reports a whole family such as
    // "mov,mp4,m4a" for MP4 files.
    const char* FormatName;
  } rows[] = {
      {"out.wmv", "asf", "wmv2", "wmav2", 0, {}, "asf"},
      {"out.psp", "psp", "mpeg4", "libmp3lame", 24000, {30000, 1001}, "mp4"},
  };
  for (const auto& row : rows) {
    TTranscodeJob job;
    job.InputFile = SourceDivx;
    job.OutputFile = Path(row.Name);
    job.Container = row.Container;
    job.Video.Encoder = row.VideoEncoder;
    job.Video.BitRate = 800000;
    job.Video.GlobalHeader = true;
    job.Video.FrameRate = row.Rate;
    job.Audio.Encoder = row.AudioEncoder;
    // Each row uses one way of rate control: wmav2 gets a bit rate and quality -1, libmp3lame gets
    // bit rate 0 and quality 4. The names are wrapped in std::string because comparing two char
    // pointers would compare addresses.
    job.Audio.BitRate = std::string(row.AudioEncoder) == "wmav2" ? 224000 : 0;
    job.Audio.VbrQuality = std::string(row.AudioEncoder) == "libmp3lame" ? 4 : -1;
    job.Audio.SampleRate = row.SampleRate;
    TTranscodeResult result = RunTranscode(job);
    ASSERT_TRUE(result.Ok) << result.Message;
    TProbedFile probed = ProbeWithFfprobe(job.OutputFile);
    EXPECT_NE(probed.Format["format_name"].find(row.FormatName), std::string::npos) << row.Name;
    ASSERT_NE(probed.First("audio"), nullptr);
    if (row.SampleRate) {
      EXPECT_EQ(probed.First("audio")->Number("sample_rate"), row.SampleRate);
    }
    EXPECT_NEAR(probed.Duration(), 2.0, 0.15) << row.Name;
  }
}

TEST_F(TTranscode, CopyResetsTheTagAndKeepsEveryPacket) {
  TTranscodeJob job;
  job.InputFile = SourceDivx;
  job.OutputFile = Path("copy.mp4");
  job.Container = "mp4";
  job.Video.Mode = TStreamMode::Copy;
  job.Audio.Mode = TStreamMode::None;
  TTranscodeResult result = RunTranscode(job);
  ASSERT_TRUE(result.Ok) << result.Message;
  TProbedFile probed = ProbeWithFfprobe(job.OutputFile);
  ASSERT_NE(probed.First("video"), nullptr);
  // The DX50 tag of the source is an AVI code; MP4 marks MPEG-4 video as mp4v.
  EXPECT_EQ(probed.First("video")->Get("codec_tag_string"), "mp4v");
  // Copying neither drops nor repeats pictures, so the count is exact: 25 * 2 = 50.
  EXPECT_EQ(probed.First("video")->Number("nb_read_packets"), 50);
  EXPECT_EQ(probed.First("audio"), nullptr);
}

TEST_F(TTranscode, FailuresLeaveNothingAndSayWhy) {
  // H.263 takes only a few picture sizes; 320x240 is not one of them.
  TTranscodeJob job = DivxJob(SourceDivx, Path("bad.3gp"));
  job.Container = "3gp";
  job.Video.Encoder = "h263";
  // DX50 marks MPEG-4 video, so it has to go together with the encoder it belonged to.
  job.Video.CodecTag.clear();
  job.Audio.Encoder = "aac";
  TTranscodeResult result = RunTranscode(job);
  EXPECT_FALSE(result.Ok);
  // Position 0 means that the message starts with the output path.
  EXPECT_EQ(result.Message.find(job.OutputFile), 0u) << result.Message;
  EXPECT_NE(result.Message.find("h263"), std::string::npos) << result.Message;
  EXPECT_EQ(result.Message.find('\n'), std::string::npos);
  EXPECT_FALSE(PathExists(job.OutputFile));
  EXPECT_FALSE(PathExists(job.OutputFile + ".part"));

  // The first tool needs video; an MP3 has none.
  TTranscodeJob music = DivxJob(Music, Path("music.divx"));
  result = RunTranscode(music);
  EXPECT_FALSE(result.Ok);
  // Here the input is at fault, so the message has to name the source rather than the output.
  EXPECT_NE(result.Message.find("music.mp3"), std::string::npos) << result.Message;
  EXPECT_FALSE(PathExists(music.OutputFile));

  TTranscodeJob unknown = DivxJob(SourceDivx, Path("x.divx"));
  unknown.Video.Encoder = "no_such_encoder";
  result = RunTranscode(unknown);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Message.find("no_such_encoder"), std::string::npos);
}

TEST_F(TTranscode, KeepsAnExistingOutputWhenNotAllowedToOverwrite) {
  std::string output = Path("existing.divx");
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // transcoder looks at the path.
  std::ofstream(output) << "keep me";
  TTranscodeJob job = DivxJob(SourceDivx, output);
  job.Overwrite = false;
  TTranscodeResult result = RunTranscode(job);
  EXPECT_FALSE(result.Ok);
  EXPECT_NE(result.Message.find(output), std::string::npos);
  // The length of "keep me": the refused job must neither truncate nor extend the file.
  EXPECT_EQ(FileSize(output), 7);
  EXPECT_FALSE(PathExists(output + ".part"));
}

TEST_F(TTranscode, AudioOnlySourceToAudioOnlyOutput) {
  TTranscodeJob job;
  job.InputFile = Music;
  job.OutputFile = Path("music.m4a");
  // FFmpeg's muxer name for M4A files.
  job.Container = "ipod";
  job.Video.Mode = TStreamMode::None;
  job.Audio.Encoder = "aac";
  job.Audio.BitRate = 96000;
  job.Audio.Channels = 1;
  TTranscodeResult result = RunTranscode(job);
  ASSERT_TRUE(result.Ok) << result.Message;
  TProbedFile probed = ProbeWithFfprobe(job.OutputFile);
  ASSERT_NE(probed.First("audio"), nullptr);
  EXPECT_EQ(probed.First("audio")->Number("channels"), 1);
  EXPECT_NEAR(probed.Duration(), 2.0, 0.1);
}

TEST(Probe, DescribesAndFails) {
  TProbeResult missing = ProbeFile("/no/such/file.avi");
  EXPECT_FALSE(missing.Ok);
  // The whole text is compared: the path, a colon and the system's own wording for a missing file.
  EXPECT_EQ(missing.Message, "/no/such/file.avi: No such file or directory");
}

}  // namespace
