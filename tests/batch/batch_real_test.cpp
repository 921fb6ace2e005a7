// quellivo-batch from the program folder with the real velquin1.dll and velquin2.dll, on media
// made at test time, its outputs judged by ffprobe.
#include "batch_process.h"
#include "run_process.h"
#include "source_damage.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <map>
#include <regex>
#include <thread>

#include <signal.h>
#include <string.h>
#include <sys/mount.h>

namespace {

class BatchRealTools : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    Folder = MakeTempFolder("quellivo-batch-real");
    // Two seconds of test card and tone: two sources per tab, the second a little different.
    for (const char* name : {"holiday", "party"}) {
      const std::string size = std::string(name) == "holiday" ? "320x240" : "352x288";
      const std::vector<std::string> card = {"-f", "lavfi", "-i", "testsrc=size=" + size + ":rate=25:duration=2",
                                             "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2",
                                             "-ac", "2"};
      auto mp4 = card;
      mp4.insert(mp4.end(), {"-c:v", "mpeg4", "-q:v", "4", "-c:a", "aac", "-f", "mp4"});
      auto divx = card;
      divx.insert(divx.end(), {"-c:v", "mpeg4", "-vtag", "DX50", "-q:v", "4", "-c:a", "libmp3lame", "-b:a", "128k",
                               "-f", "avi"});
      // Copied from the catalogue: the program works in this folder, beside its sources.
      for (const auto& [ending, arguments] : {std::pair{".mp4", mp4}, std::pair{".divx", divx}})
        std::filesystem::copy_file(FixturePath(Recipe("batch/" + std::string(name) + ending, arguments)),
                                   Folder + "/" + name + ending);
    }
  }
  static void TearDownTestSuite() { RemoveTree(Folder); }

  // The program in the build's program folder, beside the real tools.
  TBatchResult Run(const std::vector<std::string>& arguments) {
    TBatchProcess process(QUELLIVO_BATCH_PROGRAM, arguments, Folder, {{"TMPDIR", Folder}});
    return process.Finish(600);
  }

  static std::string Folder;
};
std::string BatchRealTools::Folder;

void ExpectMedia(const std::string& path, const std::string& container, const std::string& video,
                 const std::string& videoTag, const std::string& audio) {
  SCOPED_TRACE(path);
  ASSERT_TRUE(PathExists(path));
  const TProbedFile file = ProbeWithFfprobe(path);
  EXPECT_NE(file.Format.at("format_name").find(container), std::string::npos) << file.Format.at("format_name");
  const TProbedStream* v = file.First("video");
  const TProbedStream* a = file.First("audio");
  ASSERT_TRUE(v && a);
  EXPECT_EQ(v->Get("codec_name"), video);
  if (!videoTag.empty()) {
    EXPECT_EQ(v->Get("codec_tag_string"), videoTag);
  }
  EXPECT_EQ(a->Get("codec_name"), audio);
  EXPECT_NEAR(file.Duration(), 2.0, 0.3);
  // Picture and sound both run the whole length.
  EXPECT_NEAR(v->Number("duration"), a->Number("duration"), 0.3);
}

// Both tabs' routes through the program: two sources each, one table row a route.
struct TBatchRoute {
  const char* Name;
  std::vector<std::string> Mode;  // the arguments before --to
  const char* From;               // the sources' ending
  const char* To;                 // the outputs' ending
  const char* Container;
  const char* Video;
  const char* VideoTag;  // "" for the container's own
  const char* Audio;
};
void PrintTo(const TBatchRoute& route, std::ostream* out) { *out << route.Name; }

class BatchRealRoutes : public BatchRealTools, public ::testing::WithParamInterface<TBatchRoute> {};

TEST_P(BatchRealRoutes, ConvertsTwoFiles) {
  const TBatchRoute& route = GetParam();
  const std::string out = Folder + "/" + route.Name;
  std::filesystem::create_directory(out);
  std::vector<std::string> arguments = route.Mode;
  arguments.insert(arguments.end(), {"--to", out, std::string("holiday") + route.From, std::string("party") + route.From});
  const TBatchResult result = Run(arguments);
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "file 1 of 2 converted: holiday" + std::string(route.From) + " -> " + out + "/holiday" +
                            route.To + "\n" + "file 2 of 2 converted: party" + route.From + " -> " + out + "/party" +
                            route.To + "\n" + "2 converted, 0 failed\n");
  EXPECT_EQ(result.Err, "");
  for (const char* name : {"holiday", "party"})
    ExpectMedia(out + "/" + name + route.To, route.Container, route.Video, route.VideoTag, route.Audio);
}

// Encoding makes DivX; decoding goes through the probe first, and takes any video, not only DivX.
INSTANTIATE_TEST_SUITE_P(BothTabs, BatchRealRoutes,
                         ::testing::Values(TBatchRoute{"EncodeToDivX", {"--encode"}, ".mp4", ".divx", "avi", "mpeg4",
                                                       "DX50", "mp3"},
                                           TBatchRoute{"DecodeDivXToMp4", {"--decode", "mp4"}, ".divx", ".mp4", "mp4",
                                                       "mpeg4", "", "aac"},
                                           TBatchRoute{"DecodeMp4ToWebm", {"--decode", "webm"}, ".mp4", ".webm", "webm",
                                                       "vp9", "", "opus"}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(BatchRealTools, AFileTheToolCannotReadFailsWithTheToolsOwnReason) {
  const std::string out = Folder + "/failed";
  std::filesystem::create_directory(out);
  std::ofstream(Folder + "/notes.divx") << "not really a video\n";
  const TBatchResult result = Run({"--decode", "mp3", "--to", out, "notes.divx"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Out, "file 1 of 1 failed: notes.divx\n0 converted, 1 failed\n");
  EXPECT_EQ(result.Err, "quellivo-batch: notes.divx: Can't convert file.\n"
                        "  output: " + out + "/notes.mp3\n"
                        "  reason: " + Folder + "/notes.divx: Unknown format: not a video file, or too damaged to be recognised\n");
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A source made at test time, copied beside the others, and an output folder of its own.
std::string PlaceSource(const std::string& folder, const std::string& name, const std::vector<std::string>& ffmpeg) {
  std::filesystem::copy_file(FixturePath(Recipe("batch/" + name, ffmpeg)), folder + "/" + name);
  const std::string out = folder + "/out-" + name;
  std::filesystem::create_directory(out);
  return out;
}

// What quellivo-batch says of a source converted whole into MP3.
std::string ConvertedToMp3(const std::string& name, const std::string& out) {
  return "file 1 of 1 converted: " + name + " -> " + out + "/" + name.substr(0, name.rfind('.')) +
         ".mp3\n1 converted, 0 failed\n";
}

// A voice memo given to a picture format fails with the one reason every such format gives, in
// both modes; MP3 converts it.
TEST_F(BatchRealTools, ASoundOnlyFileIsRefusedByPictureFormatsWithOneReason) {
  const std::string out = PlaceSource(Folder, "memo.m4a", {"-f", "lavfi", "-i", "sine=duration=2", "-c:a", "aac"});
  for (const auto& [mode, output] : {std::pair{std::vector<std::string>{"--encode"}, "memo.divx"},
                                     std::pair{std::vector<std::string>{"--decode", "h264"}, "memo(h264).mp4"}}) {
    SCOPED_TRACE(output);
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--to", out, "memo.m4a"});
    const TBatchResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, "quellivo-batch: memo.m4a: Can't convert file.\n"
                          "  output: " + out + "/" + output + "\n"
                          "  reason: " + Folder + "/memo.m4a: the file has sound only: choose MP3 (audio only)\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
  const TBatchResult mp3 = Run({"--decode", "mp3", "--to", out, "memo.m4a"});
  EXPECT_EQ(mp3.ExitCode, 0) << mp3.Err;
  EXPECT_EQ(mp3.Out, ConvertedToMp3("memo.m4a", out));
}

// A clip whose sound stops before its picture is whole: on the MP3 route its output is as long as
// its sound, and the file's line says converted, not partly.
TEST_F(BatchRealTools, AClipWhoseSoundEndsEarlyIsConvertedWholeToMp3) {
  const std::string out = PlaceSource(Folder, "early_sound.mp4",
                                      {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=4", "-f", "lavfi",
                                       "-i", "sine=duration=2", "-c:v", "mpeg4", "-c:a", "aac"});
  const TBatchResult result = Run({"--decode", "mp3", "--to", out, "early_sound.mp4"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, ConvertedToMp3("early_sound.mp4", out));
}

// A DivX video cut off at half its length: both tabs convert what can be read, say so on the
// file's line, and count it as converted.
TEST_F(BatchRealTools, ACutOffSourceIsConvertedInPartAndSaysSo) {
  const std::string out = Folder + "/partly";
  std::filesystem::create_directory(out);
  const std::string whole = FixturePath(Recipe(
      "batch/ten_seconds.divx", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=10", "-f", "lavfi", "-i",
                                 "sine=frequency=440:sample_rate=44100:duration=10", "-ac", "2", "-c:v", "mpeg4",
                                 "-vtag", "DX50", "-q:v", "6", "-c:a", "libmp3lame", "-b:a", "64k", "-f", "avi"}));
  TFileBytes bytes = ReadFileBytes(whole);
  bytes.resize(bytes.size() / 2);
  WriteFileBytes(Folder + "/cut.divx", bytes);
  const std::regex partly(
      "file 1 of 1 converted \\(partly: ([0-9]+\\.[0-9]) s of 10\\.0 s, the rest of the source could not be read\\): "
      "cut\\.divx -> (.*)\n1 converted, 0 failed\n");
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--encode"}, {"--decode", "mp4"}}) {
    SCOPED_TRACE(mode.back());
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--to", out, "cut.divx"});
    const TBatchResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    std::smatch said;
    ASSERT_TRUE(std::regex_match(result.Out, said, partly)) << result.Out;
    // What it says is what the output holds: about half of the ten seconds.
    const double converted = std::stod(said[1].str());
    EXPECT_NEAR(ProbeWithFfprobe(said[2].str()).Duration(), converted, 0.2);
    EXPECT_GT(converted, 3.0);
    EXPECT_LT(converted, 7.0);
  }
}

// Every file of a folder, by name, with its bytes.
std::map<std::string, std::string> FolderContents(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::ifstream file(entry.path(), std::ios::binary);
    files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(file), {});
  }
  return files;
}

// Several files at once write byte for byte what one at a time writes, under the same names:
// on both tabs, on a route that probes first and on the MOV route's two steps, with two sources
// of the same name from different folders.
TEST_F(BatchRealTools, SeveralAtOnceWriteWhatOneAtATimeWrites) {
  std::filesystem::create_directory(Folder + "/again");
  for (const char* name : {"holiday.mp4", "holiday.divx"})
    std::filesystem::copy_file(Folder + "/party" + std::string(name).substr(std::string(name).find('.')),
                               Folder + "/again/" + name, std::filesystem::copy_options::overwrite_existing);
  const struct {
    std::vector<std::string> Mode;
    const char* From;
    const char* To;
  } routes[] = {{{"--encode"}, ".mp4", ".divx"}, {{"--decode", "mp4"}, ".divx", ".mp4"}, {{"--decode", "mov"}, ".divx", ".mov"}};
  for (const auto& route : routes) {
    SCOPED_TRACE(route.Mode.back());
    std::map<std::string, std::string> outputs[2];
    for (const int jobs : {1, 3}) {
      const std::string out = Folder + "/jobs-" + route.Mode.back() + "-" + std::to_string(jobs);
      std::filesystem::create_directory(out);
      std::vector<std::string> arguments = route.Mode;
      arguments.insert(arguments.end(), {"--jobs", std::to_string(jobs), "--to", out, std::string("holiday") + route.From,
                                         std::string("again/holiday") + route.From, std::string("party") + route.From});
      const TBatchResult result = Run(arguments);
      EXPECT_EQ(result.ExitCode, 0) << result.Err;
      outputs[jobs == 1 ? 0 : 1] = FolderContents(out);
    }
    ASSERT_EQ(outputs[0].size(), 3u);
    EXPECT_EQ(outputs[1], outputs[0]) << "the same names, byte for byte the same files";
    // The numbered name holds the second source's conversion (party's picture), not the first's.
    const std::string numbered = outputs[0][std::string("holiday(1)") + route.To];
    EXPECT_FALSE(numbered.empty());
    EXPECT_NE(numbered, outputs[0][std::string("holiday") + route.To]);
  }
}

// A process with `text` in its command line (a tool writing a file of the test's), or 0.
pid_t ProcessWithArgument(const std::string& text) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream file(entry.path() / "cmdline", std::ios::binary);
    const std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (line.find(text) != std::string::npos) return static_cast<pid_t>(std::atoi(entry.path().filename().c_str()));
  }
  return 0;
}
bool ProcessWithArgumentRuns(const std::string& text) { return ProcessWithArgument(text) != 0; }

// Every signal that tells the program to end, sent while a real tool converts a long source:
// the run ends as a Stop does, with the summary and 128 + the signal, the tool is gone and
// nothing stands under the output's name, neither the empty reservation nor a partial file.
TEST_F(BatchRealTools, EverySignalToEndTheProgramLeavesNothingUnderTheOutputsName) {
  const std::string longSource = Folder + "/long.mp4";
  if (!PathExists(longSource))
    std::filesystem::copy_file(
        FixturePath(Recipe("batch/long-120s.mp4", {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=120",
                                                   "-f", "lavfi", "-i", "sine=frequency=440:duration=120", "-c:v",
                                                   "mpeg4", "-q:v", "10", "-c:a", "aac", "-f", "mp4"})),
        longSource);
  const struct {
    const char* Name;
    int Signal;
    bool WholeGroup;  // as a terminal sends it: the tool gets it too
  } cases[] = {
      {"SIGHUP, the terminal closed", SIGHUP, true}, {"SIGHUP", SIGHUP, false},
      {"SIGINT, Ctrl+C", SIGINT, true},              {"SIGQUIT", SIGQUIT, false},
      {"SIGTERM", SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string out = Folder + "/signal-" + std::to_string(c.Signal) + (c.WholeGroup ? "-group" : "");
    std::filesystem::create_directory(out);
    TBatchProcess process(QUELLIVO_BATCH_PROGRAM, {"--encode", "--to", out, "long.mp4"}, Folder, {{"TMPDIR", Folder}},
                          true);
    // The output's name is reserved just before its tool starts.
    ASSERT_TRUE(WaitForFile(out + "/long.divx"));
    ::kill(c.WholeGroup ? -process.Pid() : process.Pid(), c.Signal);
    const TBatchResult result = process.Finish(120);
    EXPECT_EQ(result.ExitCode, 128 + c.Signal) << result.Err;
    const std::string name = std::string("SIG") + ::sigabbrev_np(c.Signal);
    EXPECT_TRUE(result.Out.ends_with("not converted: stopped by " + name + "\n")) << result.Out;
    EXPECT_FALSE(ProcessWithArgumentRuns(out + "/long.divx")) << "the tool was ended";
    // The long source takes far longer than this test waits; should a machine be fast enough
    // to finish it, the whole file is there and nothing else.
    for (const auto& entry : std::filesystem::directory_iterator(out)) {
      EXPECT_EQ(entry.path().filename(), "long.divx");
      EXPECT_TRUE(ProbeWithFfprobe(entry.path().string()).Ok) << "no partial file";
    }
  }
}

// A full disk (a small tmpfs) ends the run at the first file that meets it, with one failure
// naming the folder and the system's reason, and the rest not tried: five files, one failure.
TEST_F(BatchRealTools, AFullDiskEndsTheRunWithOneFailureNamingTheFolder) {
  const std::string full = Folder + "/full";
  std::filesystem::create_directory(full);
  if (::mount("tmpfs", full.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << ::strerror(errno);
  std::vector<std::string> arguments = {"--encode", "--jobs", "1", "--to", full};
  for (int n = 1; n <= 5; ++n) {
    const std::string name = "copy" + std::to_string(n) + ".mp4";
    std::filesystem::copy_file(Folder + "/holiday.mp4", Folder + "/" + name, std::filesystem::copy_options::overwrite_existing);
    arguments.push_back(name);
  }
  const TBatchResult result = Run(arguments);
  ::umount2(full.c_str(), MNT_DETACH);
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Out, "file 1 of 5 failed: copy1.mp4\n"
                        "0 converted, 1 failed, 4 not converted: the output folder is gone or takes no files\n");
  EXPECT_NE(result.Err.find("  reason: " + full + ": No space left on device\n"), std::string::npos) << result.Err;
}

// A run paused for a while and then resumed, by a terminal's Ctrl+Z and fg (SIGTSTP and
// SIGCONT to the whole job) or by a script's SIGUSR1, converts as one never paused: the same
// frames, the same length. While it is paused, its tool is suspended.
TEST_F(BatchRealTools, APausedAndResumedRunConvertsAsOneNeverPaused) {
  std::filesystem::copy_file(
      FixturePath(Recipe("batch/medium-30s.mp4", {"-f", "lavfi", "-i", "testsrc=size=640x480:rate=25:duration=30",
                                                  "-f", "lavfi", "-i", "sine=frequency=440:duration=30", "-c:v",
                                                  "mpeg4", "-q:v", "10", "-c:a", "aac", "-f", "mp4"})),
      Folder + "/medium.mp4", std::filesystem::copy_options::overwrite_existing);
  const std::string reference = Folder + "/unpaused";
  std::filesystem::create_directory(reference);
  ASSERT_EQ(Run({"--encode", "--to", reference, "medium.mp4"}).ExitCode, 0);
  const TProbedFile expected = ProbeWithFfprobe(reference + "/medium.divx");
  ASSERT_TRUE(expected.Ok && expected.First("video") && expected.First("audio"));

  for (const bool terminal : {true, false}) {
    SCOPED_TRACE(terminal ? "Ctrl+Z, then fg" : "SIGUSR1, twice");
    const std::string out = Folder + (terminal ? "/paused-tstp" : "/paused-usr1");
    std::filesystem::create_directory(out);
    TBatchProcess process(QUELLIVO_BATCH_PROGRAM, {"--encode", "--to", out, "medium.mp4"}, Folder,
                          {{"TMPDIR", Folder}}, true);
    const std::string output = out + "/medium.divx";  // in the tool's command line, not the batch's
    pid_t tool = 0;
    ASSERT_TRUE(WaitFor([&] { return (tool = ProcessWithArgument(output)) != 0; }));
    ::kill(terminal ? -process.Pid() : process.Pid(), terminal ? SIGTSTP : SIGUSR1);
    // A tool that had finished before the signal came is no longer there to be suspended.
    EXPECT_TRUE(WaitFor([&] { return ProcessState(tool) == 'T' || !ProcessWithArgumentRuns(output); }));
    if (terminal) {
      EXPECT_TRUE(WaitFor([&] { return ProcessState(process.Pid()) == 'T'; })) << "the batch too";
    }
    std::this_thread::sleep_for(std::chrono::seconds(2));  // paused for a while
    if (ProcessWithArgumentRuns(output)) {
      EXPECT_EQ(ProcessState(tool), 'T') << "still suspended";
    }
    ::kill(terminal ? -process.Pid() : process.Pid(), terminal ? SIGCONT : SIGUSR1);
    const TBatchResult result = process.Finish(600);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, "file 1 of 1 converted: medium.mp4 -> " + out + "/medium.divx\n1 converted, 0 failed\n");
    const TProbedFile converted = ProbeWithFfprobe(out + "/medium.divx");
    ASSERT_TRUE(converted.Ok && converted.First("video") && converted.First("audio"));
    for (const char* type : {"video", "audio"}) {
      EXPECT_EQ(converted.First(type)->Get("nb_read_packets"), expected.First(type)->Get("nb_read_packets")) << type;
      EXPECT_EQ(converted.First(type)->Get("duration"), expected.First(type)->Get("duration")) << type;
    }
    EXPECT_EQ(converted.Format.at("duration"), expected.Format.at("duration"));
  }
}

}  // namespace
