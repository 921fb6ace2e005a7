// Picture and sound stay together on every route of both tabs. Sources with white flashes and
// beeps at the same instants (and variants whose sound, or whose picture, starts half a second
// late) go through each route's command lines exactly as the engine builds them; the decoded
// output must show every flash as far from its beep as the source does, within half an output
// frame plus the audio timestamps' step. Both ways players time decoded sound are judged: by
// each frame's timestamp, and laid end to end from the stream's start time.

#include "route_commands.h"
#include "sync_analysis.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct TSyncSource {
  const char* Name;
  const char* File;
};

// Flashes and beeps at 1.0 and 2.6 s (on the nearest frame at 29.97 fps).
const TSyncSource Sources[] = {
    {"DivX", "sync.divx"},             // the decoder tab's kind of source, and an AVI for the encoder tab
    {"Mp4", "sync.mp4"},               // H.264/AAC
    {"AudioLate", "audio_late.mp4"},   // its sound starts 0.5 s after its picture
    {"VideoLate", "video_late.mp4"},   // its picture starts 0.5 s after its sound
};

struct TSyncRoute {
  const char* Name;
  int Tab;              // 0 encoder tab, 1 decoder tab
  int Format;           // the decoder tab's format index
  const char* Output;
  bool AudioOnly;
  bool ProgramStream;   // MPEG program stream: its raw timestamps are read too
};

const TSyncRoute Routes[] = {
    {"DivX", 0, 0, "out.divx", false, false},
    {"Mp4", 1, 0, "out.mp4", false, false},
    {"Mpeg1", 1, 1, "out.mpg", false, true},
    {"Xvid", 1, 2, "out(xvid).avi", false, false},
    {"Mov", 1, 3, "out.mov", false, false},  // two steps: velquin1.dll to an AVI, velquin2.dll copies it
    {"Wmv", 1, 4, "out.wmv", false, false},
    {"Psp", 1, 5, "out.psp", false, false},
    {"NtscDvd", 1, 6, "out(dvd-ntsc).mpg", false, true},
    {"PalDvd", 1, 7, "out(dvd-pal).mpg", false, true},
    {"ThreeGp", 1, 8, "out.3gp", false, false},
    {"Mp3", 1, 9, "out.mp3", true, false},
    {"H264", 1, 10, "out(h264).mp4", false, false},
    {"Webm", 1, 11, "out.webm", false, false},
};

// Names in gtest's messages instead of the structures' bytes.
void PrintTo(const TSyncSource& source, std::ostream* out) { *out << source.Name; }
void PrintTo(const TSyncRoute& route, std::ostream* out) { *out << route.Name; }

// The coarsest audio timestamps any route writes are ASF's milliseconds, and the WMA lead-in
// packets sit a millisecond apart; onsets themselves are read to the sample.
constexpr double AudioGranularity = 0.002;
// Past this, viewers notice sound ahead of the picture.
constexpr double LipSyncLimit = 0.045;

std::string Folder;

// The sources live in the build tree's fixture catalogue, made by MakeSources.
std::string Path(const std::string& name) { return FixtureFolder() + "/sync/" + name; }

void MakeSources() {
  const std::string flashes25 = "drawbox=c=white:t=fill:enable='between(n,25,29)+between(n,65,69)'";
  const std::string flashes30 = "drawbox=c=white:t=fill:enable='between(n,30,35)+between(n,78,83)'";
  auto beeps = [](const std::string& first, const std::string& second, int rate) {
    return "aevalsrc=exprs='0.5*sin(2*PI*1000*t)*(between(t," + first + "," + first + "+0.2)+between(t," + second + "," +
           second + "+0.2))':s=" + std::to_string(rate) + ":d=3.5";
  };
  // LAME's 1105 priming samples are cut from the source's start, and no timestamp shift is
  // allowed (it would add an empty frame), so the DivX source itself is exactly in sync.
  FixturePath(Recipe("sync/sync.divx",
                     {"-f", "lavfi", "-i", "color=c=black:s=320x240:r=25:d=3.5," + flashes25 + ",format=yuv420p", "-f",
                      "lavfi", "-i", beeps("1", "2.6", 44100) + ",atrim=start_sample=1105", "-ac", "2", "-c:v", "mpeg4",
                      "-vtag", "DX50", "-c:a", "libmp3lame", "-avoid_negative_ts", "disabled", "-f", "avi"}));
  const std::string video30 = "color=c=black:s=320x240:r=30000/1001:d=3.5," + flashes30 + ",format=yuv420p";
  const std::string audio30 = beeps("1.001", "2.6026", 48000);
  const std::vector<std::string> h264Aac = {"-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-c:a", "aac"};
  auto mp4 = [&](const std::vector<std::string>& middle, const std::string& name) {
    std::vector<std::string> arguments = {"-f", "lavfi", "-i", video30, "-f", "lavfi", "-i", audio30};
    arguments.insert(arguments.end(), middle.begin(), middle.end());
    arguments.insert(arguments.end(), h264Aac.begin(), h264Aac.end());
    FixturePath(Recipe("sync/" + name, arguments));
  };
  mp4({}, "sync.mp4");
  mp4({"-filter_complex", "[1:a]atrim=start=0.5[a]", "-map", "0:v", "-map", "[a]"}, "audio_late.mp4");
  mp4({"-filter_complex", "[0:v]trim=start=0.5[v]", "-map", "[v]", "-map", "1:a", "-fps_mode", "passthrough"},
      "video_late.mp4");
}

// One row of the table printed at the end: video minus audio, output's minus source's, per event.
struct TRow {
  std::string Route, Source;
  std::vector<double> ByFrameTime, FromStreamStart;
  double Tolerance = 0;
};
std::vector<TRow> Table;

class TSyncEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    Folder = MakeTempFolder("sync_test_");
    // The MOV route's intermediate goes where the engine puts it: into $TMPDIR, here ours.
    ::setenv("TMPDIR", Folder.c_str(), 1);
    MakeSources();
  }
  void TearDown() override {
    std::printf("\n%-9s %-10s %-26s %-26s %s\n", "route", "source", "by frame time (ms)", "from stream start (ms)",
                "tolerance (ms)");
    auto cells = [](const std::vector<double>& values) {
      std::string text;
      char cell[16];
      for (double value : values) {
        std::snprintf(cell, sizeof cell, "%+7.1f", value * 1000);
        text += cell;
      }
      return text;
    };
    for (const TRow& row : Table)
      std::printf("%-9s %-10s %-26s %-26s %.1f\n", row.Route.c_str(), row.Source.c_str(), cells(row.ByFrameTime).c_str(),
                  cells(row.FromStreamStart).c_str(), row.Tolerance * 1000);
    RemoveTree(Folder);
  }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TSyncEnvironment);

const TMediaEvents& SourceEvents(const std::string& file) {
  static std::map<std::string, TMediaEvents> cache;
  auto found = cache.find(file);
  if (found == cache.end()) found = cache.emplace(file, FindMediaEvents(Path(file))).first;
  return found->second;
}

// Audio PES timestamps of an MPEG program stream, per stream (and substream for private stream 1).
std::map<int, std::vector<int64_t>> AudioPesTimestamps(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::map<int, std::vector<int64_t>> streams;
  auto readPts = [&](size_t at) {
    return (static_cast<int64_t>(data[at] >> 1 & 7) << 30) | (static_cast<int64_t>(data[at + 1]) << 22) |
           (static_cast<int64_t>(data[at + 2] >> 1) << 15) | (static_cast<int64_t>(data[at + 3]) << 7) |
           (data[at + 4] >> 1);
  };
  size_t i = 0;
  while (i + 6 <= data.size()) {
    if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) {
      ++i;
      continue;
    }
    int code = data[i + 3];
    if (code == 0xB9) break;
    if (code == 0xBA) {  // pack header: MPEG-2 (with stuffing) or MPEG-1
      i += (data[i + 4] & 0xC0) == 0x40 ? 14 + (i + 13 < data.size() ? data[i + 13] & 7 : 0) : 12;
      continue;
    }
    size_t length = static_cast<size_t>(data[i + 4]) << 8 | data[i + 5];
    size_t end = std::min(data.size(), i + 6 + length);
    bool audio = code == 0xBD || (code >= 0xC0 && code <= 0xDF);
    if (audio && i + 9 < end) {
      size_t at = i + 6;
      if ((data[at] & 0xC0) == 0x80) {  // MPEG-2 PES header
        int key = code;
        if (code == 0xBD && at + 3 + data[at + 2] < end) key = code << 8 | data[at + 3 + data[at + 2]];
        if ((data[at + 1] & 0x80) && at + 8 <= end) streams[key].push_back(readPts(at + 3));
      } else {  // MPEG-1: stuffing, an optional buffer size, then the timestamps
        while (at < end && data[at] == 0xFF) ++at;
        if (at < end && (data[at] & 0xC0) == 0x40) at += 2;
        if (at + 5 <= end && (data[at] & 0xE0) == 0x20) streams[code].push_back(readPts(at));
      }
    }
    i = end;
  }
  return streams;
}

using TSyncCase = std::tuple<TSyncRoute, TSyncSource>;

class TSync : public ::testing::TestWithParam<TSyncCase> {};

TEST_P(TSync, FlashesMeetTheirBeeps) {
  const auto& [route, source] = GetParam();
  const std::string input = Path(source.File);
  const std::string output = MakeTempFolder(Folder + "/" + route.Name + "_" + source.Name + "_") + "/" + route.Output;

  const TMediaEvents& from = SourceEvents(source.File);
  ASSERT_TRUE(from.Error.empty()) << from.Error;
  ASSERT_EQ(from.Flashes.size(), 2u);
  ASSERT_EQ(from.Beeps.size(), 2u);

  // Only the MP4 and MPEG-1 lines carry the probe's bitrate.
  bool usesBitrate = route.Tab == 1 && route.Format <= 1;
  TRouteSteps steps = RouteSteps(route.Tab, route.Format, input, output, usesBitrate ? ProbedBitrate(input) : "");
  for (const auto& step : steps.Steps) {
    TRunOutput run = RunProgram(step);
    ASSERT_EQ(run.ExitCode, 0) << step[0] << ": " << run.Text;
  }
  if (!steps.Intermediate.empty()) {
    EXPECT_EQ(steps.Intermediate.rfind(Folder + "/", 0), 0u) << steps.Intermediate;
    std::remove(steps.Intermediate.c_str());
  }

  TMediaEvents to = FindMediaEvents(output);
  ASSERT_TRUE(to.Error.empty()) << to.Error;
  ASSERT_EQ(to.Beeps.size(), 2u) << "beeps lost or split";
  TRow row{route.Name, source.Name, {}, {}, 0};
  if (route.AudioOnly) {
    // No picture to keep up with: the beeps keep their distance from the start of the sound.
    row.Tolerance = AudioGranularity;
    for (size_t k = 0; k < 2; ++k) {
      row.ByFrameTime.push_back((to.Beeps[k] - to.FirstSample) - (from.Beeps[k] - from.FirstSample));
      row.FromStreamStart.push_back((to.BeepsFromStart[k] - to.AudioStreamStart) -
                                    (from.BeepsFromStart[k] - from.AudioStreamStart));
    }
  } else {
    ASSERT_EQ(to.Flashes.size(), 2u) << "flashes lost or split";
    ASSERT_GT(to.FrameDuration, 0);
    row.Tolerance = std::min(LipSyncLimit, to.FrameDuration / 2 + AudioGranularity);
    for (size_t k = 0; k < 2; ++k) {
      row.ByFrameTime.push_back((to.Flashes[k] - to.Beeps[k]) - (from.Flashes[k] - from.Beeps[k]));
      row.FromStreamStart.push_back((to.Flashes[k] - to.BeepsFromStart[k]) - (from.Flashes[k] - from.BeepsFromStart[k]));
    }
  }
  Table.push_back(row);
  for (size_t k = 0; k < 2; ++k) {
    EXPECT_LE(std::fabs(row.ByFrameTime[k]), row.Tolerance) << "event " << k << ", sound timed by its frames";
    EXPECT_LE(std::fabs(row.FromStreamStart[k]), row.Tolerance) << "event " << k << ", sound laid from its start";
  }

  if (route.ProgramStream) {
    // The muxer's own timestamps rise: a reader that repeats one (FFmpeg's AC-3 parser when a
    // frame's sync word is split between two packets) misreads a correct stream.
    auto streams = AudioPesTimestamps(output);
    ASSERT_FALSE(streams.empty());
    for (const auto& [stream, stamps] : streams)
      for (size_t i = 1; i < stamps.size(); ++i)
        ASSERT_GT(stamps[i], stamps[i - 1]) << "stream " << std::hex << stream << std::dec << ", packet " << i;
  }
}

std::string CaseName(const ::testing::TestParamInfo<TSyncCase>& info) {
  return std::string(std::get<0>(info.param).Name) + "_" + std::get<1>(info.param).Name;
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, TSync, ::testing::Combine(::testing::ValuesIn(Routes), ::testing::ValuesIn(Sources)),
                         CaseName);

}  // namespace
