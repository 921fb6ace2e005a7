#include "engine_harness.h"
#include "run_words.h"
#include "tool_supervisor.h"
#include "tool_text.h"
#include "run_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

// Reads until the tool has ended and its pipe is empty; every read is checked against the bound.
std::string ReadToEnd(TToolSupervisor& tool, size_t maxBytes = 64 * 1024) {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    const bool ended = !tool.Running();
    const std::string bytes = tool.ReadWaiting(maxBytes);
    EXPECT_LE(bytes.size(), maxBytes);
    all += bytes;
    if (ended && bytes.empty()) return all;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "tool did not end";
      return all;
    }
    if (bytes.empty()) std::this_thread::sleep_for(2ms);
  }
}

bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ToolSupervisor, CollectsStdoutAndStderrInOrderAndSeesTheEnd) {
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(Shell("echo one; echo two >&2; echo three"))) << ReasonText(tool.StartFailure());
  EXPECT_TRUE(tool.Started());
  EXPECT_EQ(::fcntl(tool.PipeEnds().OutputRead, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(::fcntl(tool.PipeEnds().InputWrite, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  EXPECT_EQ(ReadToEnd(tool), "one\ntwo\nthree\n");
  EXPECT_FALSE(tool.Running());
  EXPECT_TRUE(tool.Info().Ended);
  EXPECT_TRUE(Reaped(tool.Info().ProcessId));
  EXPECT_TRUE(tool.Started()) << "a started tool stays known after it ends";
}

TEST(ToolSupervisor, ReadingNeverWaits) {
  // A tool that never writes and never ends: a read that waited would never return.
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start({"/bin/sleep", "100000"})) << ReasonText(tool.StartFailure());
  EXPECT_EQ(::fcntl(tool.PipeEnds().OutputRead, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(tool.ReadWaiting(64 * 1024), "");
  EXPECT_EQ(tool.BytesWaiting(), 0u);
  EXPECT_TRUE(tool.Running());
}

TEST(ToolSupervisor, OnlyOurEndsStayOpenSoThePipeEndsWithTheTool) {
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(Shell("echo last words"))) << ReasonText(tool.StartFailure());
  EXPECT_EQ(tool.PipeEnds().OutputWrite, -1) << "the tool's end of the output pipe is closed here";
  EXPECT_EQ(tool.PipeEnds().InputRead, -1) << "the tool's end of the input pipe is closed here";
  EXPECT_GE(tool.PipeEnds().OutputRead, 0);
  EXPECT_GE(tool.PipeEnds().InputWrite, 0) << "kept, never written: the tool's input neither delivers data nor ends";
  // Waits for the pipe's end: it comes only when no write end is left open anywhere.
  std::string text;
  for (;;) {
    pollfd ready{tool.PipeEnds().OutputRead, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the pipe never reported its end";
    char buffer[256];
    const ssize_t got = ::read(tool.PipeEnds().OutputRead, buffer, sizeof buffer);
    if (got < 0 && errno == EAGAIN) continue;
    ASSERT_GE(got, 0);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(text, "last words\n");
  EXPECT_EQ(tool.ReadWaiting(1024), "") << "reading after the end returns nothing and does not fail";
}

TEST(ToolSupervisor, AFloodIsReadInBoundedSlicesWithNothingLost) {
  TToolSupervisor tool;
  tool.SetBufferSize(1000);  // chunks that do not divide the bound
  ASSERT_TRUE(tool.Start({"/usr/bin/seq", "1", "60000"})) << ReasonText(tool.StartFailure());  // about 350 KB at once
  std::string expected;
  for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(ReadToEnd(tool, 64 * 1024), expected);
}

TEST(ToolSupervisor, TheToolGetsOnlyItsThreeStandardStreamsAndAnUnwrittenPipeAsInput) {
  // A descriptor someone left inheritable must not reach the tool either.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(Shell("ls /proc/$$/fd; readlink /proc/$$/fd/0; readlink /proc/$$/fd/1; "
                               "readlink /proc/$$/fd/2; timeout 0.3 cat; echo \"input ends: $?\""))) << ReasonText(tool.StartFailure());
  const std::string text = ReadToEnd(tool);
  ::close(leaked);
  std::istringstream lines(text);
  std::vector<std::string> got;
  for (std::string line; std::getline(lines, line);) got.push_back(line);
  ASSERT_GE(got.size(), 6u) << text;
  EXPECT_EQ(got[0], "0");
  EXPECT_EQ(got[1], "1");
  EXPECT_EQ(got[2], "2");
  EXPECT_EQ(got.size(), 7u) << text;
  EXPECT_EQ(got[3].rfind("pipe:", 0), 0u) << got[3];
  EXPECT_EQ(got[4].rfind("pipe:", 0), 0u) << got[4];
  EXPECT_EQ(got[4], got[5]) << "stdout and stderr share one pipe";
  EXPECT_NE(got[3], got[4]) << "stdin is a pipe of its own";
  EXPECT_EQ(got[6], "input ends: 124") << "the input delivers neither data nor an end";
}

TEST(ToolSupervisor, ArgumentsReachTheToolWholeWithoutAShell) {
  TTempDir dir;
  const std::vector<std::string> tricky = {"a b", "say \"hi\"", "it's", "$(touch " + dir.Path + "pwned)",
                                           "-rf", "`id`; echo x", "Ünïcödé ñ", "*"};
  std::vector<std::string> arguments = {"/usr/bin/printf", "%s\\n"};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(arguments)) << ReasonText(tool.StartFailure());
  std::string expected;
  for (const auto& a : tricky) expected += a + "\n";
  EXPECT_EQ(ReadToEnd(tool), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.Path + "pwned"));
}

// How a tool ended is read when it is reaped: its exit code, or the signal that killed it.
TEST(ToolSupervisor, HowAToolEndedIsKept) {
  const struct {
    const char* Script;
    std::optional<int> Code, Signal;
  } cases[] = {
      {"exit 0", 0, std::nullopt},
      {"exit 3", 3, std::nullopt},
      {"ulimit -c 0; kill -SEGV $$", std::nullopt, SIGSEGV},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Script);
    TToolSupervisor tool;
      ASSERT_TRUE(tool.Start(Shell(c.Script))) << ReasonText(tool.StartFailure());
    EXPECT_EQ(tool.ExitCode(), std::nullopt) << "nothing is known while it may still run";
    ASSERT_GE(tool.EndFd(), 0) << "a descriptor to wait on for its end";
    pollfd end{tool.EndFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 20000), 1) << "readable once it has exited";
    ReadToEnd(tool);
    EXPECT_EQ(tool.ExitCode(), c.Code);
    EXPECT_EQ(tool.EndSignal(), c.Signal);
    EXPECT_EQ(::poll(&end, 1, 0), 1) << "and still, after it was reaped";
    tool.Release();
    EXPECT_EQ(tool.EndFd(), -1);
  }
}

TEST(ToolText, ASignalsReasonNamesTheToolAndTheSignalInEnglish) {
  EXPECT_EQ(SignalReason("velquin2.dll", SIGSEGV), "velquin2.dll stopped unexpectedly (signal 11, Segmentation fault)");
  EXPECT_EQ(SignalReason("velquin1.dll", SIGKILL), "velquin1.dll stopped unexpectedly (signal 9, Killed)");
  EXPECT_EQ(SignalDescription(SIGABRT), "Aborted");
  EXPECT_EQ(SignalDescription(1000), "signal 1000");
}

TEST(ToolSupervisor, AToolThatCannotStartLeavesNothingOpen) {
  TToolSupervisor tool;
  EXPECT_FALSE(tool.Start({"/nonexistent/velquin1.dll", "x"}));
  EXPECT_EQ(tool.StartFailure().Code, TFailureReason::TCode::SpawnFailed);
  EXPECT_FALSE(tool.Started());
  EXPECT_EQ(tool.PipeEnds().OutputRead, -1);
  EXPECT_EQ(tool.PipeEnds().OutputWrite, -1);
  EXPECT_EQ(tool.PipeEnds().InputRead, -1);
  EXPECT_EQ(tool.PipeEnds().InputWrite, -1);
  EXPECT_EQ(tool.ReadWaiting(1024), "");
  EXPECT_FALSE(tool.Running());
}

TEST(ToolSupervisor, KillEndsItWithoutWaitingAndReleaseClosesEverything) {
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start({"/bin/sleep", "100"})) << ReasonText(tool.StartFailure());
  const pid_t pid = tool.Info().ProcessId;
  EXPECT_TRUE(tool.Running());
  tool.Kill();
  pollfd end{tool.EndFd(), POLLIN, 0};
  ASSERT_EQ(::poll(&end, 1, 20000), 1);
  EXPECT_FALSE(tool.Running());
  EXPECT_TRUE(Reaped(pid));
  EXPECT_EQ(tool.End().Kind, TToolEnd::TKind::Signalled);
  EXPECT_EQ(tool.End().Number, SIGKILL);
  tool.Kill();  // a second time changes nothing and does not fail
  tool.Release();
  EXPECT_EQ(tool.PipeEnds().OutputRead, -1);
  EXPECT_EQ(tool.PipeEnds().InputWrite, -1);
  EXPECT_EQ(tool.Info().ProcessId, pid);
}

TEST(ToolSupervisor, DestroyingItEndsARunningTool) {
  pid_t pid = 0;
  {
    TToolSupervisor tool;
      ASSERT_TRUE(tool.Start({"/bin/sleep", "100"})) << ReasonText(tool.StartFailure());
    pid = tool.Info().ProcessId;
  }
  // Ended and reaped off this thread, within the grace.
  ASSERT_TRUE(TToolSupervisor::WaitForAbandoned(10000));
  EXPECT_TRUE(Reaped(pid));
}

// Starts a tool that ignores SIGTERM, and returns once its trap is set.
void StartDeafTool(TToolSupervisor& tool) {
  ASSERT_TRUE(tool.Start(Shell("trap '' TERM; echo ready; exec sleep 1000"))) << ReasonText(tool.StartFailure());
  for (const auto deadline = std::chrono::steady_clock::now() + 20s; tool.BytesWaiting() == 0;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(2ms);
  }
}

TEST(ToolSupervisor, StartsWithNothingOpenAndNoTool) {
  const TToolSupervisor tool;
  EXPECT_EQ(tool.BufferSize(), 1024u);
  EXPECT_EQ(tool.Info().ProcessId, 0);
  EXPECT_FALSE(tool.Started());
  EXPECT_EQ(tool.PipeEnds().OutputRead, -1);
  EXPECT_EQ(tool.PipeEnds().InputWrite, -1);
  EXPECT_EQ(tool.EndFd(), -1);
  EXPECT_EQ(tool.End().Kind, TToolEnd::TKind::NoToolRan);
}

// A terminal's signals go to its foreground process group: the tool is in none of the
// program's, so only the program decides what reaches it.
TEST(ToolSupervisor, TheToolHasAProcessGroupOfItsOwn) {
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start({"/bin/sleep", "100"})) << ReasonText(tool.StartFailure());
  const pid_t pid = tool.Info().ProcessId;
  EXPECT_EQ(::getpgid(pid), pid);
  EXPECT_NE(::getpgid(pid), ::getpgrp());
  tool.Kill();
}

TEST(ToolSupervisor, PauseSuspendsAndResumeContinues) {
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(Shell("while :; do sleep 0.01; done"))) << ReasonText(tool.StartFailure());
  const pid_t pid = tool.Info().ProcessId;
  tool.Pause();
  EXPECT_TRUE(tool.Paused());
  const auto waitFor = [&](auto done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(2ms);
    return done();
  };
  EXPECT_TRUE(waitFor([&] { return ProcessState(pid) == 'T'; }));
  tool.Resume();
  EXPECT_FALSE(tool.Paused());
  EXPECT_TRUE(waitFor([&] { return ProcessState(pid) != 'T'; }));
  // Stopped while paused, it is continued so that it can end.
  tool.Pause();
  ASSERT_TRUE(waitFor([&] { return ProcessState(pid) == 'T'; }));
  tool.Stop(0, 1000000);
  EXPECT_TRUE(tool.Stopping());
  EXPECT_TRUE(waitFor([&] { return !tool.Running(); }));
  EXPECT_EQ(tool.End().Kind, TToolEnd::TKind::Signalled);
  EXPECT_EQ(tool.End().Number, SIGTERM);
}

// Stop's grace is counted on the caller's clock: before it has passed a tool deaf to SIGTERM
// is left alone, after it, killed.
TEST(ToolSupervisor, AToolDeafToStopIsKilledOnceTheGraceHasPassed) {
  TToolSupervisor tool;
  ASSERT_NO_FATAL_FAILURE(StartDeafTool(tool));
  tool.Stop(1000, 500);
  tool.KillWhenOverdue(1499);
  pollfd end{tool.EndFd(), POLLIN, 0};
  // SIGTERM was sent and is ignored; the tool cannot have ended of its own.
  EXPECT_TRUE(tool.Running());
  tool.KillWhenOverdue(1500);
  ASSERT_EQ(::poll(&end, 1, 20000), 1);
  EXPECT_FALSE(tool.Running());
  EXPECT_EQ(tool.End().Number, SIGKILL);
}

// Given up while it runs (a window closed), a tool deaf to SIGTERM costs the caller no wait: it
// is killed after the grace and reaped on another thread, and what was to follow its end runs
// there.
TEST(ToolSupervisor, AnAbandonedToolIsEndedWithinItsGraceWithoutTheCallerWaiting) {
  TToolSupervisor tool;
  ASSERT_NO_FATAL_FAILURE(StartDeafTool(tool));
  const pid_t pid = tool.Info().ProcessId;
  // Shared with the watcher, which may outlive a failed test.
  const auto ended = std::make_shared<std::atomic<bool>>(false);
  tool.Abandon(1000000, [ended] { *ended = true; });  // a grace far longer than any test
  EXPECT_FALSE(*ended) << "the tool ignores SIGTERM: it is not gone, and the caller did not wait for it";
  EXPECT_FALSE(tool.Running());
  EXPECT_EQ(tool.PipeEnds().OutputRead, -1);
  EXPECT_EQ(tool.EndFd(), -1);
  EXPECT_FALSE(TToolSupervisor::WaitForAbandoned(0));
  // The same with a short grace: gone within it.
  TToolSupervisor second;
  ASSERT_NO_FATAL_FAILURE(StartDeafTool(second));
  const pid_t secondPid = second.Info().ProcessId;
  const auto secondEnded = std::make_shared<std::atomic<bool>>(false);
  second.Abandon(200, [secondEnded] { *secondEnded = true; });
  for (const auto deadline = std::chrono::steady_clock::now() + 20s; !*secondEnded;) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_TRUE(Reaped(secondPid));
  ::kill(pid, SIGKILL);  // the first one's watcher reaps it
  EXPECT_TRUE(TToolSupervisor::WaitForAbandoned(20000));
  EXPECT_TRUE(*ended);
  EXPECT_TRUE(Reaped(pid));
}

TEST(ToolSupervisor, AToolThatCannotStartEndsWithTheSystemsReason) {
  TToolSupervisor tool;
  EXPECT_FALSE(tool.Start({"/nonexistent/velquin1.dll"}));
  EXPECT_EQ(tool.End().Kind, TToolEnd::TKind::NotStarted);
  EXPECT_EQ(tool.End().Number, ENOENT);
  EXPECT_EQ(ReasonText(tool.StartFailure()), "/nonexistent/velquin1.dll: " + std::string(std::strerror(ENOENT)));
}

// A program started with SIGCHLD ignored would have the kernel reap its tools and lose how
// they ended; at its start it sets SIGCHLD back to the default.
TEST(ToolSupervisor, WithSigchldResetACrashedToolsSignalIsKept) {
  struct sigaction old {};
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGCHLD, &ignore, &old), 0);
  ResetChildSignal();
  TToolSupervisor tool;
  ASSERT_TRUE(tool.Start(Shell("ulimit -c 0; kill -SEGV $$"))) << ReasonText(tool.StartFailure());
  pollfd end{tool.EndFd(), POLLIN, 0};
  EXPECT_EQ(::poll(&end, 1, 20000), 1);
  EXPECT_FALSE(tool.Running());
  EXPECT_EQ(tool.End().Kind, TToolEnd::TKind::Signalled);
  EXPECT_EQ(tool.End().Number, SIGSEGV);
  ::sigaction(SIGCHLD, &old, nullptr);
}

// --- decoding the tools' UTF-8 text

std::string DecodeAll(const std::vector<std::string>& reads, std::string* pendingLeft = nullptr) {
  std::string pending, text;
  for (const auto& r : reads) text += DecodeToolText(r, pending);
  if (pendingLeft) *pendingLeft = pending;
  return text;
}

TEST(ToolText, InvalidBytesBecomeReplacementCharacters) {
  const std::string R = "\xEF\xBF\xBD";
  struct TCase {
    std::string In, Out;
  } cases[] = {
      {"plain 100%) ", "plain 100%) "},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
      {"a\xFF" "b", "a" + R + "b"},
      {"\xC0\x80", R + R},                  // overlong
      {"\xED\xA0\x80", R + R + R},          // a surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
      {"\xE2\x82" "A", R + "A"},            // a broken character followed by text
      {"\x80\x80 x", R + R + " x"},         // stray continuation bytes
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeAll({c.In}), c.Out) << c.In;
}

TEST(ToolText, ACharacterCutByAReadIsCompletedByTheNext) {
  const std::string text = "time=1 \xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAC end";
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      std::string left;
      EXPECT_EQ(DecodeAll({text.substr(0, cut), text.substr(cut, cut2 - cut), text.substr(cut2)}, &left), text)
          << cut << " " << cut2;
      EXPECT_EQ(left, "");
    }
  }
  std::string pending;
  EXPECT_EQ(DecodeToolText("ab\xF0\x9F", pending), "ab");
  EXPECT_EQ(pending, "\xF0\x9F");
  EXPECT_EQ(DecodeToolText("x", pending), "\xEF\xBF\xBDx") << "a start never completed is replaced";
  EXPECT_EQ(pending, "");
}

}  // namespace
