// velquin1.dll run as the program runs it: the exact argument vectors of the command table, on
// sources of every kind made at test time, judged by ffprobe; bad input; the status text read by
// the engine's own reader.

#include "held_fifo.h"
#include "velquin1_support.h"

#ifdef VELQUIN1_HAVE_ENGINE_PARSERS
#include "output_parsing.h"
#endif
#ifdef VELQUIN1_HAVE_ENGINE_COMMANDS
#include "run_state.h"
#include "tool_commands.h"
#endif

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

using namespace velquin1test;

namespace {

const std::string ToolPath = VELQUIN1_TOOL;
const std::string AppPath = std::filesystem::path(ToolPath).parent_path().string() + "/";

enum class TRoute { DivX, Xvid, MovIntermediate, Wmv, Psp };

// The argument vector the engine spawns for a route. From the engine's own BuildToolCommand where
// it is built in; otherwise the same table written out here.
std::vector<std::string> ToolArguments(TRoute route, const std::string& source, const std::string& output) {
#ifdef VELQUIN1_HAVE_ENGINE_COMMANDS
  TRunState state;
  state.FAppPath = AppPath;
  state.FSourceFile = source;
  state.FOutputFile = output;
  int tab = route == TRoute::DivX ? 0 : 1;
  int format = 0;
  switch (route) {
    case TRoute::DivX: format = 0; break;
    case TRoute::Xvid: format = 2; break;
    case TRoute::MovIntermediate: format = 3; break;
    case TRoute::Wmv: format = 4; break;
    case TRoute::Psp: format = 5; break;
  }
  state.FStep = tab == 0 ? 1 : 2;
  TToolCommand command = BuildToolCommand(state, tab, format);
  EXPECT_EQ(command.ToolKind, 1u);
  if (route == TRoute::MovIntermediate) {
    // The engine names the intermediate in the temporary folder; the test wants it where it looks.
    for (std::string& argument : command.Arguments)
      if (argument == state.FTempFile) argument = output;
  }
  return command.Arguments;
#else
  std::vector<std::string> args = {AppPath + "velquin1.dll", source, "-o", output};
  auto add = [&args](std::initializer_list<const char*> words) { args.insert(args.end(), words.begin(), words.end()); };
  switch (route) {
    case TRoute::DivX:
      add({"-srate", "32000", "-stereo", "0", "-oac", "mp3lame", "-lameopts", "mode=2:cbr:br=128", "-ovc", "lavc",
           "-ffourcc", "DX50", "-lavcopts", "vcodec=mpeg4", "-ofps", "24000/1001"});
      break;
    case TRoute::Xvid:
      add({"-oac", "mp3lame", "-lameopts", "preset=128", "-ovc", "xvid", "-xvidencopts", "pass=1"});
      break;
    case TRoute::MovIntermediate:
      add({"-oac", "mp3lame", "-lameopts", "preset=128", "-ovc", "lavc", "-lavcopts", "vcodec=mpeg4"});
      break;
    case TRoute::Wmv:
      add({"-of", "lavf", "-lavfopts", "format=asf", "-ovc", "lavc", "-lavcopts", "vcodec=wmv2", "-oac", "lavc",
           "-lavcopts", "acodec=wmav2"});
      break;
    case TRoute::Psp:
      add({"-vf", "pp=lb", "-ovc", "lavc", "-lavcopts", "aglobal=1:vglobal=1:vcodec=mpeg4:acodec=aac", "-lavfopts",
           "format=psp", "-ofps", "30000/1001", "-af", "lavcresample=24000", "-vf", "harddup", "-of", "lavf", "-oac",
           "mp3lame"});
      break;
  }
  return args;
#endif
}

double ReadNumber(const std::string& text) {
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

int ReadInt(const std::string& text) {
  int value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// "N:D" as written by ffprobe; a missing or 0:1 aspect is square pixels.
std::string SquareIfUnset(const std::string& sar) { return sar.empty() || sar == "0:1" || sar == "N/A" ? "1:1" : sar; }

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// What every successful run must show: exit 0, nothing on stderr that looks like a failure, the
// output and nothing else in its folder, and a status text whose percentages rise to 100.
void ExpectSuccess(const TProcessResult& run, const TScratchFolder& folder, const std::string& outputName) {
  ASSERT_FALSE(run.TimedOut);
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_GT(FileSize(folder.File(outputName)), 0);
  EXPECT_EQ(folder.Entries(), std::vector<std::string>{outputName}) << "stray files beside the output";

  EXPECT_NE(run.Out.find("Pos:"), std::string::npos) << run.Out;
  EXPECT_NE(run.Out.find("(100%)"), std::string::npos) << run.Out;
#ifdef VELQUIN1_HAVE_ENGINE_PARSERS
  // The engine reads the first status line of each poll; every line is read here, in order.
  int previous = 0;
  size_t start = 0;
  while (start < run.Out.size()) {
    size_t end = run.Out.find('\r', start);
    if (end == std::string::npos) end = run.Out.size();
    if (auto percent = ParseMencoderProgress(std::string_view(run.Out).substr(start, end - start))) {
      EXPECT_GE(*percent, previous);
      previous = *percent;
    }
    start = end + 1;
  }
  EXPECT_EQ(previous, 100) << run.Out;
#endif
}

TProcessResult RunTool(TRoute route, const std::string& source, const TScratchFolder& folder, const std::string& outputName,
                       const TScratchFolder& workingFolder) {
  return RunProcess(ToolArguments(route, source, folder.File(outputName)), 120, workingFolder.Path());
}

struct TSourceKind {
  const char* File;
  bool HasAudio;
};
void PrintTo(const TSourceKind& kind, std::ostream* out) { *out << kind.File; }

// The DivX line of the encoder tab, judged: AVI, MPEG-4 tagged DX50 at 24000/1001, MP3 32 kHz stereo
// at a constant 128 kbit/s, size and aspect of the source.
void CheckDivXLine(const TSourceKind& kind) {
  std::string source = MediaFile(kind.File);
  TProbe in = ProbeMedia(source);
  TScratchFolder out, cwd;
  TProcessResult run = RunTool(TRoute::DivX, source, out, "clip.divx", cwd);
  ExpectSuccess(run, out, "clip.divx");
  EXPECT_TRUE(cwd.Entries().empty()) << "files left in the working folder";

  TProbe probe = ProbeMedia(out.File("clip.divx"));
  EXPECT_EQ(probe["format.format_name"], "avi");
  EXPECT_NEAR(ReadNumber(probe["format.duration"]), 2.0, 0.3);
  EXPECT_EQ(StreamField(probe, "video", "codec_name"), "mpeg4");
  EXPECT_EQ(StreamField(probe, "video", "codec_tag_string"), "DX50");
  EXPECT_EQ(StreamField(probe, "video", "r_frame_rate"), "24000/1001");
  EXPECT_EQ(StreamField(probe, "video", "width"), StreamField(in, "video", "width"));
  EXPECT_EQ(StreamField(probe, "video", "height"), StreamField(in, "video", "height"));
  EXPECT_EQ(SquareIfUnset(StreamField(probe, "video", "sample_aspect_ratio")),
            SquareIfUnset(StreamField(in, "video", "sample_aspect_ratio")));
  int frames = ReadInt(StreamField(probe, "video", "nb_frames"));
  EXPECT_GE(frames, 44);  // 2 s at 23.976
  EXPECT_LE(frames, 52);

  if (!kind.HasAudio) {
    EXPECT_EQ(StreamCount(probe, "audio"), 0);
    return;
  }
  ASSERT_EQ(StreamCount(probe, "audio"), 1);
  EXPECT_EQ(StreamField(probe, "audio", "codec_name"), "mp3");
  EXPECT_EQ(StreamField(probe, "audio", "sample_rate"), "32000");
  EXPECT_EQ(StreamField(probe, "audio", "channels"), "2");
  EXPECT_EQ(StreamField(probe, "audio", "bit_rate"), "128000");
  // Constant bitrate: at 32 kHz and 128 kbit/s every MP3 frame is 576 bytes.
  std::vector<int> sizes = AudioPacketSizes(out.File("clip.divx"));
  ASSERT_GT(sizes.size(), 40u);
  for (int size : sizes) EXPECT_EQ(size % 576, 0) << "a packet of " << size << " bytes";
}

// A lean set, also run under ASan/UBSan.
TEST(Velquin1Lean, DivXLineOnAnAviWithMp3) { CheckDivXLine({"src.avi", true}); }

class Velquin1Inputs : public ::testing::TestWithParam<TSourceKind> {};

TEST_P(Velquin1Inputs, DivXLine) { CheckDivXLine(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryKind, Velquin1Inputs,
                         ::testing::Values(TSourceKind{"src.mp4", true}, TSourceKind{"src.wmv", true},
                                           TSourceKind{"src.mov", true}, TSourceKind{"src.mpg", true},
                                           TSourceKind{"src.flv", true}, TSourceKind{"src.rm", true},
                                           TSourceKind{"src.rmvb", true}, TSourceKind{"src.vob", true},
                                           TSourceKind{"noaudio.avi", false}, TSourceKind{"divx_src.divx", true}),
                         [](const auto& info) {
                           std::string name = info.param.File;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

std::string Lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The failure contract: exit 1, one line naming the problem, no status line, nothing written.
void ExpectCleanFailure(const TProcessResult& run, const TScratchFolder& out, const std::string& mentions) {
  ASSERT_FALSE(run.TimedOut);
  EXPECT_EQ(run.ExitCode, 1) << run.Out << run.Err;
  std::vector<std::string> lines = Lines(run.Err);
  ASSERT_EQ(lines.size(), 1u) << run.Err;
  EXPECT_NE(Lowercase(lines[0]).find(Lowercase(mentions)), std::string::npos) << lines[0];
  EXPECT_EQ(run.Out.find("Pos:"), std::string::npos) << run.Out;
  EXPECT_TRUE(out.Entries().empty()) << "the failed run left files behind";
}

TEST(Velquin1Lean, AudioOnlySourceFailsClearly) {
  TScratchFolder out, cwd;
  std::string source = MediaFile("audioonly.mp4");
  TProcessResult run = RunTool(TRoute::DivX, source, out, "a.divx", cwd);
  // The one reason every picture format gives a file with sound alone.
  ExpectCleanFailure(run, out, "the file has sound only: choose MP3 (audio only)");
  EXPECT_NE(run.Err.find(source), std::string::npos) << run.Err;
}

TEST(Velquin1Lean, BadInputFailsWithOneLineAndNoOutput) {
  TScratchFolder sources;
  {
    std::ofstream(sources.File("empty.avi"));
    std::ofstream text(sources.File("notes.avi"));
    text << "This is not a video, only text that happens to be named .avi.\n";
    std::ofstream random(sources.File("random.avi"), std::ios::binary);
    std::mt19937 generator(42);
    for (int i = 0; i < 65536; ++i) random.put(static_cast<char>(generator() & 0xff));
  }
  for (const char* name : {"empty.avi", "notes.avi", "random.avi", "missing.avi"}) {
    SCOPED_TRACE(name);
    TScratchFolder out, cwd;
    ExpectCleanFailure(RunTool(TRoute::DivX, sources.File(name), out, "o.divx", cwd), out, name);
  }
}

TEST(Velquin1Lean, UnwritableOutputFolderFailsWithOneLine) {
  TScratchFolder out, cwd;
  std::ofstream(out.File("plain-file"));
  std::filesystem::create_directory(out.File("locked"));
  std::filesystem::permissions(out.File("locked"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<std::string> targets = {out.File("gone") + "/o.divx", out.File("plain-file") + "/o.divx"};
  if (::geteuid() != 0) targets.push_back(out.File("locked") + "/o.divx");  // root writes into any folder
  for (const std::string& target : targets) {
    SCOPED_TRACE(target);
    TProcessResult run = RunProcess(ToolArguments(TRoute::DivX, MediaFile("src.avi"), target), 120, cwd.Path());
    ASSERT_FALSE(run.TimedOut);
    EXPECT_EQ(run.ExitCode, 1);
    ASSERT_EQ(Lines(run.Err).size(), 1u) << run.Err;
    EXPECT_NE(run.Err.find("o.divx"), std::string::npos) << run.Err;
    EXPECT_EQ(run.Out.find("(100%)"), std::string::npos) << run.Out;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out.File("locked")));
  std::filesystem::permissions(out.File("locked"), std::filesystem::perms::owner_all);
  std::vector<std::string> entries = out.Entries();
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries, (std::vector<std::string>{"locked", "plain-file"}));
}

TEST(Velquin1Lean, UnknownOptionGivesOneLine) {
  TScratchFolder out, cwd;
  TProcessResult run = RunProcess({ToolPath, MediaFile("src.avi"), "-o", out.File("o.avi"), "-oac", "mp3lame", "-ovc",
                                   "lavc", "-vhq"},
                                  120, cwd.Path());
  ExpectCleanFailure(run, out, "-vhq");
}

// The encoder tab's other lines and the MOV route's first step, each on the DivX source: a
// table row a line, with what the line must write and any check only that line needs.
struct TLineCase {
  const char* Name;
  TRoute Route;
  const char* Output;
  const char* Format;  // the format name ffprobe gives, or a part of it (ISO family)
  bool WholeFormat;    // Format is the whole name
  const char* Brand;   // the MP4/MOV major brand, "" when none
  std::vector<std::tuple<const char*, const char*, const char*>> Fields;  // kind, field, value
  std::function<void(const TProbe&, const TScratchFolder& out, const TScratchFolder& cwd)> Extra;
};
void PrintTo(const TLineCase& line, std::ostream* out) { *out << line.Name; }

class Velquin1Lines : public ::testing::TestWithParam<TLineCase> {};

TEST_P(Velquin1Lines, OnADivXSource) {
  const TLineCase& line = GetParam();
  TScratchFolder out, cwd;
  TProcessResult run = RunTool(line.Route, MediaFile("divx_src.divx"), out, line.Output, cwd);
  ExpectSuccess(run, out, line.Output);
  if (*line.Brand) {
    EXPECT_EQ(MajorBrand(out.File(line.Output)), line.Brand);
  }
  TProbe probe = ProbeMedia(out.File(line.Output));
  if (line.WholeFormat) {
    EXPECT_EQ(probe["format.format_name"], line.Format);
  } else {
    EXPECT_NE(probe["format.format_name"].find(line.Format), std::string::npos) << probe["format.format_name"];
  }
  for (const auto& [kind, field, value] : line.Fields) EXPECT_EQ(StreamField(probe, kind, field), value) << kind << " " << field;
  if (line.Extra) line.Extra(probe, out, cwd);
}

const TLineCase LineCases[] = {
    {"Xvid", TRoute::Xvid, "clip.avi", "avi", true, "",
     {{"video", "codec_name", "mpeg4"}, {"video", "codec_tag_string", "XVID"}, {"video", "width", "320"},
      {"video", "r_frame_rate", "25/1"}, {"audio", "codec_name", "mp3"}, {"audio", "sample_rate", "44100"},
      {"audio", "channels", "2"}},
     [](const TProbe& probe, const TScratchFolder& out, const TScratchFolder& cwd) {
       EXPECT_TRUE(cwd.Entries().empty()) << "no first-pass statistics anywhere";
       // The first pass runs at quantizer 2: far above the 687 kbit/s a single pass would aim at.
       double seconds = ReadNumber(probe.at("format.duration"));
       EXPECT_NEAR(seconds, 2.0, 0.3);
       EXPECT_GT(static_cast<double>(FileSize(out.File("clip.avi"))) * 8 / seconds, 1200000.0);
     }},
    {"Wmv", TRoute::Wmv, "clip.wmv", "asf", true, "",
     {{"video", "codec_name", "wmv2"}, {"video", "width", "320"}, {"audio", "codec_name", "wmav2"},
      {"audio", "bit_rate", "224000"}, {"audio", "sample_rate", "44100"}},
     [](const TProbe& probe, const TScratchFolder&, const TScratchFolder&) {
       EXPECT_NEAR(ReadNumber(probe.at("format.duration")), 2.0, 0.3);
     }},
    {"Psp", TRoute::Psp, "clip.psp", "mp4", false, "MSNV",
     {{"video", "codec_name", "mpeg4"}, {"video", "r_frame_rate", "30000/1001"},
      {"video", "width", "320"}, {"video", "height", "240"},  // the line asks for no scaling
      {"audio", "codec_name", "mp3"}, {"audio", "sample_rate", "24000"}, {"audio", "channels", "2"}},
     [](const TProbe& probe, const TScratchFolder&, const TScratchFolder&) {
       int frames = ReadInt(StreamField(probe, "video", "nb_frames"));
       EXPECT_GE(frames, 55);  // 2 s at 29.97: real frames repeated, none empty
       EXPECT_LE(frames, 64);
     }},
    // The MOV route's intermediate is an AVI under its MP4 name.
    {"MovIntermediate", TRoute::MovIntermediate, "clip.mp4", "avi", true, "",
     {{"video", "codec_name", "mpeg4"}, {"video", "codec_tag_string", "FMP4"}, {"video", "r_frame_rate", "25/1"},
      {"audio", "codec_name", "mp3"}, {"audio", "sample_rate", "44100"}},
     [](const TProbe&, [[maybe_unused]] const TScratchFolder& out, [[maybe_unused]] const TScratchFolder& cwd) {
#ifdef VELQUIN2_TOOL
       // Step 3 of the route: the second tool copies the video into a MOV.
       TProcessResult copy = RunProcess(
           {VELQUIN2_TOOL, "-i", out.File("clip.mp4"), "-y", "-vcodec", "copy", out.File("clip.mov")}, 120, cwd.Path());
       ASSERT_EQ(copy.ExitCode, 0) << copy.Err;
       TProbe mov = ProbeMedia(out.File("clip.mov"));
       EXPECT_NE(mov["format.format_name"].find("mov"), std::string::npos) << mov["format.format_name"];
       EXPECT_EQ(MajorBrand(out.File("clip.mov")), "qt  ");
       EXPECT_EQ(StreamField(mov, "video", "codec_name"), "mpeg4");
       EXPECT_EQ(StreamField(mov, "video", "codec_tag_string"), "mp4v");
       EXPECT_EQ(StreamField(mov, "audio", "codec_name"), "aac");
       EXPECT_NEAR(ReadNumber(mov["format.duration"]), 2.0, 0.3);
#endif
     }},
};

INSTANTIATE_TEST_SUITE_P(EncoderTab, Velquin1Lines, ::testing::ValuesIn(LineCases),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST(Velquin1Routes, AKilledRunNeverLeavesAFileUnderTheOutputName) {
  // However it is stopped, even by SIGKILL (the program closing), nothing is left behind: the
  // output's name stays free and no temporary file stays in the folder. The source comes
  // through a pipe that delivers only its first half, so the tool is always caught at work.
  for (int signal : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    TScratchFolder in, out, cwd;
    const THeldFifo source(in.File("long.avi"), MediaFile("long.avi"), 0.5);
    std::vector<std::string> arguments = ToolArguments(TRoute::DivX, source.Path(), out.File("clip.divx"));
    TProcessResult run = RunProcess(arguments, 120, cwd.Path(), "Pos:", signal);
    ASSERT_TRUE(run.Killed) << run.Out << run.Err;
    EXPECT_EQ(run.Out.find("(100%)"), std::string::npos) << "finished before it could be stopped";
    EXPECT_FALSE(FileExists(out.File("clip.divx")));
    EXPECT_TRUE(out.Entries().empty());
    if (signal != SIGKILL) {
      EXPECT_EQ(run.ExitCode, 1);
    }
    EXPECT_TRUE(cwd.Entries().empty());
  }
}

TEST(Velquin1Routes, NamesWithSpacesQuotesAndSymbols) {
  // File names are plain paths to the tool: nothing in them is a protocol, a pattern or a quote.
  TScratchFolder folder, cwd;
  const std::string odd = "a b 'c' \"d\" #1 ?%25 [x] ünï:çø.avi";
  std::filesystem::create_directory(folder.File("in dir"));
  std::filesystem::copy_file(MediaFile("src.avi"), folder.File("in dir") + "/" + odd);
  std::filesystem::create_directory(folder.File("out dir"));
  std::string output = folder.File("out dir") + "/" + odd + ".divx";
  TProcessResult run = RunProcess(ToolArguments(TRoute::DivX, folder.File("in dir") + "/" + odd, output), 120, cwd.Path());
  ASSERT_EQ(run.ExitCode, 0) << run.Err;
  EXPECT_EQ(ProbeMedia(output)["format.format_name"], "avi");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.File("out dir")), {}), 1);
}

TEST(Velquin1Routes, ReplacesAnExistingOutput) {
  TScratchFolder out, cwd;
  {
    std::ofstream old(out.File("clip.divx"));
    old << "an older file under the same name";
  }
  TProcessResult run = RunTool(TRoute::DivX, MediaFile("divx_src.divx"), out, "clip.divx", cwd);
  ExpectSuccess(run, out, "clip.divx");
  EXPECT_EQ(ProbeMedia(out.File("clip.divx"))["format.format_name"], "avi");
}

}  // namespace
