#pragma once

// Temporary folders, fake tools written as shell scripts, and a tick loop for engine tests.

#include "fake_window.h"
#include "convert_engine.h"
#include "engine_state_access.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// A program folder holding fake "velquin1.dll" and "velquin2.dll". Every tool run appends
// its arguments ($0 first) to ArgsLog. Before the body runs, $out is the path after "-o"
// (the first tool's output), or else the last argument when there are more than two (the
// second tool's output); the second tool's probe ("-i" source) has $# = 2 and no $out.
class TFakeTools {
public:
  TFakeTools() : ArgsLog(Folder.Path + "args.log") {}

  void SetTool(int kind, const std::string& body) {
    const std::string path = Folder.Path + (kind == 1 ? "velquin1.dll" : "velquin2.dll");
    const std::string script =
        "#!/bin/sh\n"
        "{ echo @@; printf '%s\\n' \"$0\" \"$@\"; } >> '" + ArgsLog + "'\n"
        "out=''; prev=''; last=''\n"
        "for a in \"$@\"; do\n"
        "  if [ \"$prev\" = \"-o\" ]; then out=$a; fi\n"
        "  prev=$a; last=$a\n"
        "done\n"
        "if [ -z \"$out\" ] && [ $# -gt 2 ]; then out=$last; fi\n" +
        body + "\n";
    // Written to a new name and renamed, so no half-written file is ever executed.
    WriteTextFile(path + ".new", script);
    ::chmod((path + ".new").c_str(), 0755);
    std::filesystem::rename(path + ".new", path);
  }

  // Each tool run's arguments, $0 first.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> runs;
    std::istringstream in(ReadTextFile(ArgsLog));
    for (std::string line; std::getline(in, line);) {
      if (line == "@@")
        runs.emplace_back();
      else if (!runs.empty())
        runs.back().push_back(line);
    }
    return runs;
  }

  TTempDir Folder;
  std::string ArgsLog;
};

// Ticks the engine, as the 100 ms timer would but faster, until the run switches the timer
// off; false when it is still on after the timeout.
inline bool RunUntilTimerOff(TWindowEngine& engine, TFakeWindow& window,
                             std::chrono::milliseconds timeout = std::chrono::seconds(30),
                             std::chrono::milliseconds interval = std::chrono::milliseconds(2)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (window.TimerOn) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(interval);
    engine.Tick();
  }
  return true;
}

// Whether the child pid has exited, asked without reaping it (the engine reaps its tools itself).
inline bool ToolHasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// Ticks the engine only once the tool it started last has exited, so every tick reads all of
// that tool's text and ends its step: the run makes the same calls in the same order on any
// machine, however fast. Stops early once stop() holds. False when the run has not ended
// within the timeout.
inline bool RunStepByStep(TWindowEngine& engine, TFakeWindow& window, const std::function<bool()>& stop = {},
                          std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (window.TimerOn && !(stop && stop())) {
    const TProcessInfo& tool = EngineToolInfo(engine);
    while (tool.ProcessId > 0 && !tool.Ended && !ToolHasExited(tool.ProcessId)) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    engine.Tick();
  }
  return true;
}

inline bool Contains(const std::vector<std::string>& items, const std::string& item) {
  for (const auto& i : items)
    if (i == item) return true;
  return false;
}

// Whole runs through fake tools: a fresh engine over the fake tools' folder, sources and an
// output folder of the test's own, and the MOV route's intermediates in a temporary folder of
// its own ($TMPDIR for the test's length).
class TEngineRunTest : public ::testing::Test {
protected:
  void SetUp() override {
    const char* old = ::getenv("TMPDIR");
    FOldTmpDir = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("TMPDIR", Temp.Path.c_str(), 1);
    Engine = std::make_unique<TWindowEngine>(Window, Tools.Folder.Path);
  }
  void TearDown() override {
    Engine.reset();
    if (FOldTmpDir)
      ::setenv("TMPDIR", FOldTmpDir->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
  }

  // A source file in the list of the given tab; missing ones are only listed.
  std::string AddSource(int tab, const std::string& name, bool create = true) {
    const std::string path = Sources.Path + name;
    if (create) WriteTextFile(path, "not really a video");
    (tab == 1 ? Window.DecoderList : Window.EncoderList).AddRow(path, false);
    return path;
  }

  // A Convert on the tab's list into the output folder; the test ticks the run on.
  void Start(int tab, int format = 0) {
    Window.Tab = tab;
    Window.Format = format;
    Engine->SetOutputDir(Output.Path);
    Engine->StartRun();
  }

  TFakeTools Tools;
  TTempDir Sources, Output, Temp;
  TFakeWindow Window;
  std::unique_ptr<TWindowEngine> Engine;

private:
  std::optional<std::string> FOldTmpDir;
};
