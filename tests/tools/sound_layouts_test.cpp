// Films' sound on the routes whose encoders take fewer channels or lower rates than the source
// holds: 5.1 with side speakers (AC-3 in Matroska, as films are ripped) and 7.1 (FLAC) into WMV
// (WMA: stereo), WebM (libopus: the layouts it maps) and both DVD lines (AC-3: 5.1), and 96 kHz
// into WMV. Each source channel plays a tone of its own; every tone must be heard in the decoded
// output, the centre's (the dialogue) included, and the down-mix must be as loud as the other
// routes' of the same source.

#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

namespace {

constexpr int Wmv = 4, NtscDvd = 6, PalDvd = 7, Mp3 = 9, WebM = 11;

// One tone a channel, in the layout's order (FL FR FC LFE then the surrounds); the LFE's is low.
const double Tones[] = {300, 500, 700, 60, 900, 1100, 1300, 1500};

// A 2 s film: a small picture and the given layout's channels, each its own tone.
std::string Film(const std::string& name, const std::string& layout, int channels, int rate,
                 const std::vector<std::string>& audioCodec) {
  std::vector<std::string> arguments = {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=2"};
  std::string graph;
  std::string inputs;
  for (int i = 0; i < channels; ++i) {
    char tone[96];
    std::snprintf(tone, sizeof tone, "sine=frequency=%g:duration=2:sample_rate=%d[t%d];", Tones[i], rate, i);
    graph += tone;
    inputs += "[t" + std::to_string(i) + "]";
  }
  graph += inputs + "join=inputs=" + std::to_string(channels) + ":channel_layout=" + layout + "[a]";
  arguments.insert(arguments.end(), {"-filter_complex", graph, "-map", "0:v", "-map", "[a]", "-c:v", "mpeg4",
                                     "-q:v", "5"});
  arguments.insert(arguments.end(), audioCodec.begin(), audioCodec.end());
  return FixturePath(Recipe("sound_layouts/" + name, arguments));
}

struct TSound {
  int Channels = 0;
  int Rate = 0;
  std::vector<std::vector<float>> Samples;  // one a channel, from 0.5 s to 1.5 s of the output
};

// The output's first sound decoded by Debian's ffmpeg in its own channels, its middle second.
TSound DecodeSound(const std::string& path, const TTempFolder& folder) {
  TSound sound;
  const TProbedFile probed = ProbeWithFfprobe(path, false);
  const TProbedStream* audio = probed.First("audio");
  if (!audio) return sound;
  sound.Channels = static_cast<int>(audio->Number("channels"));
  sound.Rate = static_cast<int>(audio->Number("sample_rate"));
  const std::string raw = folder / "sound.raw";
  MakeMedia({"-i", path, "-map", "0:a:0", "-ss", "0.5", "-t", "1", "-c:a", "pcm_f32le", "-f", "f32le", raw});
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t frames = sound.Channels > 0 ? bytes.size() / sizeof(float) / sound.Channels : 0;
  sound.Samples.assign(sound.Channels, std::vector<float>(frames));
  for (size_t i = 0; i < frames; ++i)
    for (int c = 0; c < sound.Channels; ++c)
      std::memcpy(&sound.Samples[c][i], bytes.data() + (i * sound.Channels + c) * sizeof(float), sizeof(float));
  return sound;
}

// The amplitude of one frequency in the loudest channel that carries it (Goertzel).
double ToneAmplitude(const TSound& sound, double frequency) {
  double loudest = 0;
  for (const auto& samples : sound.Samples) {
    const double w = 2 * M_PI * frequency / sound.Rate;
    double s1 = 0, s2 = 0;
    for (float sample : samples) {
      const double s0 = sample + 2 * std::cos(w) * s1 - s2;
      s2 = s1;
      s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
    if (!samples.empty()) loudest = std::max(loudest, 2 * std::sqrt(std::max(0.0, power)) / samples.size());
  }
  return loudest;
}

// EBU R128 integrated loudness in LUFS, as Debian's ffmpeg measures it.
double Loudness(const std::string& path) {
  const TRunOutput run = RunProgram({"ffmpeg", "-nostdin", "-hide_banner", "-i", path, "-map", "0:a:0", "-af",
                                     "ebur128", "-f", "null", "-"});
  const size_t summary = run.Text.rfind("Integrated loudness:");
  const size_t at = summary == std::string::npos ? summary : run.Text.find("I:", summary);
  double lufs = 0;
  if (at == std::string::npos) return lufs;
  const char* begin = run.Text.c_str() + at + 2;
  while (*begin == ' ') ++begin;
  std::from_chars(begin, run.Text.c_str() + run.Text.size(), lufs);
  return lufs;
}

struct TCase {
  const char* Name;
  const char* Source;  // a fixture made by Source()
  int Format;
  const char* Output;
  int MinChannels, MaxChannels;
};

void PrintTo(const TCase& c, std::ostream* out) { *out << c.Name; }

std::string SourceFile(const std::string& which) {
  if (which == "side51")  // the usual sound of a film ripped into Matroska
    return Film("side51.mkv", "5.1(side)", 6, 48000, {"-c:a", "ac3", "-b:a", "384k"});
  if (which == "seven1") return Film("seven1.mkv", "7.1", 8, 48000, {"-c:a", "flac"});
  return Film("hirate.mkv", "stereo", 2, 96000, {"-c:a", "pcm_s24le"});
}

class TSoundLayouts : public ::testing::TestWithParam<TCase> {};

TEST_P(TSoundLayouts, EveryToneIsHeardInAsManyChannelsAsTheEncoderHolds) {
  const TCase& c = GetParam();
  const std::string source = SourceFile(c.Source);
  TTempFolder folder;
  const std::string output = folder / c.Output;
  const TRunOutput run = RunRouteLikeTheEngine(1, c.Format, source, output);
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  const TSound sound = DecodeSound(output, folder);
  EXPECT_GE(sound.Channels, c.MinChannels);
  EXPECT_LE(sound.Channels, c.MaxChannels);
  EXPECT_LE(sound.Rate, 48000);
  const int sourceChannels = std::string(c.Source) == "seven1" ? 8 : std::string(c.Source) == "side51" ? 6 : 2;
  for (int i = 0; i < sourceChannels; ++i) {
    // A down-mix leaves the LFE out, as every player's does; kept where the output has one.
    if (i == 3 && sourceChannels > 2 && sound.Channels < 6) continue;
    EXPECT_GT(ToneAmplitude(sound, Tones[i]), 0.02) << "the source's channel " << i << " (" << Tones[i] << " Hz)";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Films, TSoundLayouts,
    ::testing::Values(TCase{"Side51Wmv", "side51", Wmv, "out.wmv", 2, 2},
                      TCase{"Side51WebM", "side51", WebM, "out.webm", 6, 6},
                      TCase{"Side51Ntsc", "side51", NtscDvd, "out(dvd-ntsc).mpg", 6, 6},
                      TCase{"Side51Pal", "side51", PalDvd, "out(dvd-pal).mpg", 6, 6},
                      TCase{"Seven1Wmv", "seven1", Wmv, "out.wmv", 2, 2},
                      TCase{"Seven1WebM", "seven1", WebM, "out.webm", 6, 6},
                      TCase{"Seven1Ntsc", "seven1", NtscDvd, "out(dvd-ntsc).mpg", 6, 6},
                      TCase{"Seven1Pal", "seven1", PalDvd, "out(dvd-pal).mpg", 6, 6},
                      TCase{"HighRateWmv", "hirate", Wmv, "out.wmv", 2, 2}),
    [](const ::testing::TestParamInfo<TCase>& info) { return std::string(info.param.Name); });

// WMA's stereo down-mix is the one the other routes make of the same 5.1 film: as loud, the
// dialogue in the middle.
TEST(SoundLayouts, TheWmvDownMixIsAsLoudAsTheOtherRoutes) {
  const std::string source = SourceFile("side51");
  TTempFolder folder;
  ASSERT_EQ(RunRouteLikeTheEngine(1, Wmv, source, folder / "out.wmv").ExitCode, 0);
  ASSERT_EQ(RunRouteLikeTheEngine(1, Mp3, source, folder / "out.mp3").ExitCode, 0);
  const double wmv = Loudness(folder / "out.wmv");
  const double mp3 = Loudness(folder / "out.mp3");
  EXPECT_LT(wmv, -5) << "no loudness measured";
  EXPECT_NEAR(wmv, mp3, 1.0);
}

}  // namespace
