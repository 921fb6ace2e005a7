// The command-line reading of velquin1.dll, without media: every line the program sends and
// MEncoder's rules (any order, accumulating sub-option lists, later -vf replaces, defaults).

#include "velquin1_options.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// Cuts at runs of white space and knows no quoting, so a path with a space has to be passed as a
// ready-made vector. An empty line gives no words at all.
std::vector<std::string> Split(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a failed
// parse the test therefore goes on with the Job of the failed command, and further mismatches may
// follow from that first error.
TTranscodeJob ParseOk(const std::vector<std::string>& arguments) {
  TVelquin1Command command = ParseVelquin1Command(arguments);
  EXPECT_TRUE(command.Ok()) << command.Error;
  return command.Job;
}

// The lines of the program's command table, with the source and output filled in.
const std::string DivXLine =
    "/in/clip.avi -o /out/clip.divx -srate 32000 -stereo 0 -oac mp3lame -lameopts mode=2:cbr:br=128 -ovc lavc "
    "-ffourcc DX50 -lavcopts vcodec=mpeg4 -ofps 24000/1001";
const std::string XvidLine = "/in/a.divx -o /out/a.avi -oac mp3lame -lameopts preset=128 -ovc xvid -xvidencopts pass=1";
// The name ends in .mp4 but there is no -of lavf, so the ending must not choose the container.
const std::string MovIntermediateLine =
    "/in/a.divx -o /tmp/a.mp4 -oac mp3lame -lameopts preset=128 -ovc lavc -lavcopts vcodec=mpeg4";
// Gives -lavcopts twice, once for video and once for audio; both lists have to take effect.
const std::string WmvLine =
    "/in/a.divx -o /out/a.wmv -of lavf -lavfopts format=asf -ovc lavc -lavcopts vcodec=wmv2 -oac lavc -lavcopts acodec=wmav2";
// Holds several conflicts on purpose: two -vf options, acodec=aac against -oac mp3lame, and a
// sample rate that comes from a filter instead of -srate.
const std::string PspLine =
    "/in/a.divx -o /out/a.psp -vf pp=lb -ovc lavc -lavcopts aglobal=1:vglobal=1:vcodec=mpeg4:acodec=aac "
    "-lavfopts format=psp -ofps 30000/1001 -af lavcresample=24000 -vf harddup -of lavf -oac mp3lame";

TEST(Velquin1Options, DivXLine) {
  TTranscodeJob job = ParseOk(Split(DivXLine));
  EXPECT_EQ(job.InputFile, "/in/clip.avi");
  EXPECT_EQ(job.OutputFile, "/out/clip.divx");
  EXPECT_EQ(job.Container, "avi");
  EXPECT_TRUE(job.RequireVideo);
  EXPECT_EQ(job.Video.Mode, TStreamMode::Encode);
  EXPECT_EQ(job.Video.Encoder, "mpeg4");
  // The line sets neither vbitrate nor keyint, so this rate and the GOP size of 250 are the
  // defaults for lavc.
  EXPECT_EQ(job.Video.BitRate, 800000);
  EXPECT_EQ(job.Video.GopSize, 250);
  EXPECT_EQ(job.Video.MaxBFrames, 0);
  EXPECT_EQ(job.Video.CodecTag, "DX50");
  EXPECT_EQ(job.Video.FrameRate.Num, 24000);
  EXPECT_EQ(job.Video.FrameRate.Den, 1001);
  EXPECT_EQ(job.Video.Width, 0);  // never scaled
  EXPECT_FALSE(job.Video.FirstPass);
  EXPECT_FALSE(job.Video.Deinterlace);
  EXPECT_EQ(job.Audio.Mode, TStreamMode::Encode);
  EXPECT_EQ(job.Audio.Encoder, "libmp3lame");
  EXPECT_EQ(job.Audio.BitRate, 128000);
  EXPECT_TRUE(job.Audio.ConstantBitRate);
  EXPECT_FALSE(job.Audio.JointStereo);  // dual channel becomes plain stereo
  EXPECT_EQ(job.Audio.SampleRate, 32000);
  // 0 leaves the channel count alone; LameModes shows that mode=3 asks for one channel.
  EXPECT_EQ(job.Audio.Channels, 0);
  EXPECT_EQ(job.Audio.CompressionLevel, 5);  // MEncoder's LAME algorithm quality
}

TEST(Velquin1Options, XvidLineIsAFirstPassWithoutStatistics) {
  TTranscodeJob job = ParseOk(Split(XvidLine));
  EXPECT_EQ(job.Container, "avi");
  EXPECT_EQ(job.Video.Encoder, "libxvid");
  EXPECT_TRUE(job.Video.FirstPass);
  EXPECT_EQ(job.Video.MaxBFrames, 2);
  // Xvid's key frame limit is held in seconds, whereas the lavc jobs give GopSize in pictures.
  EXPECT_DOUBLE_EQ(job.Video.GopSeconds, 10);
  EXPECT_EQ(job.Video.CodecTag, "XVID");
  // Without -ofps the rate stays invalid, which marks it as not requested.
  EXPECT_FALSE(job.Video.FrameRate.Valid());
  EXPECT_EQ(job.Audio.Encoder, "libmp3lame");
  EXPECT_EQ(job.Audio.BitRate, 128000);
  EXPECT_FALSE(job.Audio.ConstantBitRate);  // preset=128 is ABR
  EXPECT_TRUE(job.Audio.JointStereo);
  EXPECT_EQ(job.Audio.SampleRate, 0);
}

TEST(Velquin1Options, MovIntermediateIsAviWhateverTheName) {
  TTranscodeJob job = ParseOk(Split(MovIntermediateLine));
  EXPECT_EQ(job.OutputFile, "/tmp/a.mp4");
  EXPECT_EQ(job.Container, "avi");
  EXPECT_EQ(job.Video.Encoder, "mpeg4");
  // The default tag for lavc's mpeg4 in AVI; an -ffourcc option would replace it, as in DivXLine.
  EXPECT_EQ(job.Video.CodecTag, "FMP4");
  EXPECT_EQ(job.Video.BitRate, 800000);
  EXPECT_EQ(job.Video.GopSize, 250);
  EXPECT_EQ(job.Audio.BitRate, 128000);
  EXPECT_FALSE(job.Audio.ConstantBitRate);
}

TEST(Velquin1Options, WmvLineTakesBothLavcopts) {
  TTranscodeJob job = ParseOk(Split(WmvLine));
  EXPECT_EQ(job.Container, "asf");
  // Comes from the first -lavcopts. If the second list replaced the first, vcodec would be lost
  // and the encoder would fall back to mpeg4.
  EXPECT_EQ(job.Video.Encoder, "wmv2");
  EXPECT_EQ(job.Video.CodecTag, "");  // the muxer's own tag
  EXPECT_EQ(job.Video.BitRate, 800000);
  EXPECT_EQ(job.Audio.Encoder, "wmav2");
  // No abitrate is given, so this is the default for lavc audio.
  EXPECT_EQ(job.Audio.BitRate, 224000);
  EXPECT_TRUE(job.Audio.ConstantBitRate);
}

TEST(Velquin1Options, PspLineFollowsTheLaterOptions) {
  TTranscodeJob job = ParseOk(Split(PspLine));
  EXPECT_EQ(job.Container, "psp");
  EXPECT_EQ(job.Video.Encoder, "mpeg4");
  EXPECT_EQ(job.Video.CodecTag, "");  // FMP4 belongs to AVI only
  EXPECT_TRUE(job.Video.GlobalHeader);
  EXPECT_FALSE(job.Video.Deinterlace);  // the later -vf harddup replaced pp=lb
  EXPECT_EQ(job.Video.FrameRate.Num, 30000);
  EXPECT_EQ(job.Video.FrameRate.Den, 1001);
  EXPECT_EQ(job.Audio.Encoder, "libmp3lame");  // -oac mp3lame wins over acodec=aac
  // aglobal=1 sets this flag and vglobal=1 the one for video. The aglobal setting holds although
  // the acodec from the same list is overruled.
  EXPECT_TRUE(job.Audio.GlobalHeader);
  // Taken from -af lavcresample=24000, as the line has no -srate.
  EXPECT_EQ(job.Audio.SampleRate, 24000);
  EXPECT_EQ(job.Audio.BitRate, 0);  // LAME's own VBR
  EXPECT_EQ(job.Audio.VbrQuality, 0);
}

TEST(Velquin1Options, OrderOfOptionsDoesNotMatter) {
  std::vector<std::string> words = Split(DivXLine);
  // Source first, then the option pairs reversed.
  std::vector<std::string> reversed = {words[0]};
  // Walks back over option and value pairs. The line has 19 words, so the first round takes words
  // 17 and 18 (-ofps and its rate) and the last takes 1 and 2 (-o and the output). This needs each
  // option in DivXLine to have exactly one value; a lone flag would shift the pairs.
  for (size_t i = words.size(); i > 1; i -= 2) {
    reversed.push_back(words[i - 2]);
    reversed.push_back(words[i - 1]);
  }
  TTranscodeJob a = ParseOk(words), b = ParseOk(reversed);
  EXPECT_EQ(a.OutputFile, b.OutputFile);
  EXPECT_EQ(a.Video.CodecTag, b.Video.CodecTag);
  EXPECT_EQ(a.Video.FrameRate.Num, b.Video.FrameRate.Num);
  EXPECT_EQ(a.Audio.SampleRate, b.Audio.SampleRate);
  EXPECT_EQ(a.Audio.ConstantBitRate, b.Audio.ConstantBitRate);
  // The source may also come after the options.
  std::vector<std::string> sourceLast(words.begin() + 1, words.end());
  // The source now directly follows the value of -ofps, so the parser must take one value for that
  // option and treat the next word as the input.
  sourceLast.push_back(words[0]);
  EXPECT_EQ(ParseOk(sourceLast).InputFile, "/in/clip.avi");
}

TEST(Velquin1Options, SubOptionListsAddUpAndLaterKeysWin) {
  // The second list overrides vbitrate from 100 to 300 but leaves keyint=12 from the first in
  // force, and the third adds abitrate without touching the video settings.
  TTranscodeJob job = ParseOk(Split(
      "s.avi -o o.avi -oac lavc -ovc lavc -lavcopts vbitrate=100:keyint=12 -lavcopts vbitrate=300 -lavcopts abitrate=96"));
  EXPECT_EQ(job.Video.BitRate, 300000);
  EXPECT_EQ(job.Video.GopSize, 12);
  EXPECT_EQ(job.Audio.Encoder, "mp2");  // MEncoder's lavc audio default
  EXPECT_EQ(job.Audio.BitRate, 96000);
}

TEST(Velquin1Options, Defaults) {
  TTranscodeJob job = ParseOk(Split("s.avi -o o.avi -oac mp3lame -ovc lavc"));
  EXPECT_EQ(job.Video.Encoder, "mpeg4");
  EXPECT_EQ(job.Video.CodecTag, "FMP4");
  EXPECT_EQ(job.Video.BitRate, 800000);
  EXPECT_EQ(job.Video.GopSize, 250);
  // Bit rate 0 goes with VbrQuality 0: with no rate option, LAME runs in its variable mode.
  EXPECT_EQ(job.Audio.BitRate, 0);
  EXPECT_EQ(job.Audio.VbrQuality, 0);
  EXPECT_TRUE(job.Audio.JointStereo);

  TTranscodeJob xvid = ParseOk(Split("s.avi -o o.avi -oac copy -ovc xvid"));
  // Xvid has a default rate of its own, different from the 800000 of lavc.
  EXPECT_EQ(xvid.Video.BitRate, 687000);
  EXPECT_FALSE(xvid.Video.FirstPass);
  EXPECT_EQ(xvid.Audio.Mode, TStreamMode::Copy);

  TTranscodeJob copy = ParseOk(Split("s.avi -o o.avi -oac copy -ovc copy -ffourcc DIVX"));
  EXPECT_EQ(copy.Video.Mode, TStreamMode::Copy);
  // A tag given with -ffourcc applies to copied video as well.
  EXPECT_EQ(copy.Video.CodecTag, "DIVX");
}

// Values up to 16000 count as kilobits and larger ones as bits, so 16000 gives 16000000 while
// 16001 stays 16001. The rule is checked for vbitrate of lavc and for bitrate of Xvid, since both
// must read numbers alike.
TEST(Velquin1Options, BitrateUnitsFollowMEncoder) {
  struct {
    const char* value;
    int64_t bitRate;
  } cases[] = {{"4", 4000}, {"800", 800000}, {"16000", 16000000}, {"16001", 16001}, {"2500000", 2500000}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseOk({"s.avi", "-o", "o.avi", "-oac", "copy", "-ovc", "lavc", "-lavcopts",
                       std::string("vbitrate=") + c.value}).Video.BitRate, c.bitRate) << c.value;
    EXPECT_EQ(ParseOk({"s.avi", "-o", "o.avi", "-oac", "copy", "-ovc", "xvid", "-xvidencopts",
                       std::string("bitrate=") + c.value}).Video.BitRate, c.bitRate) << c.value;
  }
}

// Covers stereo (mode=0), joint stereo (1), dual channel (2) and mono (3), then the ways to set
// the rate. Rows without a mode expect joint stereo, and cbr without br falls back to 128000. In
// the last row both br=96 and preset=160 are given, and the preset wins.
TEST(Velquin1Options, LameModes) {
  struct {
    const char* lameopts;
    bool joint;
    int channels;
    // 0 means that no bit rate is set and the variable mode decides.
    int64_t bitRate;
    bool constant;
  } cases[] = {
      {"mode=0:cbr", false, 0, 128000, true},   {"mode=1:cbr:br=192", true, 0, 192000, true},
      {"mode=2:cbr:br=64", false, 0, 64000, true}, {"mode=3:cbr", false, 1, 128000, true},
      {"br=192", true, 0, 0, false},              // br= alone leaves LAME's VBR in charge
      {"preset=160", true, 0, 160000, false},      // a numeric preset is ABR
      {"cbr:preset=160", true, 0, 160000, true},    // ... unless cbr forces a constant rate
      {"br=96:preset=160", true, 0, 160000, false},
  };
  for (const auto& c : cases) {
    TTranscodeJob job = ParseOk({"s.avi", "-o", "o.avi", "-oac", "mp3lame", "-ovc", "lavc", "-lameopts", c.lameopts});
    EXPECT_EQ(job.Audio.JointStereo, c.joint) << c.lameopts;
    EXPECT_EQ(job.Audio.Channels, c.channels) << c.lameopts;
    EXPECT_EQ(job.Audio.BitRate, c.bitRate) << c.lameopts;
    EXPECT_EQ(job.Audio.ConstantBitRate, c.constant) << c.lameopts;
  }
}

TEST(Velquin1Options, FiltersRatesAndContainers) {
  // Appends the options under test to a minimal valid command. The common words hold no -o, so
  // each call has to supply the output itself.
  auto parse = [](std::vector<std::string> extra) {
    std::vector<std::string> words = {"s.avi", "-oac", "mp3lame", "-ovc", "lavc"};
    words.insert(words.end(), extra.begin(), extra.end());
    return ParseOk(words);
  };
  // The reverse of the order in PspLine: pp=lb now comes last and stays in force.
  EXPECT_TRUE(parse({"-o", "o.avi", "-vf", "harddup", "-vf", "pp=lb"}).Video.Deinterlace);
  // Filters joined by a comma within one -vf work together, unlike those in separate -vf options.
  EXPECT_TRUE(parse({"-o", "o.avi", "-vf", "pp=lb,harddup"}).Video.Deinterlace);
  EXPECT_EQ(parse({"-o", "o.avi", "-af", "lavcresample=22050"}).Audio.SampleRate, 22050);
  // -srate beats the rate of the resampling filter when both are given.
  EXPECT_EQ(parse({"-o", "o.avi", "-af", "lavcresample=22050", "-srate", "44100"}).Audio.SampleRate, 44100);
  EXPECT_EQ(parse({"-o", "o.avi", "-af", "lavcresample=22050", "-af", "lavcresample=16000"}).Audio.SampleRate, 16000);

  // 29.97 is taken as the exact broadcast rate 30000/1001, not as 2997/100, which would drift
  // slowly from it.
  TRational r = parse({"-o", "o.avi", "-ofps", "29.97"}).Video.FrameRate;
  EXPECT_EQ(r.Num, 30000);
  EXPECT_EQ(r.Den, 1001);
  // Other decimal rates become a reduced fraction: 12.5 is 125/10, which is 25/2.
  r = parse({"-o", "o.avi", "-ofps", "12.5"}).Video.FrameRate;
  EXPECT_EQ(r.Num, 25);
  EXPECT_EQ(r.Den, 2);
  r = parse({"-o", "o.avi", "-ofps", "25"}).Video.FrameRate;
  EXPECT_EQ(r.Num, 25);
  EXPECT_EQ(r.Den, 1);

  EXPECT_EQ(parse({"-o", "o.wmv"}).Container, "avi");  // no -of lavf: AVI whatever the ending
  EXPECT_EQ(parse({"-o", "o.wmv", "-of", "lavf"}).Container, "asf");
  // The ending is matched without regard to case.
  EXPECT_EQ(parse({"-o", "o.MOV", "-of", "lavf"}).Container, "mov");
  // An explicit format= beats the ending, and it counts although -of lavf comes after it.
  EXPECT_EQ(parse({"-o", "o.mp4", "-lavfopts", "format=psp", "-of", "lavf"}).Container, "psp");
  EXPECT_EQ(parse({"-o", "o.mp4", "-lavfopts", "format=psp"}).Container, "avi");  // -lavfopts alone changes nothing
  EXPECT_EQ(parse({"-o", "o.mp4", "-of", "lavf"}).Video.CodecTag, "");
}

// The rows cover unknown options, missing values, unsupported codecs, numbers out of range,
// malformed filters, a second source and missing required options. A new rule in the parser needs
// a row here.
TEST(Velquin1Options, MistakesGiveOneClearLine) {
  struct {
    const char* line;
    // Text the message must contain, so that the user can find the mistake: the option, the
    // sub-option key, the rejected value or the file name.
    const char* mentions;
  } cases[] = {
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -vhq", "-vhq"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -ofps", "-ofps"},
      {"s.avi -o o.avi -oac pcm -ovc lavc", "pcm"},
      {"s.avi -o o.avi -oac mp3lame -ovc x264", "x264"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts vcodec=mpeg4:vhq", "vhq"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts vcodec=h264", "h264"},
      {"s.avi -o o.avi -oac lavc -ovc lavc -lavcopts acodec=vorbis", "vorbis"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts vbitrate=fast", "fast"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts vbitrate", "vbitrate"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts keyint=0", "keyint"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavcopts vglobal=7", "vglobal"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lameopts vbr=2", "vbr"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lameopts mode=4", "mode"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lameopts br=1000", "br"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lameopts preset=standard", "standard"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lameopts cbr=1", "cbr"},
      {"s.avi -o o.avi -oac mp3lame -ovc xvid -xvidencopts pass=2", "pass=2"},
      {"s.avi -o o.avi -oac mp3lame -ovc xvid -xvidencopts pass=3", "pass"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -ffourcc DX5", "DX5"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -ofps 0", "-ofps"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -ofps 24000/0", "-ofps"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -ofps abc", "abc"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -srate 100", "-srate"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -stereo 1", "-stereo"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -of mpeg", "mpeg"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -lavfopts muxrate=1", "muxrate"},
      {"s.avi -o o.xyz -oac mp3lame -ovc lavc -of lavf", "o.xyz"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -vf scale=320:240", "scale"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -vf pp=lb,,harddup", "-vf"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -af volume=2", "volume"},
      {"s.avi -o o.avi -oac mp3lame -ovc lavc -af lavcresample=fast", "fast"},
      {"s.avi other.avi -o o.avi -oac mp3lame -ovc lavc", "other.avi"},
      {"-o o.avi -oac mp3lame -ovc lavc", "No file"},
      {"s.avi -oac mp3lame -ovc lavc", "-o"},
      {"s.avi -o o.avi -oac mp3lame", "-ovc"},
      {"s.avi -o o.avi -ovc lavc", "-oac"},
      {"", "No file"},
  };
  for (const auto& c : cases) {
    TVelquin1Command command = ParseVelquin1Command(Split(c.line));
    // Stops at the first line that is wrongly accepted, since the checks below have a meaning only
    // for a failed command.
    ASSERT_FALSE(command.Ok()) << c.line;
    EXPECT_EQ(command.Error.find('\n'), std::string::npos) << c.line;
    EXPECT_NE(command.Error.find(c.mentions), std::string::npos) << c.line << " -> " << command.Error;
    // A failed parse must hand back no half-filled job that a caller could run by mistake.
    EXPECT_TRUE(command.Job.InputFile.empty()) << c.line;
  }
}

TEST(Velquin1Options, PathsWithSpacesAndDashesInside) {
  // The words are given one by one because Split would break these paths at their spaces. The
  // output contains "-o" after a slash, and as the value of -o it must not be read as another
  // option.
  TTranscodeJob job = ParseOk({"/home/a user/my clip-1.avi", "-o", "/out dir/-o.divx", "-oac", "copy", "-ovc", "copy"});
  EXPECT_EQ(job.InputFile, "/home/a user/my clip-1.avi");
  EXPECT_EQ(job.OutputFile, "/out dir/-o.divx");
}

}  // namespace
