/*
 * Checks how a velquin2 command line is read, without running a conversion. Argument vectors go
 * through ParseVelquin2Arguments, which returns an empty string on success and a refusal message
 * otherwise; the tests then compare the fields of the TTranscodeJob it filled with what the route
 * needs. Values the line leaves out are compared too, so the defaults for an output's ending are
 * pinned as well. The reading of bitrate text and the dropping of the program name are tested on
 * their own through ParseBitRate and ToolArguments.
 */
#include "options.h"
#include "tool_frontend.h"

#include <gtest/gtest.h>

TEST(BitRate, FollowsTheOldReadingOfKilobits) {
  // A number without a suffix is kilobits below 1000 and plain bits from there on: "999" gives
  // 999000, while "1000" stays 1000. The whole text has to match, so "850kb" is read but
  // "850kbps", "850b" and "12 k" are refused.
  struct {
    const char* Text;
    int64_t Expected;  // 0 = refused
  } cases[] = {
      {"850kb", 850000}, {"850k", 850000}, {"850K", 850000}, {"1146kb", 1146000}, {"30", 30000},  {"12", 12000},
      {"999", 999000},   {"1000", 1000},   {"64000", 64000}, {"2M", 2000000},    {"1.5M", 1500000}, {"k", 0},
      {"", 0},           {"kb", 0},        {"-5", 0},        {"12x", 0},         {"12 k", 0},      {"0", 0},
      {"850kbps", 0},    {"850b", 0},
  };
  for (const auto& c : cases) {
    int64_t value = 0;
    bool ok = ParseBitRate(c.Text, value);
    // Expected 0 can serve as the mark for a refusal because a rate of "0" is itself refused, so
    // no accepted row needs that value.
    EXPECT_EQ(ok, c.Expected != 0) << c.Text;
    if (ok) {
      EXPECT_EQ(value, c.Expected) << c.Text;
    }
  }
}

namespace {
// A refusal is recorded as a failure but does not stop the test: the job is returned as far as it
// was filled, so the field checks that follow may fail too. The first failure is the one to read.
TTranscodeJob Parse(std::vector<std::string> arguments) {
  TVelquin2Options options;
  std::string error = ParseVelquin2Arguments(arguments, options);
  EXPECT_EQ(error, "");
  return options.Job;
}
}  // namespace

TEST(Arguments, Mp4Route) {
  TTranscodeJob job = Parse({"-i", "/s/in.divx", "-y", "-vcodec", "mpeg4", "-b", "850kb", "/o/out.mp4"});
  EXPECT_EQ(job.InputFile, "/s/in.divx");
  EXPECT_EQ(job.OutputFile, "/o/out.mp4");
  EXPECT_TRUE(job.Overwrite);
  EXPECT_EQ(job.Container, "mp4");
  EXPECT_EQ(job.Video.Encoder, "mpeg4");
  EXPECT_EQ(job.Video.BitRate, 850000);
  // The line names neither an audio codec nor -ab, so AAC at 128000 has to come from the defaults
  // for an MP4 output.
  EXPECT_EQ(job.Audio.Encoder, "aac");
  EXPECT_EQ(job.Audio.BitRate, 128000);
}

TEST(Arguments, DvdTargetsCarryTheWholePreset) {
  for (bool ntsc : {true, false}) {
    TTranscodeJob job = Parse({"-i", "in.avi", "-y", "-target", ntsc ? "ntsc-dvd" : "pal-dvd", "out.mpg"});
    EXPECT_EQ(job.Container, "dvd");
    EXPECT_EQ(job.PacketSize, 2048);
    EXPECT_EQ(job.MuxerOptions["muxrate"], "10080000");
    EXPECT_EQ(job.Video.Encoder, "mpeg2video");
    EXPECT_EQ(job.Video.Width, 720);
    EXPECT_EQ(job.Video.Height, ntsc ? 480 : 576);
    EXPECT_EQ(job.Video.FrameRate.Num, ntsc ? 30000 : 25);
    // Both values come to about 0.6 seconds: 18 frames at 30000/1001 and 15 frames at 25.
    EXPECT_EQ(job.Video.GopSize, ntsc ? 18 : 15);
    EXPECT_EQ(job.Video.BitRate, 6000000);
    EXPECT_EQ(job.Video.MaxRate, 9000000);
    // 224 * 1024 * 8, that is 224 KiB counted in bits.
    EXPECT_EQ(job.Video.BufferSize, 1835008);
    EXPECT_EQ(job.Audio.Encoder, "ac3");
    EXPECT_EQ(job.Audio.SampleRate, 48000);
    EXPECT_EQ(job.Audio.BitRate, 448000);
  }
}

TEST(Arguments, ThreeGpRouteReadsSmallBitratesAsKilobits) {
  // "30" and "12" carry no suffix and are below 1000, so they become 30000 and 12000. The same
  // "12" given to -r is a frame rate and stays 12/1.
  TTranscodeJob job = Parse({"-i", "in.avi", "-y", "-ar", "8000", "-ac", "1", "-acodec", "libfaac", "-vcodec", "h263",
                             "-s", "176x144", "-r", "12", "-b", "30", "-ab", "12", "out.3gp"});
  EXPECT_EQ(job.Container, "3gp");
  EXPECT_EQ(job.Video.Encoder, "h263");
  EXPECT_EQ(job.Video.Width, 176);
  EXPECT_EQ(job.Video.Height, 144);
  EXPECT_EQ(job.Video.FrameRate.Num, 12);
  EXPECT_EQ(job.Video.FrameRate.Den, 1);
  EXPECT_EQ(job.Video.BitRate, 30000);
  // The line asks for libfaac; the parser maps that name to the encoder called aac.
  EXPECT_EQ(job.Audio.Encoder, "aac");
  EXPECT_EQ(job.Audio.BitRate, 12000);
  EXPECT_EQ(job.Audio.SampleRate, 8000);
  EXPECT_EQ(job.Audio.Channels, 1);
}

TEST(Arguments, Mpeg1Mp3AndCopyRoutes) {
  TTranscodeJob mpeg = Parse({"-i", "in.avi", "-y", "-vcodec", "mpeg1video", "-ar", "48000", "-b", "850k", "-acodec", "mp2", "o.mpg"});
  EXPECT_EQ(mpeg.Container, "mpeg");
  EXPECT_EQ(mpeg.Video.BitRate, 850000);
  EXPECT_EQ(mpeg.Audio.Encoder, "mp2");
  // No -ab is given, so this is the default that goes with mp2, unlike the 128000 that the AAC and
  // MP3 lines get.
  EXPECT_EQ(mpeg.Audio.BitRate, 224000);
  TTranscodeJob mp3 = Parse({"-i", "in.avi", "-y", "o.mp3"});
  EXPECT_EQ(mp3.Container, "mp3");
  // Nothing on the line turns the video off: the .mp3 ending alone does.
  EXPECT_EQ(mp3.Video.Mode, TStreamMode::None);
  EXPECT_EQ(mp3.Audio.Encoder, "libmp3lame");
  EXPECT_EQ(mp3.Audio.BitRate, 128000);
  EXPECT_TRUE(mp3.Audio.ConstantBitRate);
  TTranscodeJob copy = Parse({"-i", "in.mp4", "-y", "-vcodec", "copy", "o.mov"});
  EXPECT_EQ(copy.Container, "mov");
  EXPECT_EQ(copy.Video.Mode, TStreamMode::Copy);
  // "-vcodec copy" covers the video alone. The audio is still encoded, with the codec the MOV
  // ending brings.
  EXPECT_EQ(copy.Audio.Encoder, "aac");
}

// The two modern lines, in the same dialect: -vcodec/-acodec and -ab, with the encoders' own
// options (-vprofile, -preset, -crf, -speed, -row-mt) and the MP4 muxer's -movflags.
TEST(Arguments, H264AndWebmRoutes) {
  TTranscodeJob h264 = Parse({"-i", "in.divx", "-y", "-vcodec", "libx264", "-vprofile", "high", "-preset", "medium",
                              "-crf", "23", "-acodec", "aac", "-ab", "160k", "-movflags", "faststart", "o(h264).mp4"});
  EXPECT_EQ(h264.Container, "mp4");
  EXPECT_EQ(h264.Video.Encoder, "libx264");
  EXPECT_EQ(h264.Video.ConstantQuality, 23);
  EXPECT_EQ(h264.Video.BitRate, 0) << "constant quality, no bitrate";
  // The maps are compared whole, so an option too many fails as well as a missing one. -vprofile
  // is stored under the encoder's own name, "profile".
  EXPECT_EQ(h264.Video.EncoderOptions,
            (std::map<std::string, std::string>{{"preset", "medium"}, {"profile", "high"}}));
  EXPECT_EQ(h264.Audio.Encoder, "aac");
  EXPECT_EQ(h264.Audio.BitRate, 160000);
  // The plus sign is FFmpeg's way to add a flag to those already set instead of replacing them.
  EXPECT_EQ(h264.MuxerOptions["movflags"], "+faststart");

  TTranscodeJob webm = Parse({"-i", "in.divx", "-y", "-vcodec", "libvpx-vp9", "-crf", "32", "-row-mt", "1", "-speed",
                              "4", "-acodec", "libopus", "-ab", "128k", "o.webm"});
  EXPECT_EQ(webm.Container, "webm");
  EXPECT_EQ(webm.Video.Encoder, "libvpx-vp9");
  EXPECT_EQ(webm.Video.ConstantQuality, 32);
  // -speed reaches libvpx under its own name, "cpu-used".
  EXPECT_EQ(webm.Video.EncoderOptions,
            (std::map<std::string, std::string>{{"cpu-used", "4"}, {"row-mt", "1"}}));
  EXPECT_EQ(webm.Audio.Encoder, "libopus");
  EXPECT_EQ(webm.Audio.BitRate, 128000);
  // Guards against MP4 muxer flags such as faststart being set for WebM, where they mean nothing.
  EXPECT_TRUE(webm.MuxerOptions.empty());
  // A WebM line that names no codecs gets VP9 and Opus.
  TTranscodeJob plain = Parse({"-i", "in.divx", "-y", "o.webm"});
  EXPECT_EQ(plain.Video.Encoder, "libvpx-vp9");
  EXPECT_EQ(plain.Audio.Encoder, "libopus");
}

TEST(Arguments, RateAndContainerReadAsTheFirstToolReadsThem) {
  // 29.97 must become the exact fraction 30000/1001, not 2997/100. The ending is matched without
  // regard to case: ".MKV" gives matroska.
  TTranscodeJob ntsc = Parse({"-i", "in.avi", "-y", "-r", "29.97", "o.MKV"});
  EXPECT_EQ(ntsc.Video.FrameRate.Num, 30000);
  EXPECT_EQ(ntsc.Video.FrameRate.Den, 1001);
  EXPECT_EQ(ntsc.Container, "matroska");
}

TEST(Arguments, ProbeAndRefusals) {
  TVelquin2Options probe;
  // An input without an output is no error: it is a request to describe the file, and the empty
  // OutputFile tells the caller so.
  EXPECT_EQ(ParseVelquin2Arguments({"-i", "in.avi"}, probe), "");
  EXPECT_EQ(probe.InputFile, "in.avi");
  EXPECT_TRUE(probe.OutputFile.empty());
  // Each row is meant to fail for one reason, so keep the rest of a new row valid. Ranges are
  // probed just outside their limits: -crf 64 for VP9, whose scale ends at 63, and -row-mt 2 for a
  // switch that takes 0 or 1.
  for (std::vector<std::string> bad : std::vector<std::vector<std::string>>{
           {"-i", "in.avi", "-y", "-b", "k", "o.mpg"},
           {"-i", "in.avi", "-y", "-vcodec"},
           {"-i", "in.avi", "-frobnicate", "o.mp4"},
           {"-i", "in.avi", "-target", "ntsc-vcd", "o.mpg"},
           {"-i", "in.avi", "-s", "big", "o.mp4"},
           {"-i", "in.avi", "-r", "0", "o.mp4"},
           {"-i", "in.avi", "o.unknownending"},
           {"-y", "o.mp4"},
           {"-i", "in.avi", "-crf", "64", "o.webm"},
           {"-i", "in.avi", "-crf", "twenty", "o.mp4"},
           {"-i", "in.avi", "-preset", "turbo", "o.mp4"},
           {"-i", "in.avi", "-vprofile", "high10", "o.mp4"},
           {"-i", "in.avi", "-speed", "9", "o.webm"},
           {"-i", "in.avi", "-row-mt", "2", "o.webm"},
           {"-i", "in.avi", "-movflags", "frag_keyframe", "o.mp4"},
           {"-i", "in.avi", "-movflags", "faststart", "o.webm"},
       }) {
    TVelquin2Options options;
    std::string error = ParseVelquin2Arguments(bad, options);
    EXPECT_FALSE(error.empty()) << bad.back();
    // The tool reports a failure as a single line, so the message must not contain a line break of
    // its own.
    EXPECT_EQ(error.find('\n'), std::string::npos);
  }
}

// Both tools read their arguments through one reader; started without even a program name
// (argc 0) there are none, not a read before the start of the list.
TEST(ToolArguments, AfterTheProgramNameAndNoneWithoutOne) {
  // An argument list ends with a null pointer that argc does not count, so with argc 0 the null is
  // the first element and must not be taken for a name.
  char* noName[] = {nullptr};
  EXPECT_TRUE(ToolArguments(0, noName).empty());
  char name[] = "velquin2.dll";
  char input[] = "-i";
  char* onlyName[] = {name, nullptr};
  EXPECT_TRUE(ToolArguments(1, onlyName).empty());
  char* withOne[] = {name, input, nullptr};
  EXPECT_EQ(ToolArguments(2, withOne), std::vector<std::string>{"-i"});
}
