// A long run must leave no descriptor open and no child unreaped. Counted per process, so
// this runs in an executable of its own where no other test's children or files interfere.
#include "engine_harness.h"

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

bool NoChildLeft() {
  int status = 0;
  return ::waitpid(-1, &status, WNOHANG) == -1 && errno == ECHILD;
}

TEST(PollCycleRelease, FiveHundredJobsLeaveNoDescriptorAndNoChildBehind) {
  TFakeTools tools;
  tools.SetTool(1, "printf '%s\\n' '  1f (100%) '\nprintf x > \"$out\"");
  TTempDir sources, output;
  TFakeWindow window;
  constexpr int Jobs = 500;
  for (int i = 0; i < Jobs; ++i) {
    const std::string path = sources.Path + "clip" + std::to_string(i) + ".avi";
    WriteTextFile(path, "x");
    window.EncoderList.AddRow(path, false);
  }
  ASSERT_TRUE(NoChildLeft());
  const size_t before = OpenDescriptors();
  {
    TWindowEngine engine(window, tools.Folder.Path);
    engine.SetOutputDir(output.Path);
    engine.StartRun();
    ASSERT_TRUE(RunUntilTimerOff(engine, window, std::chrono::seconds(120), std::chrono::milliseconds(1)));
    EXPECT_EQ(OpenDescriptors(), before) << "with the engine still alive after the run";
    EXPECT_TRUE(NoChildLeft());
    EXPECT_EQ(window.CountMessages("Success conversion, Output files save in the output folder."), 1);
    EXPECT_EQ(window.CountMessages("Can't convert file."), 0);
    EXPECT_EQ(tools.Runs().size(), static_cast<size_t>(Jobs));
    EXPECT_EQ(window.EncoderList.OutputCell(Jobs - 1), output.Path + "clip" + std::to_string(Jobs - 1) + ".divx");
  }
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(NoChildLeft());
}

TEST(PollCycleRelease, AbandonedToolsAreReapedToo) {
  // Tools that never end, each replaced by the next step or by closing the window.
  TFakeTools tools;
  tools.SetTool(1, "exec sleep 100");
  TTempDir sources, output;
  TFakeWindow window;
  WriteTextFile(sources.Path + "a.avi", "x");
  window.EncoderList.AddRow(sources.Path + "a.avi", false);
  ASSERT_TRUE(NoChildLeft());
  const size_t before = OpenDescriptors();
  {
    TWindowEngine engine(window, tools.Folder.Path);
    engine.SetOutputDir(output.Path);
    engine.StartRun();
    for (int i = 0; i < 20; ++i) engine.StartConvert();
    EXPECT_TRUE(engine.ToolRunning());
  }
  // Ended and reaped off the closing thread, within their grace.
  ASSERT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
  EXPECT_EQ(OpenDescriptors(), before);
  EXPECT_TRUE(NoChildLeft());
}

}  // namespace
