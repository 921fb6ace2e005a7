// Files with sound alone, as people have them: a phone's voice memo (.m4a) and a song with its
// album cover (an MP3 with an attached picture, which is no video). Every route that makes
// pictures refuses them with one reason, whichever tool it runs; MP3 converts them.

#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <string>

namespace {

constexpr int Mp3 = 9;

std::string SoundOnlySource(const std::string& kind) {
  if (kind == "memo")
    return FixturePath(Recipe("sound_only/memo.m4a", {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a",
                                                      "aac", "-b:a", "64k"}));
  // The second input gives a single red frame, stored as MJPEG and marked attached_pic. That makes
  // ffprobe-style tools list a video stream in a file that holds only a song, the case in which a
  // cover could be mistaken for a film.
  return FixturePath(Recipe("sound_only/song.mp3",
                            {"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-f", "lavfi", "-i",
                             "color=c=red:size=64x64:duration=1", "-map", "0:a", "-map", "1:v", "-frames:v", "1",
                             "-c:a", "libmp3lame", "-b:a", "128k", "-c:v", "mjpeg", "-disposition:v",
                             "attached_pic", "-id3v2_version", "3"}));
}

struct TRoute {
  const char* Name;
  int Tab;
  int Format;
  const char* Output;
};

// Each row is tried with both sources, 26 tests in all, of which the two MP3 ones convert and the
// other 24 must refuse. A row's name becomes part of the test's name, so it must be unique and
// made of letters, digits or underscores.
const TRoute Routes[] = {
    {"DivX", 0, 0, "out.divx"},          {"Mp4", 1, 0, "out.mp4"},      {"Mpeg1", 1, 1, "out.mpg"},
    {"Xvid", 1, 2, "out(xvid).avi"},     {"Mov", 1, 3, "out.mov"},      {"Wmv", 1, 4, "out.wmv"},
    {"Psp", 1, 5, "out.psp"},            {"NtscDvd", 1, 6, "out(dvd-ntsc).mpg"},
    {"PalDvd", 1, 7, "out(dvd-pal).mpg"}, {"ThreeGp", 1, 8, "out.3gp"}, {"Mp3", 1, 9, "out.mp3"},
    {"H264", 1, 10, "out(h264).mp4"},    {"WebM", 1, 11, "out.webm"},
};

class TSoundOnly : public ::testing::TestWithParam<std::tuple<const char*, TRoute>> {};

TEST_P(TSoundOnly, PictureFormatsRefuseWithOneReasonAndMp3ConvertsIt) {
  const auto& [kind, route] = GetParam();
  const std::string source = SoundOnlySource(kind);
  TTempFolder folder;
  const std::string output = folder / route.Output;
  const TRunOutput run = RunRouteLikeTheEngine(route.Tab, route.Format, source, output);
  // Format numbers belong to a tab, so the tab is compared too.
  if (route.Tab == 1 && route.Format == Mp3) {
    ASSERT_EQ(run.ExitCode, 0) << run.Text;
    const TProbedFile probed = ProbeWithFfprobe(output);
    ASSERT_TRUE(probed.First("audio"));
    EXPECT_EQ(probed.First("audio")->Get("codec_name"), "mp3");
    // MP3 holds whole frames and encoder padding, so the length is not exactly 2 s.
    EXPECT_NEAR(probed.Duration(), 2, 0.2);
    return;
  }
  EXPECT_NE(run.ExitCode, 0) << run.Text;
  // The source path, the wording and the line end must all match, which holds the tools behind the
  // different routes to one message.
  EXPECT_NE(run.Text.find(source + ": the file has sound only: choose MP3 (audio only)\n"), std::string::npos)
      << run.Text;
  EXPECT_EQ(run.Text.find("cannot be decoded"), std::string::npos) << "a cover is no video: " << run.Text;
  // A refusal must also leave nothing behind under the output's name.
  EXPECT_FALSE(PathExists(output)) << "no video file without pictures";
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, TSoundOnly, ::testing::Combine(::testing::Values("memo", "song"), ::testing::ValuesIn(Routes)),
                         [](const auto& info) {
                           // Gives names such as memo_DivX.
                           return std::string(std::get<0>(info.param)) + "_" + std::get<1>(info.param).Name;
                         });

}  // namespace
