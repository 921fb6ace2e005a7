// quellivo-batch converting several files at once (--jobs), with fake tools that hold each
// other back, so every case runs the same on a slow machine and a fast one.
#include "batch_fixture.h"

#include "run_process.h"

#include <signal.h>

#include <chrono>
#include <regex>
#include <thread>

namespace {

int CountFiles(const std::string& folder, const std::string& prefix) {
  int count = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    count += entry.path().filename().string().starts_with(prefix);
  return count;
}

// Files of the same name from three folders, three at once: each tool waits until all three
// run (so they do run at once) and the first file's waits until the other two have written
// theirs. The names are still taken in the order given, each file gets its own (its output
// holds its source's path), and the lines come in the order given: as with --jobs 1.
TEST_F(Batch, SeveralAtOnceTakeTheNamesInOrderAndReportInOrder) {
  const std::string marks = Tools.Folder.Path + "marks/";
  std::filesystem::create_directory(marks);
  for (const char* folder : {"d1", "d2", "d3"}) {
    std::filesystem::create_directory(Sources.Path + folder);
    Source(std::string(folder) + "/clip.avi");
  }
  const std::string waitForAll =
      ": > '" + marks + "'started-$$\n"
      "n=0; while [ \"$(ls '" + marks + "' | grep -c started)\" -lt 3 ]; do\n"
      "  sleep 0.01; n=$((n+1)); [ $n -lt 6000 ] || { echo 'not three at once' >&2; exit 1; }\n"
      "done\n";
  const std::string firstWaitsForTheOthers =
      "case \"$1\" in *d1/*)\n"
      "  while [ \"$(ls '" + marks + "' | grep -c written)\" -lt 2 ]; do sleep 0.01; done;;\n"
      "esac\n";
  const std::string write = "printf '%s' \"$1\" > \"$out\"\n: > '" + marks + "'written-$$\n";
  const std::string out = Output.Path.substr(0, Output.Path.size() - 1);
  const std::string expected = "file 1 of 3 converted: d1/clip.avi -> " + out + "/clip.divx\n"
                               "file 2 of 3 converted: d2/clip.avi -> " + out + "/clip(1).divx\n"
                               "file 3 of 3 converted: d3/clip.avi -> " + out + "/clip(2).divx\n"
                               "3 converted, 0 failed\n";
  for (const char* jobs : {"3", "1"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    std::filesystem::remove_all(marks);
    std::filesystem::create_directory(marks);
    const bool atOnce = std::string(jobs) != "1";
    Tools.SetTool(1, (atOnce ? waitForAll + firstWaitsForTheOthers : std::string()) + write);
    const TBatchResult result = Run({"--encode", "--jobs", jobs, "--to", out, "d1/clip.avi", "d2/clip.avi", "d3/clip.avi"});
    EXPECT_EQ(result.ExitCode, 0) << result.Err;
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(result.Out, expected);
    for (const auto& [name, folder] : {std::pair{"clip.divx", "d1"}, {"clip(1).divx", "d2"}, {"clip(2).divx", "d3"}})
      EXPECT_EQ(ReadTextFile(Output.Path + name), Sources.Path + folder + "/clip.avi") << name;
    EXPECT_EQ(OutputFiles().size(), 3u);
  }
}

// A stop signal with two files converting: both tools are ended (after a pause, so it reaches
// suspended tools too), every name they had reserved is removed, outputs and the MOV route's
// intermediates alike, the third file is never started, and the summary counts all three.
TEST_F(Batch, AStopSignalEndsEveryRunningToolAndRemovesEveryReservation) {
  const std::string marks = Tools.Folder.Path + "marks/";
  // Each tool writes a partial file of its own and removes it when told to stop; then it
  // waits for ever.
  Tools.SetTool(1, "partial=\"$out.partial\"\n"
                   "head -c 500 /dev/zero > \"$partial\"\n"
                   "sleep 600 & sleeper=$!\n"
                   "trap 'kill $sleeper; rm -f \"$partial\"; exit 1' TERM INT HUP QUIT\n"
                   "echo $$ > '" + marks + "'tool-$$\n"
                   "wait $sleeper\n");
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) Source(name);
  for (const std::vector<std::string>& mode : {std::vector<std::string>{"--encode"}, {"--decode", "mov"}}) {
    SCOPED_TRACE(mode.back());
    std::filesystem::remove_all(marks);
    std::filesystem::create_directory(marks);
    std::filesystem::remove(Tools.ArgsLog);
    std::vector<std::string> arguments = mode;
    arguments.insert(arguments.end(), {"--jobs", "2", "--to", Output.Path, "a.avi", "b.avi", "c.avi"});
    TBatchProcess process(Program, arguments, Sources.Path, {{"TMPDIR", Temp.Path}}, true);
    ASSERT_TRUE(WaitFor([&] { return CountFiles(marks, "tool-") == 2; })) << "two tools at once";
    std::vector<pid_t> tools;
    for (const auto& entry : std::filesystem::directory_iterator(marks)) tools.push_back(std::stoi(ReadTextFile(entry.path())));

    ::kill(process.Pid(), SIGUSR1);
    for (const pid_t tool : tools) EXPECT_TRUE(WaitFor([&] { return ProcessState(tool) == 'T'; }, 10)) << "paused";
    ::kill(process.Pid(), SIGINT);
    const TBatchResult result = process.Finish();

    EXPECT_EQ(result.ExitCode, 128 + SIGINT);
    EXPECT_EQ(result.Out, "file 1 of 3 stopped: a.avi\n"
                          "file 2 of 3 stopped: b.avi\n"
                          "0 converted, 0 failed, 3 not converted: stopped by SIGINT\n");
    EXPECT_EQ(result.Err, "");
    EXPECT_EQ(OutputFiles(), std::set<std::string>{}) << "no reservation and no partial file is left";
    EXPECT_TRUE(std::filesystem::is_empty(Temp.Path)) << "nor an intermediate's";
    for (const pid_t tool : tools) EXPECT_TRUE(::kill(tool, 0) != 0 && errno == ESRCH) << "the stopped tool is gone";
    EXPECT_EQ(ReadTextFile(Tools.ArgsLog).find("c.avi"), std::string::npos) << "c.avi was never started";
  }
}

// On a terminal, with several files at once, one line counts the files done and shows each
// running file's progress; the results come in the order given, as ever.
TEST_F(Batch, OnATerminalOneLineShowsEveryRunningFile) {
  const std::string go = Tools.Folder.Path + "go";
  Tools.SetTool(1, "printf '%s\\r' '   12f ( 40%) 30.00fps'\n"
                   "while [ ! -e '" + go + "' ]; do sleep 0.01; done\n" + EncoderBody);
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) Source(name);
  const std::regex both("files 0 of 3 done  (about [0-9]+ (s|min) left  )?a\\.avi 40%, b\\.avi 40%");
  bool released = false;
  constexpr unsigned short Columns = 60;
  const TBatchResult result = RunOnTerminal(
      Program, {"--encode", "--jobs", "2", "--to", Output.Path, "a.avi", "b.avi", "c.avi"}, Sources.Path, Columns,
      [&](const std::string& text) {
        if (released || !std::regex_search(text, both)) return;
        WriteTextFile(go, "");
        released = true;
      });
  EXPECT_TRUE(released) << result.Out;
  EXPECT_EQ(result.ExitCode, 0);
  std::vector<std::string> results;
  std::istringstream in(result.Out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    for (std::string draw; std::getline(parts, draw, '\r');) {
      while (!draw.empty() && draw.back() == ' ') draw.pop_back();
      if (draw.empty()) continue;
      if (!draw.starts_with("files ")) {
        results.push_back(draw);
        continue;
      }
      EXPECT_LT(draw.size(), Columns) << "a progress line never wraps: " << draw;
    }
  }
  EXPECT_EQ(results, (std::vector<std::string>{"file 1 of 3 converted: a.avi -> " + Output.Path + "a.divx",
                                               "file 2 of 3 converted: b.avi -> " + Output.Path + "b.divx",
                                               "file 3 of 3 converted: c.avi -> " + Output.Path + "c.divx",
                                               "3 converted, 0 failed"}));
}

}  // namespace
