// Whole runs through fake tools: real child processes, real files, the window faked.
#include "engine_harness.h"
#include "output_formats.h"
#include "output_naming.h"
#include "tool_text.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>

namespace {

const std::string CantConvert = "Can't convert file.";
const std::string Success = "Success conversion, Output files save in the output folder.";

// The first tool: a status line, a pause, the output, a last status line.
const std::string EncoderBody =
    "printf '%s\\r' '   12f ( 50%) 30.00fps'\n"
    "sleep 0.15\n"
    "head -c 1000 /dev/zero > \"$out\"\n"
    "printf '%s\\n' '   24f (100%) 30.00fps'\n";

// The second tool's probe: the source described, no output, exit status 1.
const std::string ProbeBody =
    "if [ $# -eq 2 ]; then\n"
    "  printf \"Input #0, avi, from '%s':\\n  Duration: 00:01:23.45, start: 0.000000, bitrate: 850 kb/s\\n\" \"$2\"\n"
    "  printf '%s\\n' 'At least one output file must be specified'\n"
    "  exit 1\n"
    "fi\n";

// The second tool converting: half way, a pause, the output, the end.
const std::string FfmpegConversionBody =
    "printf '%s\\r' 'frame=   10 fps=0 q=2.0 size=     100kB time=41.50 bitrate= 404.3kbits/s'\n"
    "sleep 0.15\n"
    "head -c 2000 /dev/zero > \"$out\"\n"
    "printf '%s\\n' 'frame=   20 fps=0 q=2.0 size=     200kB time=83.00 bitrate= 404.3kbits/s'\n";

bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

std::string ArgumentAfter(const std::vector<std::string>& run, const std::string& option) {
  const auto it = std::find(run.begin(), run.end(), option);
  return it == run.end() || it + 1 == run.end() ? std::string() : *(it + 1);
}

class PollCycle : public TEngineRunTest {
protected:
  std::string MakeSource(const std::string& name) {
    WriteTextFile(Sources.Path + name, "not really a video");
    return Sources.Path + name;
  }

  void Convert(int tab, int format = 0) {
    Start(tab, format);
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window)) << "the run did not end";
  }

  void ExpectIdleAfterRun() {
    EXPECT_FALSE(Window.BusyLook);
    EXPECT_FALSE(Window.TimerOn);
    EXPECT_EQ(Window.Calls.back(), "SetControlsEnabled(true)");
    EXPECT_EQ(EngineState(*Engine).FCurrentIndex, -1);
    EXPECT_EQ(EngineState(*Engine).FOutputFile, "");
    EXPECT_FALSE(Engine->ToolRunning());
  }

};

TEST_F(PollCycle, ToolFilesMustBothBePresent) {
  EXPECT_FALSE(Engine->ToolFilesPresent());
  Tools.SetTool(1, "exit 0");
  EXPECT_FALSE(Engine->ToolFilesPresent());
  Tools.SetTool(2, "exit 0");
  EXPECT_TRUE(Engine->ToolFilesPresent());
  const std::string withoutSlash = Tools.Folder.Path.substr(0, Tools.Folder.Path.size() - 1);
  EXPECT_TRUE(TConvertEngine(withoutSlash).ToolFilesPresent());
}

TEST_F(PollCycle, EncoderRunOfThreeRows) {
  Tools.SetTool(1, EncoderBody);
  for (const char* name : {"a.avi", "b.mp4", "c.wmv"}) AddSource(0, name);
  Convert(0);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 3u);
  const char* outputs[] = {"a.divx", "b.divx", "c.divx"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(runs[i][0], Tools.Folder.Path + "velquin1.dll");
    EXPECT_EQ(runs[i][1], Window.EncoderList.Caption(i));
    EXPECT_EQ(ArgumentAfter(runs[i], "-o"), Output.Path + outputs[i]);
    EXPECT_EQ(Window.EncoderList.OutputCell(i), Output.Path + outputs[i]);
    EXPECT_EQ(std::filesystem::file_size(Output.Path + outputs[i]), 1000u);
  }
  EXPECT_EQ(Window.StatusLines,
            (std::vector<std::string>{"convert to \"a.divx\"", "convert to \"b.divx\"", "convert to \"c.divx\""}));
  EXPECT_EQ(Window.EncoderList.SelectedRows, (std::vector<int>{0, 1, 2}));
  EXPECT_TRUE(Contains(Window.Calls, "SetProgress(50)"));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, Success);
  EXPECT_EQ(Window.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Window.Messages[0].Icon, TMessageIcon::Information);
  // The busy look is switched on once for the whole run and the panel hidden at its end.
  EXPECT_EQ(std::count(Window.Calls.begin(), Window.Calls.end(), "SetControlsEnabled(false)"), 1);
  EXPECT_TRUE(Contains(Window.Calls, "HideBusyPanel"));
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, DecoderJobProbesThenConvertsWithProgressOnTheBar) {
  Tools.SetTool(2, ProbeBody + FfmpegConversionBody);
  AddSource(1, "clip.divx");
  Convert(1, 0);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0], (std::vector<std::string>{Tools.Folder.Path + "velquin2.dll", "-i", Sources.Path + "clip.divx"}));
  EXPECT_EQ(ArgumentAfter(runs[1], "-b"), "850kb") << "the probe's bitrate reaches the conversion";
  EXPECT_EQ(runs[1].back(), Output.Path + "clip.mp4");
  EXPECT_EQ(EngineState(*Engine).FDuration, 83u);
  EXPECT_EQ(EngineState(*Engine).FBitrate, "850");
  // 41.50 s of 83 s is 51 %; the end of the tool and the finished job fill the bar.
  EXPECT_TRUE(Contains(Window.Calls, "SetProgress(51)"));
  EXPECT_EQ(Window.ProgressPositions.back(), 100);
  EXPECT_EQ(Window.StatusLines, (std::vector<std::string>{"convert to \"clip.mp4\"", "convert to \"clip.mp4\""}));
  EXPECT_EQ(Window.DecoderList.OutputCell(0), Output.Path + "clip.mp4");
  EXPECT_EQ(Window.CountMessages(Success), 1);
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, ProbeTextLongerThanOneChunkStillGivesDurationAndBitrate) {
  // All of it arrives between two polls; the duration comes first, a long stream list after.
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then\n"
                "  f=$(mktemp)\n"
                "  printf '%s\\n' 'Input #0, avi:' '  Duration: 00:00:10.00, start: 0.000000, bitrate: 777 kb/s' > $f\n"
                "  for i in $(seq 1 60); do printf '    Stream #0:%s: Video: mpeg4, yuv420p, 320x240\\n' $i >> $f; done\n"
                "  cat $f; rm -f $f; exit 1\n"
                "fi\n" + FfmpegConversionBody);
  AddSource(1, "long.divx");
  Convert(1, 0);
  EXPECT_EQ(EngineState(*Engine).FDuration, 10u);
  EXPECT_EQ(ArgumentAfter(Tools.Runs().at(1), "-b"), "777kb");
}

TEST_F(PollCycle, ASourceNameHoldingTheProbesMarkersIsNotReadAsTheProbe) {
  Tools.SetTool(2, ProbeBody + FfmpegConversionBody);
  std::filesystem::create_directories(Sources.Path + "r bitrate: 5 kb");
  AddSource(1, "r bitrate: 5 kb/s Duration: 23:00:00.00, clip.divx");
  Convert(1, 0);
  EXPECT_EQ(EngineState(*Engine).FDuration, 83u);
  EXPECT_EQ(ArgumentAfter(Tools.Runs().at(1), "-b"), "850kb");
  EXPECT_TRUE(Contains(Window.Calls, "SetProgress(51)"));
}

TEST_F(PollCycle, AProbeThatEndsAtOnceStillLeadsToTheConversion) {
  Tools.SetTool(2, "if [ $# -eq 2 ]; then exit 0; fi\n" + FfmpegConversionBody);
  AddSource(1, "quiet.divx");
  Convert(1, 0);
  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(ArgumentAfter(runs[1], "-b"), "1000kb");
  EXPECT_FALSE(Contains(Window.Calls, "SetProgress(51)")) << "no duration, no progress";
  EXPECT_EQ(Window.DecoderList.OutputCell(0), Output.Path + "quiet.mp4");
}

TEST_F(PollCycle, MovRouteGoesThroughThreeStepsWithStepNumbers) {
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, "printf '%s\\r' '  5f ( 40%) '\nsleep 0.1\nhead -c 1500 /dev/zero > \"$out\"\n");
  AddSource(1, "movie.divx");
  Convert(1, 3);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].size(), 3u) << "the probe";
  EXPECT_EQ(runs[1][0], Tools.Folder.Path + "velquin1.dll");
  const std::string intermediate = ArgumentAfter(runs[1], "-o");
  EXPECT_EQ(intermediate, Temp.Path + "movie.mp4");
  EXPECT_EQ(runs[2][0], Tools.Folder.Path + "velquin2.dll");
  EXPECT_EQ(ArgumentAfter(runs[2], "-i"), intermediate);
  EXPECT_EQ(runs[2].back(), Output.Path + "movie.mov");
  EXPECT_EQ(Window.StatusLines,
            (std::vector<std::string>{"convert to \"movie.mov\"", "convert to \"movie.mov\" [step: 1]",
                                      "convert to \"movie.mov\" [step: 2]"}));
  EXPECT_TRUE(Contains(Window.Calls, "SetProgress(40)"));
  EXPECT_FALSE(std::filesystem::exists(intermediate)) << "the intermediate goes with its job";
  EXPECT_EQ(Window.DecoderList.OutputCell(0), Output.Path + "movie.mov");
  EXPECT_EQ(Window.CountMessages(Success), 1);
  ExpectIdleAfterRun();
}

// The MOV route's intermediate (about the output's size, in the temporary folder, which may be
// memory) goes when its job ends, however it ends: here a copy step whose tool cannot start,
// and a window closed while the first step writes it.
TEST_F(PollCycle, TheMovIntermediateGoesWithItsJobWhateverTheEnd) {
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, "head -c 1500 /dev/zero > \"$out\"\nrm -f '" + Tools.Folder.Path + "velquin2.dll'\n");
  AddSource(1, "movie.divx");
  Convert(1, 3);
  ASSERT_EQ(Tools.Runs().size(), 2u) << "the probe and the first step";
  EXPECT_EQ(Window.CountMessages("Can't start to convert video."), 1);
  EXPECT_TRUE(std::filesystem::is_empty(Temp.Path)) << "the copy's tool could not start";

  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, "trap '' TERM\nhead -c 1500 /dev/zero > \"$out\"\nexec sleep 1000\n");
  Window = TFakeWindow();
  Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
  AddSource(1, "movie.divx");
  Start(1, 3);
  const auto intermediateWritten = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(Temp.Path))
      if (std::filesystem::file_size(entry.path()) > 0) return true;
    return false;
  };
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20); !intermediateWritten();) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Engine->Tick();
  }
  Engine->Close();
  EXPECT_TRUE(std::filesystem::is_empty(Temp.Path)) << "at once, while the tool is still given its grace";
  EXPECT_TRUE(std::filesystem::is_empty(Output.Path));
  EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(20000));
  EXPECT_TRUE(std::filesystem::is_empty(Temp.Path));
}

TEST_F(PollCycle, AnIntermediateThatCannotBeNamedFailsTheJobAndTheRunGoesOn) {
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, "head -c 1500 /dev/zero > \"$out\"\n");
  AddSource(1, "movie.divx");
  AddSource(1, "other.divx");
  // Every name the tick-numbered search can try for the first source is taken.
  WriteTextFile(Temp.Path + "movie.mp4", "");
  const uint32_t now = GetTickCount32();
  for (uint32_t tick = now; tick != now + 15000; ++tick) {
    char name[32];
    std::snprintf(name, sizeof name, "movie%08X.mp4", tick);
    WriteTextFile(Temp.Path + name, "");
  }
  Window.Tab = 1;
  Window.Format = 3;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  // The job fails with its reason in its box, as any job that cannot start its tool does;
  // nothing escapes the engine's call.
  ASSERT_EQ(Window.Messages.size(), 2u);
  EXPECT_EQ(Window.Messages[0].Reason, "Can't create temp file \"" + Temp.Path + "movie{UniqueID}.mp4\".");
  EXPECT_EQ(Window.CountMessages(CantConvert), 1);
  EXPECT_EQ(Window.DecoderList.OutputCell(0), "");
  EXPECT_EQ(Window.DecoderList.OutputCell(1), Output.Path + "other.mov");
  EXPECT_EQ(Window.CountMessages(Success), 1);
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, AnEmptyIntermediateIsDeletedAndTheJobFails) {
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, ": > \"$out\"\n");
  AddSource(1, "movie.divx");
  Convert(1, 3);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 2u) << "no stream copy of an empty file";
  EXPECT_FALSE(std::filesystem::exists(ArgumentAfter(runs[1], "-o")));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, CantConvert);
  EXPECT_EQ(Window.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Window.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_EQ(Window.DecoderList.OutputCell(0), "");
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, AJobIsJudgedByItsOutputFileAlone) {
  struct TCase {
    const char* Name;
    std::string Body;
    bool Succeeds;
  } cases[] = {
      {"exits at once, writes nothing", "exit 0", false},
      {"fails after a status line", "printf '%s\\n' '  1f ( 10%) '\nexit 1", false},
      {"leaves an empty file", ": > \"$out\"\nexit 0", false},
      {"writes one byte and reports failure", "printf x > \"$out\"\nexit 3", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TFakeWindow window;
    TWindowEngine engine(window, Tools.Folder.Path);
    Tools.SetTool(1, c.Body);
    window.EncoderList.AddRow(MakeSource("job.avi"), false);
    engine.SetOutputDir(Output.Path);
    engine.StartRun();
    ASSERT_TRUE(RunUntilTimerOff(engine, window));
    const std::string output = Output.Path + "job.divx";
    EXPECT_EQ(std::filesystem::exists(output), c.Succeeds);
    EXPECT_EQ(window.EncoderList.OutputCell(0), c.Succeeds ? output : "");
    EXPECT_EQ(window.CountMessages(CantConvert), c.Succeeds ? 0 : 1);
    EXPECT_EQ(window.CountMessages(Success), c.Succeeds ? 1 : 0);
    EXPECT_FALSE(window.BusyLook);
    std::filesystem::remove(output);
  }
}

TEST_F(PollCycle, AFailedJobKeepsTheTextOfTheStepThatFailed) {
  // The probe's own text ends with a line that would pass for a reason.
  Tools.SetTool(2, ProbeBody +
                       "printf '%s\\r' 'frame=   10 fps=0 q=2.0 size=     100kB time=41.50 bitrate= 404.3kbits/s'\n"
                       "printf '\\n%s\\n' 'Error while opening encoder'\n"
                       "exit 1");
  AddSource(1, "broken.divx");
  Convert(1, 0);
  EXPECT_EQ(Window.CountMessages(CantConvert), 1);
  EXPECT_EQ(FailureReason(Engine->ToolText()), "Error while opening encoder");
}

// Each failure carries its own reason: a job that cannot start is not told the words of the
// tool that failed before it.
TEST_F(PollCycle, AJobThatCannotStartHasNoToolText) {
  Tools.SetTool(1, "echo 'the encoder gave up'\nexit 1");
  Window.EncoderList.AddRow(MakeSource("fails.avi"), false);
  Window.EncoderList.AddRow(Sources.Path + "gone.avi", false);
  Start(0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  ASSERT_EQ(Window.Messages.size(), 2u);
  EXPECT_EQ(Window.Messages[0].Reason, "the encoder gave up");
  EXPECT_EQ(Window.Messages[1].Reason, "The source file is not there any more.");
  EXPECT_EQ(Engine->ToolText(), "");
}

// A failed job's box comes before the next row's job: while it waits for its OK (the window's
// ticks wait too) no tool of the next row runs, and the run goes on after it.
TEST_F(PollCycle, TheNextRowStartsOnlyOnceTheFailureWasShown) {
  Tools.SetTool(1, "case \"$1\" in *bad*) exit 1;; esac\n" + EncoderBody);
  AddSource(0, "bad.avi");
  AddSource(0, "good.avi");
  size_t runsWhileShown = 0;
  int rowWhileShown = -2;
  Window.OnShowMessage = [&] {
    if (Window.Messages.back().Text != CantConvert) return;
    runsWhileShown = Tools.Runs().size();
    rowWhileShown = Engine->CurrentIndex();
    for (int tick = 0; tick < 5; ++tick) Window.Tick(*Engine);  // the window's timer while the box waits
    EXPECT_EQ(Tools.Runs().size(), 1u) << "a tick inside the box started the next row";
  };
  Convert(0);
  EXPECT_EQ(runsWhileShown, 1u);
  EXPECT_EQ(rowWhileShown, 0);
  EXPECT_EQ(Tools.Runs().size(), 2u);
  EXPECT_EQ(Window.EncoderList.OutputCell(1), Output.Path + "good.divx");
  EXPECT_EQ(Window.CountMessages(Success), 1);
}

TEST_F(PollCycle, TheToolTextKeptIsBoundedAndStartsAtALine) {
  Tools.SetTool(1, "seq 1 50000\necho 'the last words'\nexit 1");
  AddSource(0, "flood.avi");
  Convert(0);
  const std::string& text = Engine->ToolText();
  EXPECT_LE(text.size(), 2 * TConvertEngine::ToolTextKept);
  EXPECT_GE(text.size(), TConvertEngine::ToolTextKept / 2);
  EXPECT_EQ(text.substr(0, text.find('\n') + 1), std::to_string(std::stoi(text)) + "\n") << "a whole line first";
  EXPECT_EQ(FailureReason(text), "49999\n50000\nthe last words");
}

TEST_F(PollCycle, ASourceVanishingDuringItsProbeFailsThatJobOnly) {
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then case \"$2\" in *vanish*) rm -f -- \"$2\";; esac; fi\n" + ProbeBody +
                    FfmpegConversionBody);
  AddSource(1, "vanish.divx");
  AddSource(1, "stays.divx");
  Convert(1, 0);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 3u) << "probe, probe, conversion of the second row";
  EXPECT_EQ(runs[2].back(), Output.Path + "stays.mp4");
  EXPECT_EQ(Window.DecoderList.OutputCell(0), "");
  EXPECT_EQ(Window.DecoderList.OutputCell(1), Output.Path + "stays.mp4");
  EXPECT_EQ(Window.CountMessages(CantConvert), 1);
  EXPECT_EQ(Window.CountMessages(Success), 1);
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, RowsThatCannotStartFailAndTheRunGoesOn) {
  Tools.SetTool(1, EncoderBody);
  AddSource(0, "gone-first.avi", false);
  AddSource(0, "one.avi");
  AddSource(0, "gone-later.avi", false);
  AddSource(0, "two.avi");
  Convert(0);

  EXPECT_EQ(Tools.Runs().size(), 2u);
  EXPECT_EQ(Window.EncoderList.OutputCell(0), "");
  EXPECT_EQ(Window.EncoderList.OutputCell(1), Output.Path + "one.divx");
  EXPECT_EQ(Window.EncoderList.OutputCell(2), "");
  EXPECT_EQ(Window.EncoderList.OutputCell(3), Output.Path + "two.divx");
  EXPECT_EQ(Window.CountMessages(CantConvert), 2);
  EXPECT_EQ(Window.CountMessages(Success), 1);
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, ALastRowThatCannotStartEndsTheRunInTheIdleLook) {
  Tools.SetTool(1, EncoderBody);
  AddSource(0, "one.avi");
  AddSource(0, "gone.avi", false);
  Convert(0);

  EXPECT_EQ(Tools.Runs().size(), 1u);
  EXPECT_EQ(Window.CountMessages(CantConvert), 1);
  EXPECT_EQ(Window.CountMessages(Success), 0) << "the last row has no output";
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, AListOfVanishedFilesEndsWithoutStartingAnything) {
  Tools.SetTool(1, EncoderBody);
  for (int i = 0; i < 10000; ++i) AddSource(0, "gone" + std::to_string(i) + ".avi", false);
  Window.Tab = 0;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();  // walks the whole list at once: nothing runs
  EXPECT_EQ(Tools.Runs().size(), 0u);
  EXPECT_EQ(Window.CountMessages(CantConvert), 10000);
  EXPECT_EQ(Window.CountMessages(Success), 0);
  EXPECT_FALSE(Contains(Window.Calls, "SetPollTimer(true)"));
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, TheSuccessMessageDependsOnTheLastRowAlone) {
  Tools.SetTool(1, "case \"$1\" in *bad*) exit 0;; esac\n" + EncoderBody);
  struct TCase {
    std::vector<std::string> Rows;
    int Success, Failures;
  } cases[] = {
      {{"good.avi", "bad.avi"}, 0, 1},
      {{"bad.avi", "good.avi"}, 1, 1},
      {{"good.avi"}, 1, 0},
  };
  for (const auto& c : cases) {
    TFakeWindow window;
    TWindowEngine engine(window, Tools.Folder.Path);
    for (const auto& row : c.Rows) window.EncoderList.AddRow(MakeSource(row), false);
    engine.SetOutputDir(Output.Path);
    engine.StartRun();
    ASSERT_TRUE(RunUntilTimerOff(engine, window));
    EXPECT_EQ(window.CountMessages(Success), c.Success) << c.Rows[0];
    EXPECT_EQ(window.CountMessages(CantConvert), c.Failures) << c.Rows[0];
    EXPECT_FALSE(window.BusyLook);
    std::filesystem::remove(Output.Path + "good.divx");
  }
}

// A tick from inside one of the run's events moves the engine on, but what it queues reaches
// the window only after the event under way, in order: no handler starts inside another.
TEST_F(PollCycle, ATickInsideAnEventDeliversNothingUntilTheEventReturns) {
  Tools.SetTool(1, EncoderBody);
  AddSource(0, "a.avi");
  AddSource(0, "b.avi");
  int nested = 0;
  bool inside = false;
  Window.OnEvent = [&] {
    EXPECT_FALSE(inside) << "an event was delivered inside another";
    const size_t calls = Window.Calls.size();
    const int processed = Window.EventCount;
    inside = true;
    Engine->Tick();
    inside = false;
    EXPECT_EQ(Window.Calls.size(), calls);
    EXPECT_EQ(Window.EventCount, processed);
    ++nested;
  };
  Convert(0);
  EXPECT_GT(nested, 0);
  EXPECT_EQ(Window.EncoderList.OutputCell(1), Output.Path + "b.divx");
  EXPECT_EQ(Window.CountMessages(Success), 1);
}

// The run is the engine's from the request on: every event of it, the first included, sees it
// active, and a Convert asked for from inside any of them starts nothing. Once the run is
// over (ReadyForNextRun), a Convert is the next run's.
TEST_F(PollCycle, AConvertInsideARunsEventsStartsNothingUntilTheRunIsOver) {
  Tools.SetTool(1, "case \"$1\" in *bad*) exit 1;; esac\n" + EncoderBody);
  AddSource(0, "a.avi");
  AddSource(0, "bad.avi");
  AddSource(0, "gone.avi", false);
  int asked = 0;
  bool secondRunAsked = false;
  Window.OnEvent = [&] {
    if (!Engine->RunActive()) {
      // The last event of the run: the next run may start from here.
      if (!secondRunAsked) {
        secondRunAsked = true;
        Window.EncoderList.Rows.resize(1);
        Engine->StartRun();
      }
      return;
    }
    ++asked;
    Engine->StartRun();
    Engine->Tick();
  };
  Start(0);
  ASSERT_TRUE(RunStepByStep(*Engine, Window));
  EXPECT_GT(asked, 6) << "RunStarted, JobStarted, StepProgress, ... of both runs";
  ASSERT_TRUE(secondRunAsked);
  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 3u) << "a.avi and bad.avi, then a.avi again in the second run";
  EXPECT_EQ(Window.CountMessages(CantConvert), 2);
  EXPECT_EQ(Window.EncoderList.OutputCell(0), Output.Path + "a(1).divx");
  EXPECT_FALSE(Engine->RunActive());
}

// The window's event half keeps the look it gave the window instead of asking for it: whatever
// happens in a run, BusyLookGiven() is the window's visible panel at every moment the window can see.
TEST_F(PollCycle, TheEngineKnowsTheLookItGaveTheWindow) {
  struct TCase {
    const char* Name;
    int Tab, Format;
    std::vector<std::string> Rows;  // a name starting with "gone" is listed but never made
    bool FirstToolRunnable;
  } cases[] = {
      {"encoder rows, one gone", 0, 0, {"gone-a.avi", "one.avi", "gone-b.avi", "two.avi"}, true},
      {"the last row gone", 0, 0, {"one.avi", "gone.avi"}, true},
      {"only gone rows", 0, 0, {"gone.avi"}, true},
      {"MOV route", 1, *DecoderFormatIndex("mov"), {"movie.divx", "other.divx"}, true},
      {"a tool that cannot start", 0, 0, {"a.avi", "b.avi"}, false},
  };
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Tools.SetTool(1, EncoderBody);
    if (!c.FirstToolRunnable) ::chmod((Tools.Folder.Path + "velquin1.dll").c_str(), 0644);
    TFakeWindow window;
    TWindowEngine engine(window, Tools.Folder.Path);
    window.Tab = c.Tab;
    window.Format = c.Format;
    for (const std::string& row : c.Rows) {
      const std::string path = Sources.Path + row;
      if (row.rfind("gone", 0) != 0) WriteTextFile(path, "not really a video");
      window.ActiveList().AddRow(path, false);
    }
    bool seenBusy = false;
    int mismatches = 0;
    window.OnEvent = [&] {
      mismatches += window.BusyLookGiven() != window.BusyLook;
      seenBusy = seenBusy || window.BusyLookGiven();
    };
    engine.SetOutputDir(Output.Path);
    EXPECT_FALSE(window.BusyLookGiven());
    engine.StartRun();
    mismatches += window.BusyLookGiven() != window.BusyLook;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (window.TimerOn && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      engine.Tick();
      mismatches += window.BusyLookGiven() != window.BusyLook;
    }
    EXPECT_FALSE(window.TimerOn) << "the run did not end";
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(seenBusy, c.Name != std::string("only gone rows"));
    EXPECT_FALSE(window.BusyLookGiven());
    EXPECT_FALSE(window.BusyLook);
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry.path());
  }
}

// The window closed inside a call that lets window events run (the tick's message
// processing, a job start's, a modal message box): from there on no tool is started, the
// timer stays off and nothing more reaches the window; the tool of the moment is ended and an
// empty reserved output removed. Every such call of several whole runs is tried in turn.
TEST_F(PollCycle, ClosingInsideAnyCallThatLetsWindowEventsRunEndsTheRunThere) {
  const std::string encoder = "printf '%s\\r' '   12f ( 50%) 30.00fps'\nhead -c 1000 /dev/zero > \"$out\"\n";
  const std::string conversion =
      "printf '%s\\r' 'frame=   10 fps=0 q=2.0 size=     100kB time=41.50 bitrate= 404.3kbits/s'\n"
      "head -c 2000 /dev/zero > \"$out\"\n";
  struct TScenario {
    const char* Name;
    int Tab, Format;
    std::vector<std::string> Rows;  // names; "gone" ones are listed but not on disk
    std::string FirstTool, SecondTool;
    bool FirstToolRuns = true;
  } scenarios[] = {
      {"encoder, two rows", 0, 0, {"a.avi", "b.avi"}, encoder, "exit 0"},
      {"decoder, MP4", 1, 0, {"clip.divx"}, "exit 0", ProbeBody + conversion},
      {"decoder, MOV through its intermediate", 1, 3, {"movie.divx"}, encoder, ProbeBody + conversion},
      {"failed rows among good ones", 0, 0, {"bad.avi", "gone.avi", "good.avi"},
       "case \"$1\" in *bad*) exit 0;; esac\n" + encoder, "exit 0"},
      {"a tool that cannot start", 0, 0, {"a.avi"}, encoder, "exit 0", false},
  };
  for (const TScenario& scenario : scenarios) {
    SCOPED_TRACE(scenario.Name);
    Tools.SetTool(1, scenario.FirstTool);
    Tools.SetTool(2, scenario.SecondTool);
    if (!scenario.FirstToolRuns) ::chmod((Tools.Folder.Path + "velquin1.dll").c_str(), 0644);
    for (int closeAt = 1;; ++closeAt) {
      SCOPED_TRACE("closed in call " + std::to_string(closeAt));
      TFakeWindow window;
      TWindowEngine engine(window, Tools.Folder.Path);
      for (const auto& row : scenario.Rows)
        (scenario.Tab == 1 ? window.DecoderList : window.EncoderList)
            .AddRow(row.rfind("gone", 0) == 0 ? Sources.Path + row : MakeSource(row), false);
      int calls = 0;
      bool closed = false;
      size_t callsAtClose = 0;
      pid_t toolAtClose = 0;
      const auto maybeClose = [&] {
        if (closed || ++calls != closeAt) return;
        closed = true;
        // What the window's FormDestroy does: its timer stops, and the engine is told.
        window.TimerOn = false;
        toolAtClose = EngineToolInfo(engine).ProcessId;
        engine.Close();
        callsAtClose = window.Calls.size();
      };
      window.OnEvent = maybeClose;
      window.OnShowMessage = maybeClose;
      window.Tab = scenario.Tab;
      window.Format = scenario.Format;
      engine.SetOutputDir(Output.Path);
      engine.StartRun();
      ASSERT_TRUE(RunStepByStep(engine, window, [&] { return closed; }));
      if (!closed) {
        EXPECT_GT(closeAt, 3) << "the run let window events run only " << closeAt - 1 << " times";
        break;  // every such call of this run has been tried
      }
      // A timer event already queued, or the tool's end noticed late, changes nothing either.
      engine.Tick();
      engine.StartConvert();
      engine.StartRun();
      const std::vector<std::string> after(window.Calls.begin() + static_cast<long>(callsAtClose), window.Calls.end());
      EXPECT_EQ(after, std::vector<std::string>{}) << "the window was called after it closed";
      EXPECT_FALSE(window.TimerOn);
      EXPECT_EQ(EngineToolInfo(engine).ProcessId, toolAtClose) << "a tool was started after the close";
      if (toolAtClose > 0) {
        EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
        EXPECT_TRUE(Reaped(toolAtClose)) << "the tool of the moment was ended";
      }
      for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) {
        EXPECT_GT(std::filesystem::file_size(entry.path()), 0u) << "an empty output was left: " << entry.path();
        std::filesystem::remove(entry.path());
      }
    }
  }
}

// The case as a user meets it: the window closes while it shows the tick that found the probe
// ended, which has started the conversion: that tool is ended, and nothing is left of its job.
TEST_F(PollCycle, ClosingAfterTheTickThatFindsTheProbeEndedEndsTheConversion) {
  Tools.SetTool(2, ProbeBody + "trap '' TERM\nsleep 30\n");
  AddSource(1, "clip.divx");
  bool closed = false;
  pid_t conversion = 0;
  Window.OnEvent = [&] {
    if (closed || EngineState(*Engine).FStep < 2) return;
    closed = true;
    conversion = EngineToolInfo(*Engine).ProcessId;
    Window.TimerOn = false;
    Engine->Close();
  };
  Window.Tab = 1;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();
  ASSERT_TRUE(RunStepByStep(*Engine, Window));
  ASSERT_TRUE(closed);
  EXPECT_TRUE(Window.Messages.empty());
  Engine->Tick();
  EXPECT_EQ(EngineToolInfo(*Engine).ProcessId, conversion) << "no tool after the close";
  // It ignores SIGTERM: killed once its grace is over.
  EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(20000));
  EXPECT_TRUE(Reaped(conversion));
  EXPECT_FALSE(std::filesystem::exists(Output.Path + "clip.mp4")) << "the reserved name was given back";
}

// Two windows converting one source into one folder at the same time: each reserves its
// output's name when it chooses it, so the second sees the first's as taken.
TEST_F(PollCycle, TwoRunsIntoOneFolderAtOnceWriteTwoOutputs) {
  // Both tools wait until both runs have named their outputs; each writes its own path.
  const std::string go = Temp.Path + "go";
  Tools.SetTool(1, "while [ ! -e '" + go + "' ]; do sleep 0.01; done\nprintf '%s' \"$out\" > \"$out\"\n");
  const std::string source = MakeSource("clip.avi");
  TFakeWindow windows[2];
  std::unique_ptr<TWindowEngine> engines[2];
  for (int i = 0; i < 2; ++i) {
    engines[i] = std::make_unique<TWindowEngine>(windows[i], Tools.Folder.Path);
    windows[i].EncoderList.AddRow(source, false);
    engines[i]->SetOutputDir(Output.Path);
    engines[i]->StartRun();
    ASSERT_TRUE(windows[i].TimerOn);
  }
  WriteTextFile(go, "");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((windows[0].TimerOn || windows[1].TimerOn) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    for (int i = 0; i < 2; ++i) engines[i]->Tick();
  }
  const std::string outputs[] = {Output.Path + "clip.divx", Output.Path + "clip(1).divx"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FALSE(windows[i].TimerOn);
    EXPECT_EQ(windows[i].EncoderList.OutputCell(0), outputs[i]);
    EXPECT_EQ(ReadTextFile(outputs[i]), outputs[i]) << "written by its own run alone";
    EXPECT_EQ(windows[i].CountMessages(Success), 1);
  }
}

// The MOV route's intermediate is judged as an output is: one whose size cannot be taken
// fails the job, and the copy step never starts on it.
TEST_F(PollCycle, AnIntermediateWhoseSizeCannotBeTakenFailsTheJobWithoutACopyStep) {
  Tools.SetTool(2, ProbeBody + "head -c 3000 /dev/zero > \"$out\"\n");
  Tools.SetTool(1, "head -c 1500 /dev/zero > \"$out\"\nchmod 000 \"$out\"\n");
  AddSource(1, "movie.divx");
  // Root opens any file, so the tick that judges the intermediate runs without that privilege
  // (setfsuid drops it for this thread); the folders let that user look and clean up.
  const bool root = ::geteuid() == 0;
  if (root) {
    for (const auto& folder : {Temp.Path, Output.Path}) ::chmod(folder.c_str(), 0777);
  }
  Window.Tab = 1;
  Window.Format = 3;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  bool judged = false;
  while (Window.TimerOn && std::chrono::steady_clock::now() < deadline) {
    const TRunState& s = EngineState(*Engine);
    // Ticks only once the tool has exited, so the tick that ends the second step is always
    // the one that runs as the other user, however fast the machine.
    if (const TProcessInfo& tool = EngineToolInfo(*Engine); tool.ProcessId > 0 && !tool.Ended && !ToolHasExited(tool.ProcessId)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    const bool intermediateWritten = s.FStep == 2;
    if (intermediateWritten && root) ::setfsuid(65534);
    Engine->Tick();
    if (intermediateWritten && root) ::setfsuid(0);
    judged |= intermediateWritten;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ASSERT_TRUE(judged);
  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), 2u) << "no copy step";
  EXPECT_FALSE(std::filesystem::exists(ArgumentAfter(runs[1], "-o"))) << "the intermediate goes with its failed job";
  EXPECT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.CountMessages(CantConvert), 1);
  EXPECT_FALSE(std::filesystem::exists(Output.Path + "movie.mov"));
  ExpectIdleAfterRun();
}

TEST_F(PollCycle, StartingAStepWhileTheToolRunsEndsThatTool) {
  Tools.SetTool(1, "exec sleep 100");
  AddSource(0, "long.avi");
  Window.Tab = 0;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();
  ASSERT_TRUE(Engine->ToolRunning());
  const pid_t first = Engine->CurrentToolPid();
  const int firstPipe = EngineTool(*Engine).PipeEnds().OutputRead;

  Engine->StartConvert();
  const pid_t second = Engine->CurrentToolPid();
  EXPECT_NE(second, first);
  EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
  EXPECT_TRUE(Reaped(first));
  EXPECT_TRUE(Engine->ToolRunning());
  EXPECT_EQ(std::count(Window.Calls.begin(), Window.Calls.end(), "SetControlsEnabled(false)"), 1);
  EXPECT_GE(firstPipe, 0);

  Engine.reset();  // the window closes: the tool still running is ended too
  EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
  EXPECT_TRUE(Reaped(second));
}

TEST_F(PollCycle, AToolThatCannotBeStartedEndsTheRun) {
  Tools.SetTool(1, EncoderBody);
  ::chmod((Tools.Folder.Path + "velquin1.dll").c_str(), 0644);  // present but not runnable
  AddSource(0, "a.avi");
  AddSource(0, "b.avi");
  Convert(0);
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, "Can't start to convert video.");
  EXPECT_EQ(Window.Messages[0].Caption, "ERROR");
  EXPECT_EQ(Window.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_FALSE(Window.TimerOn);
  EXPECT_FALSE(Window.BusyLook);
  EXPECT_EQ(EngineState(*Engine).FCurrentIndex, 0) << "the run state keeps its values";
}

TEST_F(PollCycle, FileNamesReachTheToolWhole) {
  Tools.SetTool(1, "head -c 10 /dev/zero > \"$out\"");
  const std::vector<std::string> names = {"my clip.avi",     "say \"hi\".avi", "it's.avi",   "$(touch pwned).avi",
                                          "-rf clip.avi",    "`touch pwned2`.avi", "Ünïcödé ñ 視頻.avi", "a;b&c|d.avi"};
  for (const auto& name : names) AddSource(0, name);
  Convert(0);

  const auto runs = Tools.Runs();
  ASSERT_EQ(runs.size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string stem = names[i].substr(0, names[i].size() - 4);
    EXPECT_EQ(runs[i][1], Sources.Path + names[i]);
    EXPECT_EQ(ArgumentAfter(runs[i], "-o"), Output.Path + stem + ".divx");
    EXPECT_EQ(Window.EncoderList.OutputCell(static_cast<int>(i)), Output.Path + stem + ".divx");
  }
  for (const auto& folder : {std::string("."), Sources.Path, Output.Path, Tools.Folder.Path}) {
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned"));
    EXPECT_FALSE(std::filesystem::exists(folder + "/pwned2"));
  }
}

TEST_F(PollCycle, ReadPipeOutputReturnsEverythingInBoundedSlices) {
  Tools.SetTool(1, "seq 1 50000\nsleep 0.3");  // about 290 KB at once
  AddSource(0, "flood.avi");
  Window.Tab = 0;
  Engine->SetOutputDir(Output.Path);
  Engine->StartRun();
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::string expected;
  for (int i = 1; i <= 50000; ++i) expected += std::to_string(i) + "\n";
  while (all.size() < expected.size() && std::chrono::steady_clock::now() < deadline) {
    const std::string text = Engine->ReadPipeOutput();
    EXPECT_LE(text.size(), TConvertEngine::MaxReadPerPoll);
    all += text;
    if (text.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(all, expected);
}

TEST_F(PollCycle, AFloodingToolDoesNotHideItsLaterProgress) {
  Tools.SetTool(1, "seq 1 50000\nsleep 0.1\nprintf '%s\\r' '  9f ( 37%) '\nsleep 0.1\nprintf x > \"$out\"");
  AddSource(0, "flood.avi");
  Convert(0);
  EXPECT_TRUE(Contains(Window.Calls, "SetProgress(37)"));
  EXPECT_EQ(Window.CountMessages(Success), 1);
}

TEST_F(PollCycle, ACharacterCutBetweenTwoPollsArrivesWhole) {
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then\n"
                "  printf '\\303'\n"
                "  sleep 0.2\n"
                "  printf '\\251 Duration: 00:00:10.00, start: 0.000000, bitrate: 100 kb/s \\377\\n'\n"
                "  exit 1\n"
                "fi\n" + FfmpegConversionBody);
  AddSource(1, "accent.divx");
  Convert(1, 0);
  const auto& lines = EngineState(*Engine).FProbeLines;
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "\xC3\xA9 Duration: 00:00:10.00, start: 0.000000, bitrate: 100 kb/s \xEF\xBF\xBD\n");
  EXPECT_EQ(EngineState(*Engine).FDuration, 10u);
}

}  // namespace
