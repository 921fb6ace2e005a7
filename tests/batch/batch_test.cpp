// quellivo-batch run for real, as a separate process, in a program folder of its own that
// holds fake tools (shell scripts written at test time).
#include "batch_fixture.h"
#include "batch_process.h"

#include "engine_harness.h"
#include "output_formats.h"
#include "run_process.h"
#include "temp_folder.h"

#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <regex>
#include <set>
#include <thread>
#include <chrono>

namespace {

TEST_F(Batch, ExitStatusSummaryAndOneLinePerFinishedFile) {
  struct TCase {
    const char* Name;
    std::string Tool1;
    std::vector<std::string> Arguments;  // "OUT" stands for the output folder, "TOOLS" for the program's
    bool RunInOutput;                    // run in the output folder, which --to then defaults to
    int ExitCode;
    std::string Out, Err;                // "OUT/" and "SRC/" stand for the folders
  } cases[] = {
      {"every file converted", EncoderBody, {"--encode", "--to", "OUT", "a.avi", "b.avi"}, false, 0,
       "file 1 of 2 converted: a.avi -> OUT/a.divx\n"
       "file 2 of 2 converted: b.avi -> OUT/b.divx\n"
       "2 converted, 0 failed\n",
       ""},
      {"one failed with the tool's reason", FailOnBad + EncoderBody,
       {"--encode", "--to", "OUT", "a.avi", "bad.avi", "c.avi"}, false, 1,
       "file 1 of 3 converted: a.avi -> OUT/a.divx\n"
       "file 2 of 3 failed: bad.avi\n"
       "file 3 of 3 converted: c.avi -> OUT/c.divx\n"
       "2 converted, 1 failed\n",
       "quellivo-batch: bad.avi: Can't convert file.\n"
       "  output: OUT/bad.divx\n"
       "  reason: bad.avi: damaged frame at 00:00:01\n"
       "          Error while decoding stream\n"},
      {"every file failed, one without a reason, one missing", "exit 1",
       {"--encode", "--to=OUT", "a.avi", "gone.avi"}, false, 1,
       "file 1 of 2 failed: a.avi\n"
       "file 2 of 2 failed: gone.avi\n"
       "0 converted, 2 failed\n",
       "quellivo-batch: a.avi: Can't convert file.\n"
       "  output: OUT/a.divx\n"
       "  reason: The tool ended without a reason.\n"
       "quellivo-batch: gone.avi: Can't convert file.\n"
       "  output: OUT/gone.divx\n"
       "  reason: The source file is not there any more.\n"},
      {"a tool that crashes, with the engine's reason", "ulimit -c 0\nkill -SEGV $$", {"--encode", "--to", "OUT", "a.avi"},
       false, 1,
       "file 1 of 1 failed: a.avi\n"
       "0 converted, 1 failed\n",
       "quellivo-batch: a.avi: Can't convert file.\n"
       "  output: OUT/a.divx\n"
       "  reason: velquin1.dll stopped unexpectedly (signal 11, Segmentation fault)\n"},
      {"the current folder by default, a file named twice converted once", EncoderBody,
       {"--encode", "SRC/a.avi", "SRC/./a.avi"}, true, 0,
       "file 1 of 1 converted: SRC/a.avi -> OUT/a.divx\n"
       "1 converted, 0 failed\n",
       ""},
      {"a name like an option after --", EncoderBody, {"--to", "OUT", "--encode", "--", "-dash.avi"}, false, 0,
       "file 1 of 1 converted: -dash.avi -> OUT/-dash.divx\n"
       "1 converted, 0 failed\n",
       ""},
      {"a tool that cannot be started ends the run", "",
       {"--encode", "--to", "OUT", "a.avi", "b.avi"}, false, 1,
       "file 1 of 2 failed: a.avi\n"
       "file 2 of 2 failed: b.avi\n"
       "0 converted, 2 failed\n",
       "quellivo-batch: a.avi: Can't start to convert video.\n"
       "  output: OUT/a.divx\n"
       "  reason: TOOLS/velquin1.dll: Permission denied\n"
       "quellivo-batch: b.avi: not converted\n"
       "  output: none\n"
       "  reason: the run ended before this file\n"},
      {"a file converted in part says so, and counts as converted",
       "case \"$1\" in *b.avi) echo 'Damage skipped: converted 5.80 s of 40.10 s, the rest of the source could not "
       "be read' >&2;; esac\n" + EncoderBody,
       {"--encode", "--to", "OUT", "a.avi", "b.avi"}, false, 0,
       "file 1 of 2 converted: a.avi -> OUT/a.divx\n"
       "file 2 of 2 converted (partly: 5.8 s of 40.1 s, the rest of the source could not be read): b.avi -> OUT/b.divx\n"
       "2 converted, 0 failed\n",
       ""},
      {"an output folder removed mid-run ends the run on the file that met it",
       "case \"$1\" in *b.avi) rm -r \"$(dirname \"$out\")\"; exit 1;; esac\n" + EncoderBody,
       {"--encode", "--jobs", "1", "--to", "OUT", "a.avi", "b.avi", "c.avi"}, false, 1,
       "file 1 of 3 converted: a.avi -> OUT/a.divx\n"
       "file 2 of 3 failed: b.avi\n"
       "1 converted, 1 failed, 1 not converted: the output folder is gone or takes no files\n",
       "quellivo-batch: b.avi: Can't convert file.\n"
       "  output: OUT/b.divx\n"
       "  reason: OUT: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::filesystem::create_directories(Output.Path);  // a case may remove it
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    for (const char* name : {"a.avi", "b.avi", "bad.avi", "c.avi", "-dash.avi"}) Source(name);
    Tools.SetTool(1, c.Tool1);
    if (c.Tool1.empty()) ::chmod((Tools.Folder.Path + "velquin1.dll").c_str(), 0644);  // present, not runnable
    std::vector<std::string> arguments;
    const std::string outputDir = Output.Path.substr(0, Output.Path.size() - 1);
    const std::string sourceDir = Sources.Path.substr(0, Sources.Path.size() - 1);
    const std::string toolDir = std::filesystem::canonical(Tools.Folder.Path).string();  // the program's own folder
    auto expand = [&](std::string text) {
      for (const auto& [from, to] : {std::pair{std::string("OUT"), outputDir}, std::pair{std::string("SRC"), sourceDir},
                                     std::pair{std::string("TOOLS"), toolDir}})
        for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) text.replace(at, from.size(), to);
      return text;
    };
    for (const auto& argument : c.Arguments) arguments.push_back(expand(argument));
    const TBatchResult result = Run(arguments, c.RunInOutput ? Output.Path : std::string());
    EXPECT_EQ(result.ExitCode, c.ExitCode);
    EXPECT_EQ(result.Out, expand(c.Out));
    EXPECT_EQ(result.Err, expand(c.Err));
  }
}

TEST_F(Batch, RunsTheWindowsCommandsForEveryRoute) {
  // The engine driven by a fake window in this process, then the batch, on the same source and
  // the same tools: every tool run must be the same but for the output and temporary folders.
  const std::string toolFolder = std::filesystem::canonical(Tools.Folder.Path).string() + "/";
  const std::string source = Source("clip.divx");
  TTempDir windowOutput, windowTemp;
  struct TRoute {
    std::vector<std::string> Option;
    int Tab, Format;
  };
  std::vector<TRoute> routes{{{"--encode"}, EncoderTabIndex, 0}};
  for (size_t format = 0; format < DecoderFormats().size(); ++format)
    routes.push_back({{"--decode", DecoderFormats()[format].ShortName}, DecoderTabIndex, static_cast<int>(format)});
  for (const auto& route : routes) {
    SCOPED_TRACE(route.Option.back());
    std::filesystem::remove(Tools.ArgsLog);
    {
      const TScopedEnv tmpDir("TMPDIR", windowTemp.Path.c_str());
      TFakeWindow window;
      TWindowEngine engine(window, toolFolder);
      window.Tab = route.Tab;
      window.Format = route.Format;
      window.ActiveList().AddRow(source, true);
      engine.SetOutputDir(windowOutput.Path);
      engine.StartRun();
      ASSERT_TRUE(RunUntilTimerOff(engine, window));
    }
    auto windowRuns = Tools.Runs();
    std::filesystem::remove(Tools.ArgsLog);

    std::vector<std::string> arguments = route.Option;
    arguments.insert(arguments.end(), {"--to", Output.Path, source});
    EXPECT_EQ(Run(arguments).ExitCode, 0);
    for (auto& run : windowRuns)
      for (auto& argument : run)
        for (const auto& [from, to] : {std::pair{windowOutput.Path, Output.Path}, std::pair{windowTemp.Path, Temp.Path}})
          if (argument.starts_with(from)) argument = to + argument.substr(from.size());
    EXPECT_EQ(Tools.Runs(), windowRuns);
    EXPECT_GE(windowRuns.size(), route.Tab == DecoderTabIndex ? 2u : 1u);
  }
}

TEST_F(Batch, BadUsageExitsWithTwoAndStartsNothing) {
  struct TCase {
    std::vector<std::string> Arguments;
    std::string Error;  // the first line on standard error
  } cases[] = {
      {{}, "quellivo-batch: say what to do: --encode, or --decode FORMAT"},
      {{"a.avi"}, "quellivo-batch: say what to do: --encode, or --decode FORMAT"},
      {{"--encode"}, "quellivo-batch: no file to convert"},
      {{"--encode", "--"}, "quellivo-batch: no file to convert"},
      {{"--convert", "a.avi"}, "quellivo-batch: unknown option --convert"},
      {{"--encode=yes", "a.avi"}, "quellivo-batch: --encode takes no value"},
      {{"--decode"}, "quellivo-batch: --decode needs a format (mp4, mpeg1, xvid, mov, wmv, psp, dvd-ntsc, dvd-pal, 3gp, mp3"},
      {{"--decode", "MP4", "a.divx"}, "quellivo-batch: unknown format 'MP4'; the formats are mp4, mpeg1"},
      {{"--decode", "mp4", "--decode", "mp3", "a.divx"}, "quellivo-batch: --decode is given twice"},
      {{"--encode", "--decode", "mp4", "a.avi"}, "quellivo-batch: --encode and --decode cannot be given together"},
      {{"--encode", "--to"}, "quellivo-batch: --to needs a folder"},
      {{"--encode", "--to", "x", "--to", "y", "a.avi"}, "quellivo-batch: --to is given twice"},
      {{"--encode", "--to", "no-such-folder", "a.avi"}, "quellivo-batch: Directory \"no-such-folder\" don't exists."},
      {{"--encode", "--jobs", "0", "a.avi"}, "quellivo-batch: --jobs needs a number of files at once, 1 to 256, or auto"},
      {{"--encode", "--jobs=2x", "a.avi"}, "quellivo-batch: --jobs needs a number of files at once"},
      {{"--encode", "--jobs", "-1", "a.avi"}, "quellivo-batch: --jobs needs a number of files at once"},
      {{"--encode", "--jobs", "257", "a.avi"}, "quellivo-batch: --jobs needs a number of files at once"},
      {{"--encode", "a.avi", "--jobs"}, "quellivo-batch: --jobs needs a number of files at once"},
      {{"--encode", "--jobs", "2", "--jobs", "auto", "a.avi"}, "quellivo-batch: --jobs is given twice"},
  };
  Source("a.avi");
  for (const auto& c : cases) {
    std::string line;
    for (const auto& argument : c.Arguments) line += " " + argument;
    SCOPED_TRACE(line);
    const TBatchResult result = Run(c.Arguments);
    EXPECT_EQ(result.ExitCode, 2);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err.substr(0, c.Error.size()), c.Error) << result.Err;
  }
  EXPECT_FALSE(std::filesystem::exists(Tools.ArgsLog)) << "no tool was started";
}

TEST_F(Batch, HelpVersionAndTheFormatTable) {
  const TBatchResult version = Run({"--version"});
  EXPECT_EQ(version.ExitCode, 0);
  EXPECT_EQ(version.Out, std::string("quellivo-batch ") + QUELLIVO_VERSION + "\n");

  const TBatchResult help = Run({"--encode", "a.avi", "--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_TRUE(help.Out.starts_with("Usage: quellivo-batch --encode [--to DIR] FILE...\n")) << help.Out;
  EXPECT_NE(help.Out.find(" -- ends them"), std::string::npos) << "--help names --, as the man page does";

  const TBatchResult list = Run({"--list-formats"});
  EXPECT_EQ(list.ExitCode, 0);
  std::istringstream lines(list.Out);
  for (const TOutputFormat& format : DecoderFormats()) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    std::istringstream words(line);
    std::string name;
    words >> name;
    EXPECT_EQ(name, format.ShortName);
    EXPECT_NE(line.find(std::string("  ") + format.ItemText + "  "), std::string::npos) << line;
    EXPECT_TRUE(line.ends_with(std::string("  name") + format.Ending)) << line;
    EXPECT_NE(help.Out.find(format.ShortName), std::string::npos) << "--help names " << format.ShortName;
  }
  std::string extra;
  EXPECT_FALSE(std::getline(lines, extra)) << extra;
  EXPECT_FALSE(std::filesystem::exists(Tools.ArgsLog)) << "no tool was started";
}

TEST_F(Batch, MissingToolsAreReportedAsTheWindowReportsThem) {
  std::filesystem::remove(Tools.Folder.Path + "velquin2.dll");
  Source("a.avi");
  const TBatchResult result = Run({"--encode", "--to", Output.Path, "a.avi", "b.avi"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Err, "quellivo-batch: DivX codec error, please reinstall this software.\n");
  EXPECT_EQ(result.Out, "0 converted, 2 failed\n");
  EXPECT_FALSE(std::filesystem::exists(Tools.ArgsLog));
}

TEST_F(Batch, ASignalStopsTheToolLeavesNoPartialOutputAndEndsWithTheSummary) {
  struct TCase {
    const char* Name;
    int Signal;
    bool WholeGroup;  // a terminal's Ctrl+C: to the batch's whole process group
    bool Stubborn;    // the tool ignores SIGTERM and SIGINT and must be killed
    bool TermOnly = false;  // the tool cleans up on SIGTERM alone, as the real ones do
  } cases[] = {
      {"SIGINT", SIGINT, false, false},
      {"SIGTERM", SIGTERM, false, false},
      {"Ctrl+C on a terminal", SIGINT, true, false},
      {"a tool deaf to SIGTERM", SIGTERM, false, true},
      {"SIGHUP: its terminal closed", SIGHUP, true, false},
      {"SIGHUP", SIGHUP, false, false},
      {"SIGQUIT", SIGQUIT, false, false},
      // The terminal's signals reach the batch alone, which ends the tool with SIGTERM: a
      // tool's partial file never stays behind under its own name.
      {"Ctrl+\\ on a terminal", SIGQUIT, true, false, true},
      {"Ctrl+C on a terminal, a tool that cleans up on SIGTERM", SIGINT, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    std::filesystem::remove(Tools.ArgsLog);
    const std::string started = Tools.Folder.Path + "started", pidFile = Tools.Folder.Path + "tool.pid";
    std::filesystem::remove(started);
    // b.avi's tool writes a partial file under a name of its own, as a tool without unnamed
    // files would, and removes it when told to stop; then it waits for ever.
    const std::string waiting =
        c.Stubborn ? "  trap '' TERM INT\n  echo $$ > '" + pidFile + "'\n  : > '" + started + "'\n  exec sleep 600\n"
                   : "  partial=\"$out.partial\"\n"
                     "  head -c 500 /dev/zero > \"$partial\"\n"
                     "  sleep 600 & sleeper=$!\n"
                     "  trap 'kill $sleeper; rm -f \"$partial\"; exit 1' " +
                         std::string(c.TermOnly ? "TERM" : "TERM INT HUP QUIT") + "\n"
                     "  echo $$ > '" + pidFile + "'\n"
                     "  : > '" + started + "'\n"
                     "  wait $sleeper\n";
    Tools.SetTool(1, "case \"$1\" in *b.avi)\n" + waiting + ";; esac\n" + EncoderBody);
    for (const char* name : {"a.avi", "b.avi", "c.avi"}) Source(name);

    // One file at a time, so that c.avi waits for b.avi (several at once: batch_jobs_test.cpp).
    TBatchProcess process(Program, {"--encode", "--jobs", "1", "--to", Output.Path, "a.avi", "b.avi", "c.avi"},
                          Sources.Path, {{"TMPDIR", Temp.Path}}, true);
    ASSERT_TRUE(WaitForFile(started)) << "b.avi's tool did not start";
    ::kill(c.WholeGroup ? -process.Pid() : process.Pid(), c.Signal);
    const TBatchResult result = process.Finish();

    EXPECT_EQ(result.ExitCode, 128 + c.Signal);
    EXPECT_EQ(result.Out, "file 1 of 3 converted: a.avi -> " + Output.Path + "a.divx\n"
                          "file 2 of 3 stopped: b.avi\n"
                          "1 converted, 0 failed, 2 not converted: stopped by " +
                              "SIG" + ::sigabbrev_np(c.Signal) + "\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(OutputFiles(), std::set<std::string>{"a.divx"});
    const pid_t tool = std::stoi(ReadTextFile(pidFile));
    EXPECT_TRUE(::kill(tool, 0) != 0 && errno == ESRCH) << "the stopped tool is gone";
    EXPECT_EQ(Tools.Runs().size(), 2u) << "c.avi was never started";
  }
}

// Started under nohup, a closed terminal's SIGHUP stops nothing: a signal ignored by whoever
// started the program stays ignored.
TEST_F(Batch, UnderNohupAClosedTerminalEndsNothing) {
  const std::string started = Tools.Folder.Path + "started", go = Tools.Folder.Path + "go";
  Tools.SetTool(1, ": > '" + started + "'\nwhile [ ! -e '" + go + "' ]; do sleep 0.01; done\n" + EncoderBody);
  Source("a.avi");
  TBatchProcess process("/usr/bin/nohup", {Program, "--encode", "--to", Output.Path, "a.avi"}, Sources.Path,
                        {{"TMPDIR", Temp.Path}}, true);
  ASSERT_TRUE(WaitForFile(started));
  ::kill(process.Pid(), SIGHUP);  // nohup has become the batch by now: it started the tool
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a stop would be under way by now
  WriteTextFile(go, "");
  const TBatchResult result = process.Finish();
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "file 1 of 1 converted: a.avi -> " + Output.Path + "a.divx\n1 converted, 0 failed\n");
}

TEST_F(Batch, OnATerminalEachFileHasOneLineRedrawnInPlace) {
  const std::string fifo = Tools.Folder.Path + "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // a.avi's tool shows 40% and waits until the test has seen it on the terminal.
  Tools.SetTool(1, "case \"$1\" in *a.avi)\n"
                   "  printf '%s\\r' '   12f ( 40%) 30.00fps'\n"
                   "  read go < '" + fifo + "';;\n"
                   "esac\n" + EncoderBody);
  Source("a.avi");
  const std::string longName = std::string(80, 'x') + ".avi";
  Source(longName);
  constexpr unsigned short Columns = 60;
  bool released = false;
  const TBatchResult result =
      RunOnTerminal(Program, {"--encode", "--jobs", "1", "--to", Output.Path, "a.avi", longName}, Sources.Path, Columns,
                    [&](const std::string& text) {
                      if (released || text.find("40%") == std::string::npos) return;
                      WriteTextFile(fifo, "go\n");  // opens the FIFO, so the tool's read returns
                      released = true;
                    });
  EXPECT_EQ(result.ExitCode, 0);

  // Each line: the file's progress drawn again and again after "\r", its result last.
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(result.Out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> draws;
    std::istringstream parts(line);
    for (std::string draw; std::getline(parts, draw, '\r');) {
      while (!draw.empty() && draw.back() == ' ') draw.pop_back();  // blanks over a longer draw
      if (!draw.empty()) draws.push_back(draw);
    }
    lines.push_back(draws);
  }
  ASSERT_EQ(lines.size(), 3u) << result.Out;
  EXPECT_TRUE(Contains(lines[0], "file 1 of 2  40%  a.avi")) << result.Out;
  EXPECT_EQ(lines[0].back(), "file 1 of 2 converted: a.avi -> " + Output.Path + "a.divx");
  EXPECT_EQ(lines[1].back(), "file 2 of 2 converted: " + longName + " -> " + Output.Path + std::string(80, 'x') + ".divx");
  for (size_t i = 0; i < 2; ++i) {
    for (size_t draw = 0; draw + 1 < lines[i].size(); ++draw) {
      EXPECT_TRUE(lines[i][draw].starts_with("file " + std::to_string(i + 1) + " of 2 ")) << lines[i][draw];
      EXPECT_LT(lines[i][draw].size(), Columns) << "a progress line never wraps";
    }
  }
  EXPECT_EQ(lines[2], std::vector<std::string>{"2 converted, 0 failed"});
}

// A folder stands for its videos below it of the mode's kinds, sorted by path, as a drop onto
// the window's list adds them: --encode the encoder tab's kinds, --decode any video. A folder
// that holds none is bad usage.
TEST_F(Batch, AFolderStandsForItsVideosBelowIt) {
  for (const char* folder : {"videos/sub", "videos/.hidden", "empty"})
    std::filesystem::create_directories(Sources.Path + folder);
  for (const char* name : {"videos/b.avi", "videos/a.divx", "videos/sub/c.MP4", "videos/notes.txt",
                           "videos/.hidden/x.avi", "extra.wmv"})
    Source(name);
  const std::string out = Output.Path.substr(0, Output.Path.size() - 1);
  const struct {
    std::vector<std::string> Mode;
    std::string Out;
  } cases[] = {
      {{"--encode"},
       "file 1 of 3 converted: videos/b.avi -> " + out + "/b.divx\n"
       "file 2 of 3 converted: videos/sub/c.MP4 -> " + out + "/c.divx\n"
       "file 3 of 3 converted: extra.wmv -> " + out + "/extra.divx\n"
       "3 converted, 0 failed\n"},
      {{"--decode", "mp4"},
       "file 1 of 4 converted: videos/a.divx -> " + out + "/a.mp4\n"
       "file 2 of 4 converted: videos/b.avi -> " + out + "/b.mp4\n"
       "file 3 of 4 converted: videos/sub/c.MP4 -> " + out + "/c.mp4\n"
       "file 4 of 4 converted: extra.wmv -> " + out + "/extra.mp4\n"
       "4 converted, 0 failed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Mode.front());
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    std::vector<std::string> arguments = c.Mode;
    arguments.insert(arguments.end(), {"--to", out, "videos", "extra.wmv", "videos/b.avi"});
    const TBatchResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Out, c.Out) << "videos/b.avi given again is not a second row";
    EXPECT_EQ(result.Err, "");
  }

  std::filesystem::remove(Tools.ArgsLog);
  const TBatchResult empty = Run({"--encode", "--to", out, "empty"});
  EXPECT_EQ(empty.ExitCode, 2);
  EXPECT_EQ(empty.Out, "");
  EXPECT_EQ(empty.Err, "quellivo-batch: the folders given hold no video of the kinds --encode converts\n"
                       "Try 'quellivo-batch --help'.\n");
  EXPECT_FALSE(std::filesystem::exists(Tools.ArgsLog)) << "no tool was started";
}

// Today's containers in a folder are videos of both modes too: films (.mkv), browser
// recordings (.webm), broadcasts and camcorders (.ts, .MTS), and the rest of the one list.
TEST_F(Batch, AFolderOfTodaysContainersIsConvertedWhole) {
  std::filesystem::create_directories(Sources.Path + "today");
  for (const char* name : {"today/film.mkv", "today/call.webm", "today/rec.ts", "today/cam.MTS", "today/disc.m2ts",
                           "today/clip.m4v", "today/old.ogv", "today/phone.3g2", "today/notes.txt"})
    Source(name);
  const std::string out = Output.Path.substr(0, Output.Path.size() - 1);
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--encode"}, {"--decode", "mp4"}}) {
    SCOPED_TRACE(mode.front());
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--to", out, "today"});
    const TBatchResult result = Run(arguments);
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    const std::string ending = mode.front() == "--encode" ? ".divx" : ".mp4";
    // Sorted by path, the text file left out.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"call", "webm"}, {"cam", "MTS"}, {"clip", "m4v"}, {"disc", "m2ts"},
        {"film", "mkv"},  {"old", "ogv"}, {"phone", "3g2"}, {"rec", "ts"}};
    std::string expected;
    for (size_t i = 0; i < files.size(); ++i)
      expected += "file " + std::to_string(i + 1) + " of 8 converted: today/" + files[i].first + "." + files[i].second +
                  " -> " + out + "/" + files[i].first + ending + "\n";
    EXPECT_EQ(result.Out, expected + "8 converted, 0 failed\n");
    EXPECT_EQ(result.Err, "");
  }
}

// SIGUSR1 pauses the run, its tool suspended and the terminal's line saying so, and a second
// SIGUSR1 resumes it. The tool sends the first itself; the test sends the second when it has
// seen the paused line.
// On a terminal the line also tells the tool's pace and the run's time left, once they can be
// told; the tool waits until the test has seen both. A pipe gets the result lines only, as ever.
TEST_F(Batch, OnATerminalTheLineTellsTheSpeedAndTheTimeLeft) {
  const std::string fifo = Tools.Folder.Path + "go";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Tools.SetTool(1, "printf '%s\\r' 'Pos:  20.0s    500f ( 40%) 30.00fps Trem:   0min   1mb  A-V:0.000 [800:128]'\n"
                   "read go < '" + fifo + "'\n" + EncoderBody);
  Source("a.avi");
  const std::regex paced("file 1 of 1  40%  [0-9]+\\.[0-9]x  about [0-9]+ (s|min) left  a\\.avi");
  bool released = false;
  const TBatchResult result =
      RunOnTerminal(Program, {"--encode", "--to", Output.Path, "a.avi"}, Sources.Path, 80, [&](const std::string& text) {
        std::smatch found;
        if (released || !std::regex_search(text, found, paced)) return;
        WriteTextFile(fifo, "go\n");
        released = true;
      });
  EXPECT_TRUE(released) << result.Out;
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_NE(result.Out.find("file 1 of 1 converted: a.avi -> " + Output.Path + "a.divx"), std::string::npos) << result.Out;

  // The same on a pipe: nothing but the result and the summary.
  std::filesystem::remove(Output.Path + "a.divx");
  std::filesystem::remove(Tools.ArgsLog);
  std::thread release([&] {  // once the tool has started: the FIFO's opening waits for its reader
    if (WaitForFile(Tools.ArgsLog)) WriteTextFile(fifo, "go\n");
  });
  const TBatchResult piped = Run({"--encode", "--to", Output.Path, "a.avi"});
  release.join();
  EXPECT_EQ(piped.Out, "file 1 of 1 converted: a.avi -> " + Output.Path + "a.divx\n1 converted, 0 failed\n");
}

TEST_F(Batch, SigUsr1PausesAndResumesTheRunAndTheTerminalLineSaysSo) {
  const std::string fifo = Tools.Folder.Path + "go", batchPid = Tools.Folder.Path + "batch.pid",
                    toolPid = Tools.Folder.Path + "tool.pid";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  Tools.SetTool(1, "printf '%s\\r' '   12f ( 40%) 30.00fps'\n"
                   "echo $PPID > '" + batchPid + "'\necho $$ > '" + toolPid + "'\n"
                   "kill -USR1 $PPID\n"
                   "read go < '" + fifo + "'\n" + EncoderBody);
  Source("a.avi");
  bool resumed = false;
  char stateWhilePaused = '?';
  const TBatchResult result =
      RunOnTerminal(Program, {"--encode", "--to", Output.Path, "a.avi"}, Sources.Path, 80, [&](const std::string& text) {
        if (resumed || text.find("(paused)") == std::string::npos) return;
        resumed = true;
        const pid_t tool = std::stoi(ReadTextFile(toolPid));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ProcessState(tool) != 'T' && std::chrono::steady_clock::now() < deadline)
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
        stateWhilePaused = ProcessState(tool);
        ::kill(std::stoi(ReadTextFile(batchPid)), SIGUSR1);
        WriteTextFile(fifo, "go\n");  // opens the FIFO once the resumed tool does
      });
  EXPECT_TRUE(resumed) << result.Out;
  EXPECT_EQ(stateWhilePaused, 'T') << "the tool is suspended while the run is paused";
  EXPECT_EQ(result.ExitCode, 0);
  // The bar as far as the batch had read it when the signal came: the percentage may lag.
  EXPECT_NE(result.Out.find("%  a.avi (paused)"), std::string::npos) << result.Out;
  EXPECT_NE(result.Out.find("file 1 of 1 converted: a.avi -> " + Output.Path + "a.divx\n"), std::string::npos)
      << result.Out;
}

// A run paused by SIGUSR1 stays paused through the terminal's Ctrl+Z and fg: the tool is in no
// group of the terminal's, and the batch resumes it only when it had paused it for the Ctrl+Z.
TEST_F(Batch, APausedRunStaysPausedThroughCtrlZAndFg) {
  const std::string go = Tools.Folder.Path + "go", toolPid = Tools.Folder.Path + "tool.pid";
  Tools.SetTool(1, "echo $$ > '" + toolPid + ".new'\nmv '" + toolPid + ".new' '" + toolPid + "'\n"
                   "kill -USR1 $PPID\n"
                   "while [ ! -e '" + go + "' ]; do sleep 0.01; done\n" + EncoderBody);
  Source("a.avi");
  TBatchProcess process(Program, {"--encode", "--to", Output.Path, "a.avi"}, Sources.Path, {{"TMPDIR", Temp.Path}},
                        true);
  const auto waitFor = [](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return done();
  };
  ASSERT_TRUE(WaitForFile(toolPid));
  const pid_t tool = std::stoi(ReadTextFile(toolPid));
  ASSERT_TRUE(waitFor([&] { return ProcessState(tool) == 'T'; })) << "SIGUSR1 paused the run";
  ::kill(-process.Pid(), SIGTSTP);  // Ctrl+Z: to the job's process group
  ASSERT_TRUE(waitFor([&] { return ProcessState(process.Pid()) == 'T'; })) << "the batch stopped";
  ::kill(-process.Pid(), SIGCONT);  // fg
  // Continued, the batch has acted on it once it waits again.
  ASSERT_TRUE(waitFor([&] { return ProcessState(process.Pid()) == 'S'; }));
  EXPECT_EQ(ProcessState(tool), 'T') << "the run paused by SIGUSR1 is still paused";
  ::kill(process.Pid(), SIGUSR1);
  EXPECT_TRUE(waitFor([&] { return ProcessState(tool) != 'T'; })) << "a second SIGUSR1 resumes it";
  WriteTextFile(go, "");
  const TBatchResult result = process.Finish();
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "file 1 of 1 converted: a.avi -> " + Output.Path + "a.divx\n1 converted, 0 failed\n");
}

// Started with SIGCHLD ignored (as some service managers and scripts leave it), the batch
// still learns how its tools ended.
TEST_F(Batch, StartedWithSigchldIgnoredACrashedToolIsStillNamedWithItsSignal) {
  Tools.SetTool(1, "ulimit -c 0\nkill -SEGV $$");
  Source("a.avi");
  TBatchProcess process("/bin/sh", {"-c", "trap '' CHLD; exec \"$0\" \"$@\"", Program, "--encode", "--to", Output.Path, "a.avi"},
                        Sources.Path, {{"TMPDIR", Temp.Path}});
  const TBatchResult result = process.Finish();
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err.find("  reason: velquin1.dll stopped unexpectedly (signal 11, Segmentation fault)\n"),
            std::string::npos)
      << result.Err;
}

}  // namespace
