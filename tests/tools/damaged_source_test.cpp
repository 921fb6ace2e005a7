// Damaged sources through both tools, run as the program runs them: small sources made here,
// damaged the same way every time, each judged by its output's length against what the damaged
// file can hold, and by exit status. What must hold for every case: no crash, no output left
// by a failed run, the source never touched.

#include "output_naming.h"
#include "output_parsing.h"
#include "route_commands.h"
#include "run_state.h"
#include "source_damage.h"
#include "tool_commands.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

namespace {

std::string Folder;  // sources, damaged copies and outputs of this executable

class TFolder : public ::testing::Environment {
 public:
  void SetUp() override {
    Folder = MakeTempFolder("damaged_source_test_");
    // The MOV line's intermediate file goes to the temporary folder: this one.
    ::setenv("TMPDIR", Folder.c_str(), 1);
  }
  void TearDown() override { RemoveTree(Folder); }
};

const auto* const Environment = ::testing::AddGlobalTestEnvironment(new TFolder);

constexpr double FrameRate = 25;

std::vector<std::string> Lavfi(const std::string& video, const std::string& audio) {
  return {"-f", "lavfi", "-i", video, "-f", "lavfi", "-i", audio, "-ac", "2"};
}

// A valid source of seconds at 320x240, 25 fps, with a tone, from the fixture catalogue.
std::string Source(const std::string& name, const std::vector<std::string>& codecs, int seconds = 4) {
  std::vector<std::string> arguments =
      Lavfi("testsrc=size=320x240:rate=25:duration=" + std::to_string(seconds),
            "sine=frequency=440:sample_rate=44100:duration=" + std::to_string(seconds));
  arguments.insert(arguments.end(), codecs.begin(), codecs.end());
  return FixturePath(Recipe("damaged/" + name, arguments));
}

std::string Flv() { return Source("clip.flv", {"-ar", "44100", "-c:v", "flv1", "-c:a", "libmp3lame"}); }
std::string Vob() { return Source("clip.vob", {"-ar", "48000", "-c:v", "mpeg2video", "-c:a", "ac3", "-f", "vob"}); }
std::string Mpg() { return Source("clip.mpg", {"-c:v", "mpeg1video", "-c:a", "mp2"}); }
std::string Divx() {
  return Source("clip.divx", {"-c:v", "mpeg4", "-vtag", "DX50", "-c:a", "libmp3lame", "-b:a", "128k", "-f", "avi"});
}
std::string Mjpeg() { return Source("clip.avi", {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}); }

// A damaged copy of source under name, made by damage (false: the damage found nothing to hit).
std::string Damaged(const std::string& source, const std::string& name,
                    const std::function<bool(TFileBytes&, std::mt19937_64&)>& damage) {
  std::string path = Folder + "/" + name;
  TFileBytes bytes = ReadFileBytes(source);
  std::mt19937_64 random(16);
  if (!damage(bytes, random)) throw std::runtime_error("nothing to damage in " + source);
  WriteFileBytes(path, bytes);
  return path;
}

// The command lines of the program's lines, by name.
struct TLine {
  const char* Name;
  int TabIndex, FormatIndex;
  const char* Extension;
};

const TLine AllVideoLines[] = {
    {"DivX", 0, 0, ".divx"}, {"MP4", 1, 0, ".mp4"},  {"MPEG-1", 1, 1, ".mpg"}, {"Xvid", 1, 2, ".avi"},
    {"MOV", 1, 3, ".mov"},   {"WMV", 1, 4, ".wmv"},  {"PSP", 1, 5, ".psp"},    {"NTSC", 1, 6, ".mpg"},
    {"PAL", 1, 7, ".mpg"},   {"3GP", 1, 8, ".3gp"},
};

const TLine& Line(const std::string& name) {
  for (const TLine& line : AllVideoLines)
    if (name == line.Name) return line;
  throw std::logic_error("no line " + name);
}

// Runs a line's steps as the program does; the result of the last step run.
TRunOutput RunLine(const TLine& line, const std::string& source, const std::string& output) {
  TRunState state;
  state.FAppPath = std::string(QUELLIVO_PROGRAM_DIR) + "/";
  state.FSourceFile = source;
  state.FOutputFile = output;
  state.FBitrate = "850";
  state.FStep = line.TabIndex == 0 ? 1 : 2;
  // A runaway conversion must end in a write error, not fill the disk.
  constexpr long long FileSizeLimit = 64 << 20;
  TRunOutput run = RunProgram(BuildToolCommand(state, line.TabIndex, line.FormatIndex).Arguments, FileSizeLimit);
  if (line.TabIndex == 1 && line.FormatIndex == 3 && run.ExitCode == 0) {
    std::string intermediate = state.FTempFile;
    state.FStep = 3;
    run = RunProgram(BuildToolCommand(state, 1, 3).Arguments, FileSizeLimit);
    std::filesystem::remove(intermediate);
  }
  return run;
}

// What the damaged file holds: its video packets at the source's rate, as ffprobe counts them.
double ReadableSeconds(const std::string& path) {
  TProbedFile probed = ProbeWithFfprobe(path);
  const TProbedStream* video = probed.First("video");
  return video ? video->Number("nb_read_packets") / FrameRate : 0;
}

struct TDamageCase {
  const char* Name;
  std::function<std::string()> Make;  // the damaged (or joined) file
  std::vector<const char*> Lines;     // empty: every video line
  bool Converts;                      // false: fails cleanly
  int Width = 0;                      // > 0: the MP4 line keeps this picture width
  bool SaysDamageSkipped = false;     // the tools print their damage line, read as the engine reads it
};

std::string JoinedSegments() {
  // Two MPEG-2 segments of different picture sizes and sample rates joined into one program
  // stream, as TV captures and joined VOBs are: a valid file.
  std::string joined = Folder + "/joined.mpg";
  if (PathExists(joined)) return joined;
  auto segment = [](const std::string& size, const std::string& rate, const std::string& name) {
    std::vector<std::string> arguments = Lavfi("testsrc=size=" + size + ":rate=25:duration=2",
                                               "sine=frequency=440:sample_rate=" + rate + ":duration=2");
    for (const char* a : {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpeg"}) arguments.push_back(a);
    return FixturePath(Recipe("damaged/" + name, arguments));
  };
  const std::string first = segment("320x240", "44100", "segment1.mpg");
  const std::string second = segment("480x272", "48000", "segment2.mpg");
  WriteFileBytes(joined, ReadFileBytes(first) + ReadFileBytes(second));
  return joined;
}

const TDamageCase Cases[] = {
    {"TimestampJumpOfOnePacket",
     [] {
       return Damaged(Flv(), "jump_one.flv", [](TFileBytes& b, std::mt19937_64& r) {
         return JumpTimestamps(b, "x.flv", TTimestampJump::OnePacket, r);
       });
     },
     {"DivX", "MP4"}, true},
    {"TimestampJumpThatPersists",
     [] {
       return Damaged(Vob(), "jump_persists.vob", [](TFileBytes& b, std::mt19937_64& r) {
         return JumpTimestamps(b, "x.vob", TTimestampJump::Persisting, r);
       });
     },
     {"DivX", "NTSC"}, true},
    {"FirstTimestampOffByHours",
     [] {
       return Damaged(Mpg(), "first_off.mpg", [](TFileBytes& b, std::mt19937_64& r) {
         return JumpTimestamps(b, "x.mpg", TTimestampJump::FirstVideoPacket, r);
       });
     },
     {"DivX", "MP4"}, true},
    {"HeaderDeclaresAHugePicture",
     [] {
       return Damaged(Mjpeg(), "huge_header.avi",
                      [](TFileBytes& b, std::mt19937_64&) { return DeclarePictureSize(b, 16000, 16000); });
     },
     {"Xvid", "MP4"}, true, 320},
    {"SizeChangesMidStream",
     [] {
       return Damaged(Mpg(), "size_change.mpg",
                      [](TFileBytes& b, std::mt19937_64&) { return DeclarePictureSize(b, 640, 480); });
     },
     {"DivX", "MPEG-1"}, true},
    {"JoinedSegmentsOfDifferentSizes", JoinedSegments, {}, true},
    {"AbsurdFrameRate",
     [] {
       return Damaged(Divx(), "absurd_rate.divx",
                      [](TFileBytes& b, std::mt19937_64&) { return DeclareAviFrameRate(b, 1, 59726889); });
     },
     {"DivX", "MP4", "3GP"}, true},
    {"FlippedBytes",
     [] {
       return Damaged(Divx(), "flipped.divx", [](TFileBytes& b, std::mt19937_64& r) {
         FlipBytes(b, 0.003, r, 16384);  // the payload, not the header
         return true;
       });
     },
     {"DivX", "MP4"}, true},
    {"Truncated",
     [] {
       return Damaged(Divx(), "truncated.divx", [](TFileBytes& b, std::mt19937_64&) {
         b.resize(b.size() * 6 / 10);
         return true;
       });
     },
     {"DivX", "MP4"}, true, 0, true},
    {"NothingDecodable",
     [] {
       // A header that declares 16000x16000 and not one picture that decodes, no sound.
       const std::string source = FixturePath(
           Recipe("damaged/silent.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=2", "-c:v", "mjpeg"}));
       return Damaged(source, "nothing.avi", [](TFileBytes& b, std::mt19937_64&) {
         if (!DeclarePictureSize(b, 16000, 16000)) return false;
         for (size_t chunk = b.find("00dc"); chunk != std::string::npos; chunk = b.find("00dc", chunk + 8))
           for (size_t at = chunk + 8; at < std::min(b.size(), chunk + 8 + 4096); at += 3) b[at] = 0;
         return true;
       });
     },
     {"DivX", "MP4"}, false},
};

class TDamagedSources : public ::testing::TestWithParam<TDamageCase> {};

TEST_P(TDamagedSources, ConvertWhatCanBeReadOrFailCleanly) {
  const TDamageCase& damage = GetParam();
  const std::string source = damage.Make();
  const double readable = ReadableSeconds(source);
  const uint64_t fingerprint = FileFingerprint(source);
  std::vector<TLine> lines;
  for (const char* name : damage.Lines) lines.push_back(Line(name));
  if (lines.empty()) lines.assign(std::begin(AllVideoLines), std::end(AllVideoLines));

  for (const TLine& line : lines) {
    SCOPED_TRACE(line.Name);
    const std::string output = Folder + "/" + damage.Name + " " + line.Name + line.Extension;
    const TRunOutput run = RunLine(line, source, output);
    EXPECT_EQ(FileFingerprint(source), fingerprint) << "the source was changed";
    EXPECT_NE(run.ExitCode, -1) << "crashed:\n" << run.Text;
    if (!damage.Converts) {
      EXPECT_EQ(run.ExitCode, 1) << run.Text;
      EXPECT_FALSE(PathExists(output));
      EXPECT_NE(run.Text.find("damaged"), std::string::npos) << "say what is wrong with the source:\n" << run.Text;
      continue;
    }
    ASSERT_EQ(run.ExitCode, 0) << run.Text;
    TProbedFile probed = ProbeWithFfprobe(output);
    const TProbedStream* video = probed.First("video");
    ASSERT_NE(video, nullptr);
    EXPECT_GT(video->Number("nb_read_packets"), 0);
    // As long as what the file holds: no hours of copied pictures, and nothing readable lost.
    EXPECT_NEAR(probed.Duration(), readable, 1.0) << "readable " << readable << " s";
    EXPECT_NEAR(video->Number("duration"), readable, 1.0);
    if (damage.Width > 0 && std::string(line.Name) == "MP4") {
      EXPECT_EQ(video->Number("width"), damage.Width);
    }
    if (damage.SaysDamageSkipped) {
      // One line, after the tool's progress, that the engine tells from it: what the output
      // holds against what the source declared (4 s).
      const auto said = ParseDamageSkipped(run.Text);
      ASSERT_TRUE(said.has_value()) << run.Text;
      EXPECT_NEAR(said->ConvertedSeconds, probed.Duration(), 0.2) << run.Text;
      EXPECT_NEAR(said->SourceSeconds, 4.0, 0.3) << run.Text;
      EXPECT_EQ(ParseFfmpegProgress(run.Text.substr(run.Text.find("Damage skipped")), 4, 0, 100), std::nullopt);
      EXPECT_EQ(ParseMencoderProgress(run.Text.substr(run.Text.find("Damage skipped"))), std::nullopt);
    }
    std::filesystem::remove(output);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, TDamagedSources, ::testing::ValuesIn(Cases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
