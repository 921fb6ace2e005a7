// Why a job failed, how far a run is, and Stop: the pieces alone and whole runs through fake
// tools with the engine's clock in the test's hand.
#include "engine_harness.h"
#include "output_formats.h"
#include "run_estimate.h"
#include "run_process.h"
#include "tool_text.h"

#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

namespace {

const std::string CantConvert = "Can't convert file.";
const std::string Stopped = "Conversion stopped.";

bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// The run's estimate -----------------------------------------------------------------------------

TEST(RunEstimate, TextsForTheCounterAndTheTimeLeft) {
  EXPECT_EQ(FileCounterText(3, 10), "File 3 of 10");
  const struct {
    int64_t Seconds;
    const char* Text;
  } cases[] = {
      {0, "about 5 s left"},          {3, "about 5 s left"},           {41, "about 45 s left"},
      {55, "about 55 s left"},        {56, "about 1 min left"},        {89, "about 1 min left"},
      {90, "about 2 min left"},       {150, "about 3 min left"},       {3569, "about 59 min left"},
      {3570, "about 1 h left"},       {4800, "about 1 h 20 min left"}, {36000, "about 10 h left"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.Seconds);
    EXPECT_EQ(TimeLeftText(expected.Seconds), expected.Text);
  }
}

TEST(RunEstimate, FromTheFinishedRowsThroughputAndTheCurrentBar) {
  TRunEstimate estimate;
  estimate.StartRun(1000);
  // Younger than five seconds: nothing to say yet, however far the bar is.
  EXPECT_EQ(estimate.SecondsLeft(5999, true, 100, 0.5, 2), std::nullopt);
  // No row finished: the current row's own pace, 50 media seconds in 10 s (its bar has stood
  // since it was first seen, so nothing better is known); the rows after it are taken to be as
  // long as this one.
  EXPECT_EQ(estimate.SecondsLeft(11000, true, 100, 0.5, 2), (50 + 2 * 100) / 5);
  // A bar that has not moved tells nothing.
  EXPECT_EQ(estimate.SecondsLeft(11000, true, 100, 0.0, 2), std::nullopt);

  // 100 media seconds done in 10 s; a failed row converted nothing and does not count.
  estimate.FinishRow(11000, 100, true);
  estimate.FinishRow(15000, 0, false);
  estimate.StartRow(15000);
  // The current row, 300 s long and half done, then one row of the average 100 s, at 10 per second.
  EXPECT_EQ(estimate.SecondsLeft(45000, true, 300, 0.5, 1), (150 + 100) / 10);
  // Its length not learned yet (its probe runs): the average stands for it.
  EXPECT_EQ(estimate.SecondsLeft(45000, true, 0, 0.0, 1), (100 + 100) / 10);
  // Counted by rows instead: one row in 10 s.
  EXPECT_EQ(estimate.SecondsLeft(45000, false, 300, 0.5, 1), 15);
}

TEST(RunEstimate, ARowOfUnknownLengthMakesEveryRowWeighTheSame) {
  TRunEstimate estimate;
  estimate.StartRun(0);
  estimate.FinishRow(10000, 0, true);  // its probe found no duration
  EXPECT_EQ(estimate.SecondsLeft(20000, true, 500, 0.5, 2), 25) << "half a row and two rows at 10 s each";
}

// A tool whose pace is known: each row starts up for a while, then its bar moves evenly to the
// end. The estimate is asked every half second of the run, as ticks would ask it.
struct TSimulatedRow {
  double StartUpSeconds, ConvertSeconds;
};

struct TEstimateSample {
  double AtSeconds;
  int Row;
  std::optional<int64_t> Estimate;
  double Truth;          // what was really left
  double MovingSeconds;  // how long the row's bar has moved; below 0 while it starts up
};

std::vector<TEstimateSample> SimulateRun(const std::vector<TSimulatedRow>& rows) {
  double total = 0;
  for (const TSimulatedRow& row : rows) total += row.StartUpSeconds + row.ConvertSeconds;
  TRunEstimate estimate;
  estimate.StartRun(0);
  std::vector<TEstimateSample> samples;
  double rowStart = 0;
  for (size_t index = 0; index < rows.size(); ++index) {
    const TSimulatedRow& row = rows[index];
    const double rowEnd = rowStart + row.StartUpSeconds + row.ConvertSeconds;
    if (index > 0) estimate.StartRow(static_cast<int64_t>(rowStart * 1000));
    for (double at = rowStart + 0.5; at < rowEnd - 1e-9; at += 0.5) {
      const double fraction = std::max(0.0, at - rowStart - row.StartUpSeconds) / row.ConvertSeconds;
      const int rowsAfter = static_cast<int>(rows.size() - index - 1);
      samples.push_back({at, static_cast<int>(index),
                         estimate.SecondsLeft(static_cast<int64_t>(at * 1000), false, 0, fraction, rowsAfter),
                         total - at, at - rowStart - row.StartUpSeconds});
    }
    estimate.FinishRow(static_cast<int64_t>(rowEnd * 1000), 0, true);
    rowStart = rowEnd;
  }
  return samples;
}

// Every row as fast as the first, each starting up for 3 s: once the first row's bar has moved
// for two seconds and more the estimate is right to the second, start-ups included, whenever a row's
// own pace is known; while a later row starts up (its bar stands) it is off by no more than
// that start-up. (The first row's pace taken from its start would say 204 s at 10 s, for
// 149 s left.)
TEST(RunEstimate, ARowsOwnPaceAndStartUpTellTheTimeLeftFromTheFirstRowOn) {
  for (const TEstimateSample& sample : SimulateRun({{3, 50}, {3, 50}, {3, 50}})) {
    SCOPED_TRACE(sample.AtSeconds);
    if (sample.AtSeconds < 5.5) {
      EXPECT_EQ(sample.Estimate, std::nullopt) << "the run is too young, or the bar has not moved long enough";
      continue;
    }
    ASSERT_TRUE(sample.Estimate.has_value());
    // A bar is first seen moving at the first half second, and its pace told two seconds later.
    EXPECT_NEAR(static_cast<double>(*sample.Estimate), sample.Truth, sample.MovingSeconds >= 2.5 ? 1.0 : 3.5);
  }
}

// The second and third rows take twice as long as the first. The second row's rest is timed at
// its own pace as soon as that is known, so the estimate is never as low as the finished row's
// pace alone makes it, and the last row's is right to the second.
TEST(RunEstimate, ARowWhosePaceChangesIsTimedAtItsOwnPace) {
  const auto samples = SimulateRun({{1, 10}, {1, 20}, {1, 20}});
  for (const TEstimateSample& sample : samples) {
    SCOPED_TRACE(sample.AtSeconds);
    if (sample.Row == 0 || !sample.Estimate) continue;
    const double rowStart = sample.Row == 1 ? 11 : 32;
    const double fraction = std::max(0.0, sample.AtSeconds - rowStart - 1) / 20;
    if (sample.AtSeconds - rowStart - 1 < 2.5) continue;  // its own pace not told yet
    if (sample.Row == 1) {
      // Its own rest (20 s a row), then one row at somewhere between the first row's pace and its own.
      const double ownRest = (1 - fraction) * 20;
      EXPECT_GE(static_cast<double>(*sample.Estimate), ownRest + 11 - 1);
      EXPECT_LE(static_cast<double>(*sample.Estimate), ownRest + 21 + 1);
      EXPECT_GT(static_cast<double>(*sample.Estimate), (1 - fraction) * 11 + 11 + 1)
          << "as low as the finished row's pace alone makes it";
    } else {
      EXPECT_NEAR(static_cast<double>(*sample.Estimate), sample.Truth, 1.0);
    }
  }
  EXPECT_TRUE(std::any_of(samples.begin(), samples.end(), [](const TEstimateSample& s) { return s.Row == 2 && s.Estimate; }));
}

// Whole runs ----------------------------------------------------------------------------------

// A fake tool waits for a file named after its output with ".go" before it writes the output.
const std::string WaitForGo = "while [ ! -e \"$out.go\" ]; do sleep 0.01; done\n";

class RunControl : public TEngineRunTest {
protected:
  void SetUp() override {
    TEngineRunTest::SetUp();
    Engine->SetClock([this] { return Now; });
  }

  // Ticks as the timer would, faster, until done() holds; false after the timeout.
  template <class TPredicate>
  bool TickUntil(TPredicate done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      Engine->Tick();
    }
    return true;
  }

  TFakeWindow::TRunPosition LastPosition() const {
    return Window.RunPositions.empty() ? TFakeWindow::TRunPosition{} : Window.RunPositions.back();
  }

  int64_t Now = 0;
};

TEST_F(RunControl, AFailedJobsBoxAndRowCarryWhatTheToolLastSaid) {
  Tools.SetTool(1,
                "case \"$1\" in *good*) head -c 10 /dev/zero > \"$out\"; exit 0 ;; esac\n"
                "printf '%s\\r' 'Pos:   0.0s      1f (10%)  0.00fps'\n"
                "printf '%s\\n' 'Opening video decoder' '' 'clip: cannot write: No space left on device'\n"
                "printf '%s\\r' '   24f (100%) 30.00fps'\n"
                "exit 1");
  AddSource(0, "bad.avi");
  AddSource(0, "good.avi");
  Start(0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  ASSERT_EQ(Window.Messages.size(), 2u);
  EXPECT_EQ(Window.Messages[0].Text, CantConvert);
  EXPECT_EQ(Window.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Window.Messages[0].Icon, TMessageIcon::Error);
  const std::string reason = "Opening video decoder\nclip: cannot write: No space left on device";
  EXPECT_EQ(Window.Messages[0].Reason, reason);
  EXPECT_EQ(Window.Messages[1].Reason, "") << "the success box has no reason";
  EXPECT_EQ(Window.EncoderList.FailureMarks, (std::map<int, std::string>{{0, reason}}));
  EXPECT_EQ(Window.EncoderList.OutputCell(0), "");

  // The marks stay until the list's next run, which takes them away.
  Tools.SetTool(1, "head -c 10 /dev/zero > \"$out\"");
  Window.Messages.clear();
  Start(0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  EXPECT_TRUE(Window.EncoderList.FailureMarks.empty());
}

// The decoder's reason is the failed step's: never the probe's "no output file" line.
TEST_F(RunControl, ADecoderJobsReasonIsItsFailedStepsOwn) {
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then\n"
                "  printf '%s\\n' '  Duration: 00:00:10.00, start: 0.000000, bitrate: 850 kb/s'\n"
                "  printf '%s\\n' 'At least one output file must be specified'; exit 1\n"
                "fi\n"
                "exit 1");
  AddSource(1, "clip.divx");
  Start(1, 0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, CantConvert);
  EXPECT_EQ(Window.Messages[0].Reason, NoReasonText);
  EXPECT_EQ(Window.DecoderList.FailureMarks.at(0), NoReasonText);
}

// An output folder that goes, or stops taking files, mid-run: the job that meets it fails with
// the folder and the system's reason in one box, and the rows after it are not tried. The tool
// does it to the folder while it converts the second row.
TEST_F(RunControl, AnOutputFolderThatFailsEndsTheRunWithOneBox) {
  const std::string folder = Output.Path.substr(0, Output.Path.size() - 1);
  const bool root = ::geteuid() == 0;
  const struct {
    const char* Name;
    int Tab;
    std::string Damage;  // shell, on "$d", the output folder
    std::string Reason;
  } cases[] = {
      {"removed", 0, "rm -r \"$d\"", folder + ": No such file or directory"},
      {"replaced by a file", 1, "rm -r \"$d\"; : > \"$d\"", folder + ": Not a directory"},
      // Permission bits bind no root; the window's fault test makes a read-only mount instead.
      {"made read-only", 0, root ? "" : "chmod 555 \"$d\"", folder + ": Permission denied"},
      // A full disk or quota is freed again by the tool's own cleanup: its last words tell it,
      // as the real tools write them.
      {"full", 0, "echo \"$out: No space left on device\" >&2", folder + ": No space left on device"},
      {"over quota", 1, "printf 'x\\n%s\\n' \"$out: Disk quota exceeded\" >&2", folder + ": Disk quota exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (c.Damage.empty()) continue;
    Window = TFakeWindow();
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
    std::filesystem::remove_all(folder);  // a file, after the case that replaced it by one
    std::filesystem::create_directories(Output.Path);
    const std::string body = "case \"$*\" in *second*) d=$(dirname \"$out\"); " + c.Damage +
                             "; exit 1;; esac\nprintf converted > \"$out\"\n";
    Tools.SetTool(1, body);
    Tools.SetTool(2, "if [ $# -eq 2 ]; then printf '  Duration: 00:00:10.00, start: 0.0, bitrate: 850 kb/s\\n'; "
                     "exit 1; fi\n" + body);
    std::filesystem::remove(Tools.ArgsLog);
    for (const char* name : {"first.avi", "second.avi", "third.avi"}) AddSource(c.Tab, name);
    Start(c.Tab, 0);
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_EQ(Window.Messages[0].Text, CantConvert);
    EXPECT_EQ(Window.Messages[0].Reason, c.Reason);
    const auto& list = static_cast<TFakeList&>(Window.ActiveList());
    EXPECT_NE(list.OutputCell(0), "");
    EXPECT_EQ(list.OutputCell(1), "");
    EXPECT_EQ(list.OutputCell(2), "");
    EXPECT_EQ(list.FailureMarks, (std::map<int, std::string>{{1, c.Reason}})) << "the third row was not tried";
    for (const auto& run : Tools.Runs()) EXPECT_FALSE(Contains(run, Sources.Path + "third.avi"));
    EXPECT_FALSE(Window.BusyLook);
    EXPECT_FALSE(Engine->RunActive());
    ::chmod(Output.Path.c_str(), 0755);
  }
}

TEST_F(RunControl, AJobThatCannotStartSaysWhy) {
  Tools.SetTool(1, "head -c 10 /dev/zero > \"$out\"");
  const std::string gone = AddSource(0, "gone.avi");
  std::filesystem::remove(gone);
  Start(0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, CantConvert);
  EXPECT_EQ(Window.Messages[0].Reason, "The source file is not there any more.");
}

TEST_F(RunControl, AToolThatCannotBeStartedIsNamedWithTheSystemsReason) {
  Tools.SetTool(1, "exit 0");
  ::chmod((Tools.Folder.Path + "velquin1.dll").c_str(), 0644);
  AddSource(0, "a.avi");
  Start(0);
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, "Can't start to convert video.");
  EXPECT_EQ(Window.Messages[0].Reason, Tools.Folder.Path + "velquin1.dll: Permission denied");
  EXPECT_EQ(Window.EncoderList.FailureMarks.at(0), Window.Messages[0].Reason);
}

// A tool killed by a signal it did not get from the engine (a crash, the OOM killer) fails
// its job with that signal as the reason, in the box and the row's mark alike.
TEST_F(RunControl, AToolKilledByASignalFailsItsJobWithThatSignal) {
  const struct {
    const char* Name;
    int Tab;
    std::string FirstTool, SecondTool;
    std::string Reason;
  } cases[] = {
      {"the first tool crashes", 0, "printf 'Opening video decoder\\n'\nulimit -c 0\nkill -SEGV $$", "exit 0",
       "velquin1.dll stopped unexpectedly (signal 11, Segmentation fault)"},
      {"the second tool is killed after its probe", 1, "exit 0",
       "if [ $# -eq 2 ]; then printf '  Duration: 00:00:10.00, start: 0.0, bitrate: 850 kb/s\\n'; exit 1; fi\n"
       "kill -KILL $$",
       "velquin2.dll stopped unexpectedly (signal 9, Killed)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Window = TFakeWindow();
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
    Tools.SetTool(1, c.FirstTool);
    Tools.SetTool(2, c.SecondTool);
    AddSource(c.Tab, "clip.avi");
    Start(c.Tab, 0);
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_EQ(Window.Messages[0].Text, CantConvert);
    EXPECT_EQ(Window.Messages[0].Reason, c.Reason);
    EXPECT_EQ(Window.ActiveList().OutputCell(0), "");
    EXPECT_EQ(static_cast<TFakeList&>(Window.ActiveList()).FailureMarks.at(0), c.Reason);
    EXPECT_TRUE(std::filesystem::is_empty(Output.Path)) << "the reserved name is given back";
  }
}

// "File n of m" from the first step on, and the time left once the run is five seconds old:
// from the current row's own pace first, then from the finished rows' media seconds per second.
TEST_F(RunControl, TheRunsPositionFollowsTheRowsAndTheClock) {
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then\n"
                "  case \"$2\" in *long*) d=00:05:00.00 ;; *) d=00:01:40.00 ;; esac\n"
                "  printf '  Duration: %s, start: 0.000000, bitrate: 850 kb/s\\n' $d; exit 1\n"
                "fi\n"
                "case \"$*\" in *long*) t=150.00 ;; *) t=50.00 ;; esac\n"
                "printf 'frame= 1 q=2.0 size= 1kB time=%s bitrate= 1.0kbits/s\\r' $t\n" +
                    WaitForGo + "head -c 10 /dev/zero > \"$out\"");
  for (const char* name : {"first.divx", "long.divx", "last.divx"}) AddSource(1, name);
  Start(1, 0);
  ASSERT_TRUE(TickUntil([&] { return Window.Progress == 50; }));
  Now = 4000;
  Engine->Tick();
  EXPECT_EQ(LastPosition().File, "File 1 of 3");
  EXPECT_EQ(LastPosition().TimeLeft, "") << "the run is younger than five seconds";
  EXPECT_DOUBLE_EQ(Window.Speed, 50.0 / 4) << "the tool's media seconds per second of its own";

  // 50 of 100 media seconds in 10 s: 50 left of this row and 200 of the two rows after it.
  Now = 10000;
  Engine->Tick();
  EXPECT_EQ(LastPosition().TimeLeft, "about 50 s left");
  EXPECT_DOUBLE_EQ(Window.Speed, 5.0);

  // The first row ends at 10 s; the second, 300 s long, is half done at 40 s: 150 of it and
  // 100 of the last row left, at the first row's 10 media seconds per second.
  WriteTextFile(Output.Path + "first.mp4.go", "");
  ASSERT_TRUE(TickUntil([&] { return LastPosition().File == "File 2 of 3" && Window.Progress == 50; }));
  EXPECT_EQ(Window.Speed, 0.0) << "its tool has run for less than a second of the clock";
  Now = 40000;
  Engine->Tick();
  EXPECT_EQ(LastPosition().TimeLeft, "about 25 s left");
  EXPECT_DOUBLE_EQ(Window.Speed, 150.0 / 30) << "timed from its own tool's start";

  WriteTextFile(Output.Path + "long.mp4.go", "");
  WriteTextFile(Output.Path + "last.mp4.go", "");
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  EXPECT_EQ(Window.DecoderList.OutputCell(2), Output.Path + "last.mp4");
}

// A job that kept only the readable part of a damaged source: converted, with a mark on its
// row, and the run's end as ever. Told by the tool's damage line alone: an output much shorter
// than the probe's length, without it, is a whole source whose streams end early.
TEST_F(RunControl, AJobThatConvertedOnlyTheReadablePartIsMarkedAndCountsAsConverted) {
  const std::string damageLine =
      "printf 'Damage skipped: converted 5.80 s%s, the rest of the source could not be read\\n' \"$of\" >&2\n";
  const std::string probe =
      "if [ $# -eq 2 ]; then printf '  Duration: 00:00:40.10, start: 0.0, bitrate: 850 kb/s\\n'; exit 1; fi\n";
  const std::string lsize = "printf 'frame= 9 q=2.0 Lsize= 9kB time=%s bitrate= 1.0kbits/s\\n' \"$t\"\n";
  const std::string write = "printf converted > \"$out\"\n";
  const struct {
    const char* Name;
    int Tab, Format;
    std::string FirstTool, SecondTool;
    std::optional<std::pair<double, double>> Mark;  // converted, source
  } cases[] = {
      {"the first tool says it, of a length", 0, 0, "of=' of 40.10 s'\n" + damageLine + write, "exit 1",
       std::pair{5.8, 40.1}},
      {"the first tool says it, no length", 0, 0, "of=''\n" + damageLine + write, "exit 1", std::pair{5.8, 0.0}},
      {"a short output against the probe, without the damage line", 1, 0, "exit 1", probe + "t=5.80\n" + lsize + write,
       std::nullopt},
      {"the second tool says it", 1, 0, "exit 1", probe + "of=' of 40.10 s'\n" + damageLine + "t=5.80\n" + lsize + write,
       std::pair{5.8, 40.1}},
      {"the MOV route's intermediate step says it", 1, 3, "of=' of 40.10 s'\n" + damageLine + write,
       probe + "t=5.80\n" + lsize + write, std::pair{5.8, 40.1}},
      {"an output of the probe's length", 1, 0, "exit 1", probe + "t=40.08\n" + lsize + write, std::nullopt},
      {"a short output of a tool that ended early", 1, 0, "exit 1",
       probe + "printf 'frame= 9 q=2.0 size= 9kB time=5.80 bitrate= 1.0kbits/s\\r'\n" + write, std::nullopt},
      {"a failed job's line is no mark", 0, 0, "of=''\n" + damageLine + "exit 1", "exit 1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Window = TFakeWindow();
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    Tools.SetTool(1, c.FirstTool);
    Tools.SetTool(2, c.SecondTool);
    AddSource(c.Tab, "damaged.avi");
    Start(c.Tab, c.Format);
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
    const auto& list = static_cast<TFakeList&>(Window.ActiveList());
    if (!c.Mark) {
      EXPECT_TRUE(list.PartlyConverted.empty());
      continue;
    }
    EXPECT_NE(list.OutputCell(0), "");
    EXPECT_EQ(list.PartlyConverted, (std::map<int, std::pair<double, double>>{{0, *c.Mark}}));
    EXPECT_TRUE(list.FailureMarks.empty());
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_EQ(Window.Messages[0].Text, "Success conversion, Output files save in the output folder.");
    // The list's next run takes the mark away with its outputs.
    Tools.SetTool(1, write);
    Tools.SetTool(2, probe + "t=40.08\n" + lsize + write);
    Start(c.Tab, c.Format);
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
    EXPECT_TRUE(list.PartlyConverted.empty());
    EXPECT_NE(list.OutputCell(0), "");
  }
}

TEST_F(RunControl, StopWithoutARunDoesNothing) {
  Engine->StopRun();
  EXPECT_FALSE(Engine->Stopping());
  EXPECT_TRUE(Window.Calls.empty());
}

// A tool that ignores SIGTERM gets StopGraceMs of the engine's clock, then SIGKILL.
TEST_F(RunControl, AToolThatIgnoresTheRequestToEndIsKilledAfterTheGrace) {
  Tools.SetTool(1, "trap '' TERM\nprintf '%s\\r' '   12f ( 50%) 30.00fps'\nexec sleep 1000");
  AddSource(0, "clip.avi");
  Start(0);
  ASSERT_TRUE(TickUntil([&] { return Window.Progress == 50; }));
  const pid_t tool = Engine->CurrentToolPid();
  Now = 1000;
  Engine->StopRun();
  EXPECT_TRUE(Engine->Stopping());
  EXPECT_TRUE(Window.TimerOn);
  for (int tick = 0; tick < 20; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Engine->Tick();
  }
  EXPECT_FALSE(Reaped(tool)) << "SIGTERM is ignored and the grace has not passed";
  EXPECT_TRUE(Window.Messages.empty());
  EXPECT_TRUE(Window.BusyLook);

  Now = 1000 + TConvertEngine::StopGraceMs;
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  EXPECT_TRUE(Reaped(tool));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, Stopped);
  EXPECT_EQ(Window.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Window.Messages[0].Icon, TMessageIcon::Information);
  EXPECT_FALSE(Window.BusyLook);
  EXPECT_EQ(Window.Calls.back(), "SetControlsEnabled(true)");
  EXPECT_FALSE(Engine->Stopping());
  EXPECT_EQ(EngineState(*Engine).FCurrentIndex, -1);
  EXPECT_TRUE(std::filesystem::is_empty(Output.Path));
}

// Stop pressed while the window shows the tick that started the next step: that step's tool
// is asked to end, the run ends stopped, and no later row is started.
TEST_F(RunControl, StopDuringAStepChangeStartsNothingMore) {
  Tools.SetTool(2,
                "if [ $# -eq 2 ]; then printf '  Duration: 00:00:10.00, start: 0.0, bitrate: 850 kb/s\\n'; exit 1; fi\n"
                "exec sleep 1000");
  AddSource(1, "a.divx");
  AddSource(1, "b.divx");
  Window.OnEvent = [&] {
    if (EngineState(*Engine).FStep == 2 && !Engine->Stopping()) Engine->StopRun();
  };
  Start(1, 0);
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  for (const auto& run : Tools.Runs())
    EXPECT_EQ(std::count(run.begin(), run.end(), Sources.Path + "b.divx"), 0) << "the next row was started";
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, Stopped);
  EXPECT_TRUE(std::filesystem::is_empty(Output.Path));
  EXPECT_EQ(Window.DecoderList.OutputCell(0), "");
  EXPECT_FALSE(Window.BusyLook);
}

// The window closed while the "Conversion stopped." box shows (it is modal: window events run
// there): nothing more is shown or set, and the stopped row's empty reserved name is gone.
TEST_F(RunControl, ClosingTheWindowInsideTheStoppedBoxEndsEverything) {
  Tools.SetTool(1, "exec sleep 1000");
  AddSource(0, "a.avi");
  AddSource(0, "b.avi");
  Start(0);
  const pid_t tool = Engine->CurrentToolPid();
  ASSERT_GT(tool, 0);
  EXPECT_TRUE(std::filesystem::exists(Output.Path + "a.divx")) << "the name is reserved while the row runs";
  Window.OnShowMessage = [&] { Engine->Close(); };
  Engine->StopRun();
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  EXPECT_TRUE(Reaped(tool));
  ASSERT_EQ(Window.Messages.size(), 1u);
  EXPECT_EQ(Window.Messages[0].Text, Stopped);
  EXPECT_EQ(Window.Calls.back(), "ShowMessage(" + Stopped + ")") << "nothing after the box";
  EXPECT_TRUE(std::filesystem::is_empty(Output.Path));
  Engine->Tick();
  Engine->StopRun();
  EXPECT_EQ(Window.Messages.size(), 1u);
}

// Stop pressed while the window shows the tick that ended the last row's job (its bar at 50
// before the job's end reaches the window): the run was over, so the Stop stops nothing, and
// the run's end is told as it happened, in one box.
TEST_F(RunControl, StopAfterTheTickThatEndsTheLastJobStopsNothing) {
  const struct {
    const char* Name;
    const char* Body;
    bool Converted;
  } cases[] = {{"converted", "printf '%s\\r' '   12f ( 50%) 30.00fps'\nhead -c 10 /dev/zero > \"$out\"", true},
               {"failed", "printf '%s\\r' '   12f ( 50%) 30.00fps'\nexit 1", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    Window = TFakeWindow();
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
    Tools.SetTool(1, c.Body);
    AddSource(0, "clip.avi");
    Window.OnEvent = [&] {
      if (Window.Progress == 50 && Window.BusyLook && !Engine->Stopping()) Engine->StopRun();
    };
    Start(0);
    ASSERT_TRUE(RunStepByStep(*Engine, Window));
    ASSERT_EQ(Window.Messages.size(), 1u) << Window.Messages.back().Text;
    EXPECT_EQ(Window.Messages[0].Text, c.Converted ? TWindowOps::SuccessText : TWindowOps::CantConvertText);
    const std::string output = Output.Path + "clip.divx";
    EXPECT_EQ(Window.EncoderList.OutputCell(0), c.Converted ? output : "");
    EXPECT_EQ(std::filesystem::exists(output), c.Converted);
    EXPECT_FALSE(Window.BusyLook);
    EXPECT_EQ(EngineState(*Engine).FCurrentIndex, -1);
  }
}

}  // namespace

namespace {

// Pause ------------------------------------------------------------------------------------------

// Waits until a process is stopped (want) or no longer stopped; false after a few seconds.
bool WaitForStopped(pid_t pid, bool want) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((ProcessState(pid) == 'T') != want) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// Pause suspends the tool and the run: ticks move nothing, even once the tool could finish,
// the counter line says "Paused", and the paused time is left out of the time left. Resume goes
// on where the run was.
TEST_F(RunControl, PauseSuspendsTheToolAndTheRunAndTheEstimateLeavesThePausedTimeOut) {
  Tools.SetTool(1, "printf '%s\\r' '   12f ( 50%) 30.00fps'\n"
                   "while [ ! -e \"$out.go\" ]; do sleep 0.01; done\n"
                   "head -c 10 /dev/zero > \"$out\"");
  AddSource(0, "a.avi");
  AddSource(0, "b.avi");
  Start(0);
  ASSERT_TRUE(TickUntil([&] { return Window.Progress == 50; }));
  Now = 10000;
  Engine->Tick();
  const TFakeWindow::TRunPosition before = LastPosition();
  EXPECT_EQ(before.TimeLeft, "about 30 s left") << "half a row in 10 s, one more row after it";
  const pid_t tool = Engine->CurrentToolPid();

  Engine->PauseRun();
  EXPECT_TRUE(Engine->Paused());
  EXPECT_TRUE(WaitForStopped(tool, true)) << "the tool is suspended";
  EXPECT_EQ(LastPosition().File, "Paused");
  EXPECT_EQ(LastPosition().TimeLeft, "");
  Now = 10000 + 3600 * 1000;  // an hour paused
  // The second row's tool may finish at once; the first one's only once the estimate after
  // the pause is read, so that no machine's speed lets its row end before that tick.
  WriteTextFile(Output.Path + "b.divx.go", "");
  const size_t calls = Window.Calls.size();
  for (int tick = 0; tick < 20; ++tick) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Engine->Tick();
  }
  EXPECT_EQ(Window.Calls.size(), calls) << "a paused run moves nothing";
  EXPECT_EQ(ProcessState(tool), 'T');
  EXPECT_EQ(LastPosition().File, "Paused");

  Engine->ResumeRun();
  EXPECT_FALSE(Engine->Paused());
  EXPECT_TRUE(WaitForStopped(tool, false)) << "the tool goes on";
  EXPECT_EQ(LastPosition().File, "File 1 of 2");
  Engine->Tick();
  EXPECT_EQ(LastPosition().TimeLeft, before.TimeLeft) << "the hour paused is not counted";
  WriteTextFile(Output.Path + "a.divx.go", "");
  ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
  EXPECT_EQ(Window.EncoderList.OutputCell(1), Output.Path + "b.divx");
  EXPECT_EQ(Window.CountMessages(TWindowOps::SuccessText), 1);
}

// Stop while paused continues the tool after asking it to end, so that it can end and clean
// up; the window closed while paused kills it as it is. Neither leaves the reserved name.
TEST_F(RunControl, StopOrCloseWhilePausedEndsTheSuspendedTool) {
  // The tool writes a partial file of its own and removes it when told to end (its handler is
  // in place before the file shows, so a test that sees the file can stop it at once).
  Tools.SetTool(1, "partial=\"$out.partial\"\n"
                   "trap 'rm -f \"$partial\"; exit 1' TERM\n"
                   ": > \"$partial\"\n"
                   "while :; do sleep 0.01; done");
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    for (const auto& entry : std::filesystem::directory_iterator(Output.Path)) std::filesystem::remove(entry);
    Window = TFakeWindow();
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
    Engine->SetClock([this] { return Now; });
    AddSource(0, "clip.avi");
    Start(0);
    ASSERT_TRUE(TickUntil([&] { return std::filesystem::exists(Output.Path + "clip.divx.partial"); }));
    const pid_t tool = Engine->CurrentToolPid();
    Engine->PauseRun();
    ASSERT_TRUE(WaitForStopped(tool, true));
    if (close) {
      Engine->Close();
      EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
      EXPECT_TRUE(Reaped(tool));
      EXPECT_FALSE(std::filesystem::exists(Output.Path + "clip.divx")) << "the reserved name was given back";
      continue;
    }
    Engine->StopRun();  // the engine's clock stands still: the tool is never killed, it ends by itself
    EXPECT_FALSE(Engine->Paused());
    ASSERT_TRUE(RunUntilTimerOff(*Engine, Window));
    EXPECT_TRUE(Reaped(tool));
    ASSERT_EQ(Window.Messages.size(), 1u);
    EXPECT_EQ(Window.Messages[0].Text, Stopped);
    EXPECT_TRUE(std::filesystem::is_empty(Output.Path)) << "the tool removed its partial file itself";
  }
}

}  // namespace
