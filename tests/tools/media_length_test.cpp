// Lengths as the media has them, where the container's timestamps or header do not tell it:
// a broadcast recording whose clock jumps by two hours (the probe's "Duration:" is what plays,
// the bar moves, and nothing is called partly converted), a live WebM written without a length,
// and a clip whose sound ends before its picture (whole on the MP3 route).

#include "output_parsing.h"
#include "route_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Three seconds of picture and tone in an MPEG transport stream, its clock from offset seconds.
std::string Segment(const std::string& name, int offset) {
  return FixturePath(Recipe("media_length/" + name,
                            {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=3", "-c:v", "mpeg2video", "-q:v", "5", "-c:a", "mp2",
                             "-output_ts_offset", std::to_string(offset), "-f", "mpegts"}));
}

// Two segments joined byte for byte, as a recorder writes across its clock's reset.
std::string JumpingRecording(const TTempFolder& folder) {
  const std::string joined = folder / "recording.ts";
  std::ofstream out(joined, std::ios::binary);
  for (const std::string& part : {Segment("first.ts", 0), Segment("after_jump.ts", 7200)}) {
    std::ifstream in(part, std::ios::binary);
    out << in.rdbuf();
  }
  return joined;
}

// The probe's "Duration:" in seconds, -1 when it gives none.
double ProbedSeconds(const std::string& source) {
  const TRunOutput probe = RunProgram(ProbeArguments(source));
  const size_t at = probe.Text.find("Duration: ");
  if (at == std::string::npos || probe.Text.compare(at + 10, 3, "N/A") == 0) return -1;
  const char* text = probe.Text.c_str() + at + 10;
  int hours = 0, minutes = 0;
  double seconds = 0;
  const char* end = probe.Text.c_str() + probe.Text.size();
  auto read = std::from_chars(text, end, hours);
  read = std::from_chars(read.ptr + 1, end, minutes);
  std::from_chars(read.ptr + 1, end, seconds);
  return hours * 3600 + minutes * 60 + seconds;
}

// The furthest the decoder tab's bar gets from the tool's progress lines.
int FurthestPosition(const std::string& text, double seconds) {
  const std::vector<int> positions = ReadProgressLikeTheEngine(text, static_cast<uint32_t>(seconds));
  return positions.empty() ? -1 : *std::max_element(positions.begin(), positions.end());
}

TEST(MediaLength, ARecordingWhoseClockJumpsByTwoHoursIsAsLongAsItPlays) {
  TTempFolder folder;
  const std::string source = JumpingRecording(folder);
  const double probed = ProbedSeconds(source);
  EXPECT_NEAR(probed, 6, 1) << "the sum of the two stretches, not the 2 h span";
  // The MP4 and MPEG-1 lines take the probe's bitrate: the file's size over what plays.
  EXPECT_GT(ReadProbeLikeTheEngine(RunProgram(ProbeArguments(source)).Text, source).Bitrate, 50);
  const struct {
    const char* Name;
    int Format;
    const char* Output;
    bool FfmpegProgress;  // velquin2.dll's lines: the bar is read against the probe's length
  } routes[] = {{"MP4", 0, "out.mp4", true}, {"WMV", 4, "out.wmv", false}, {"MP3", 9, "out.mp3", true}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.Name);
    const TRunOutput run = RunRouteLikeTheEngine(1, route.Format, source, folder / route.Output);
    ASSERT_EQ(run.ExitCode, 0) << run.Text;
    EXPECT_EQ(run.Text.find("Damage skipped"), std::string::npos) << "a whole recording: " << run.Text;
    if (route.FfmpegProgress) {
      EXPECT_GE(FurthestPosition(run.Text, probed), 90) << run.Text;
    }
  }
  // The encoder tab's tool tells its own percentage from the length it finds.
  const TRunOutput divx = RunRouteLikeTheEngine(0, 0, source, folder / "out.divx");
  ASSERT_EQ(divx.ExitCode, 0) << divx.Text;
  EXPECT_EQ(divx.Text.find("Damage skipped"), std::string::npos);
  std::vector<int> percents;
  for (size_t start = 0; start < divx.Text.size();) {
    size_t end = std::min(divx.Text.find_first_of("\r\n", start), divx.Text.size());
    if (const auto percent = ParseMencoderProgress(divx.Text.substr(start, end - start))) percents.push_back(*percent);
    start = end + 1;
  }
  ASSERT_FALSE(percents.empty()) << divx.Text;
  EXPECT_EQ(percents.back(), 100);
}

// A browser's or a meeting's recording: WebM written live, without a length or an index.
TEST(MediaLength, ALiveWebMWithoutALengthIsMeasuredFromItsEnd) {
  const std::string source = FixturePath(Recipe(
      "media_length/live.webm", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi", "-i",
                                 "sine=frequency=440:duration=4", "-c:v", "libvpx-vp9", "-deadline", "realtime",
                                 "-cpu-used", "8", "-c:a", "libopus", "-f", "webm", "-live", "1"}));
  ASSERT_EQ(ProbeWithFfprobe(source, false).Format.at("duration"), "N/A") << "the fixture states no length";
  const double probed = ProbedSeconds(source);
  EXPECT_NEAR(probed, 4, 0.5);
  TTempFolder folder;
  const TRunOutput run = RunRouteLikeTheEngine(1, 0, source, folder / "out.mp4");
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  EXPECT_GE(FurthestPosition(run.Text, probed), 90) << "the bar moves: " << run.Text;
  EXPECT_EQ(run.Text.find("Damage skipped"), std::string::npos);
}

// A phone clip whose sound stops two seconds before its picture: the MP3 route converts all of
// its sound, and that is the whole file.
TEST(MediaLength, AClipWhoseSoundEndsEarlyIsWholeOnTheMp3Route) {
  const std::string source = FixturePath(Recipe(
      "media_length/short_sound.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi",
                                       "-i", "sine=frequency=440:duration=2", "-c:v", "mpeg4", "-q:v", "5", "-c:a",
                                       "aac"}));
  TTempFolder folder;
  const TRunOutput run = RunRouteLikeTheEngine(1, 9, source, folder / "out.mp3");
  ASSERT_EQ(run.ExitCode, 0) << run.Text;
  EXPECT_EQ(run.Text.find("Damage skipped"), std::string::npos) << run.Text;
  EXPECT_NEAR(ProbeWithFfprobe(folder / "out.mp3", false).Duration(), 2, 0.2);
}

}  // namespace
