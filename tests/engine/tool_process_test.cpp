/*
 * Runs real small programs through TToolProcess and checks what their output, their end and their
 * descriptors look like from the caller's side, then checks how tool text and signal numbers are
 * turned into readable strings. Each process test builds a TRunState first and hands it to the
 * tool, then looks into that state for the pipe ends and process details the tool leaves there.
 * Output is gathered by polling Running and ReadWaiting until the tool has ended and nothing is
 * left. The decoding tests need no process: they pass byte strings through DecodeToolText, whose
 * pending argument links one read to the next.
 */
#include "engine_harness.h"
#include "tool_process.h"
#include "tool_text.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

// The last element becomes the script's $0, so the script sees no positional parameters.
std::vector<std::string> Shell(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

// Reads until the tool has ended and its pipe is empty; every read is checked against the bound.
std::string ReadToEnd(TToolProcess& tool, size_t maxBytes = 64 * 1024) {
  std::string all;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    // Sampled before the read on purpose. Bytes written just before the exit could otherwise
    // arrive between an empty read and the check, and be lost. Once the end was seen first, an
    // empty read proves the pipe is drained.
    const bool ended = !tool.Running();
    const std::string bytes = tool.ReadWaiting(maxBytes);
    EXPECT_LE(bytes.size(), maxBytes);
    all += bytes;
    if (ended && bytes.empty()) return all;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "tool did not end";
      return all;
    }
    // Sleeps only when nothing came, so a flood is drained without pauses.
    if (bytes.empty()) std::this_thread::sleep_for(2ms);
  }
}

// Signal 0 only probes. An exited child that nobody has waited for still accepts it, so ESRCH
// shows that the process was reaped too, not merely that it exited.
bool Reaped(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

TEST(ToolProcess, CollectsStdoutAndStderrInOrderAndSeesTheEnd) {
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start(Shell("echo one; echo two >&2; echo three"), error)) << error;
  EXPECT_TRUE(tool.Started());
  EXPECT_EQ(state.FSecurity & O_CLOEXEC, O_CLOEXEC);
  EXPECT_EQ(ReadToEnd(tool), "one\ntwo\nthree\n");
  EXPECT_FALSE(tool.Running());
  EXPECT_TRUE(state.FProcessInfo.Ended);
  EXPECT_TRUE(Reaped(state.FProcessInfo.ProcessId));
  EXPECT_TRUE(tool.Started()) << "a started tool stays known after it ends";
}

TEST(ToolProcess, ReadingNeverWaits) {
  // A tool that never writes and never ends: a read that waited would never return.
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start({"/bin/sleep", "100000"}, error)) << error;
  EXPECT_EQ(::fcntl(state.FStdOutRead.Get(), F_GETFL) & O_NONBLOCK, O_NONBLOCK);
  EXPECT_EQ(tool.ReadWaiting(64 * 1024), "");
  EXPECT_EQ(tool.BytesWaiting(), 0u);
  EXPECT_TRUE(tool.Running());
}

// A reader sees the end of a pipe only after the last write end is closed. A copy of the write end
// kept in this process would hold the pipe open after the tool has gone.
TEST(ToolProcess, OnlyOurEndsStayOpenSoThePipeEndsWithTheTool) {
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start(Shell("echo last words"), error)) << error;
  EXPECT_FALSE(state.FStdOutWrite) << "the tool's end of the output pipe is closed here";
  EXPECT_FALSE(state.FStdInRead) << "the tool's end of the input pipe is closed here";
  EXPECT_TRUE(state.FStdOutRead);
  EXPECT_TRUE(state.FStdInWrite) << "kept, never written: the tool's input neither delivers data nor ends";
  // Waits for the pipe's end: it comes only when no write end is left open anywhere.
  std::string text;
  for (;;) {
    // Hang-up is reported even though only POLLIN is asked for, so poll also wakes when the tool
    // exits without further output.
    pollfd ready{state.FStdOutRead.Get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60000), 1) << "the pipe never reported its end";
    char buffer[256];
    const ssize_t got = ::read(state.FStdOutRead.Get(), buffer, sizeof buffer);
    // The descriptor is non-blocking; EAGAIN means no data yet, while a read of 0 is the real end.
    if (got < 0 && errno == EAGAIN) continue;
    ASSERT_GE(got, 0);
    if (got == 0) break;
    text.append(buffer, static_cast<size_t>(got));
  }
  EXPECT_EQ(text, "last words\n");
  EXPECT_EQ(tool.ReadWaiting(1024), "") << "reading after the end returns nothing and does not fail";
}

TEST(ToolProcess, AFloodIsReadInBoundedSlicesWithNothingLost) {
  TRunState state;
  // 65 chunks make 65000 bytes, and a 66th would pass the 65536 bound, so the last chunk of a
  // slice has to be cut to 536.
  state.FBufferSize = 1000;  // chunks that do not divide the bound
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start({"/usr/bin/seq", "1", "60000"}, error)) << error;  // about 350 KB at once
  std::string expected;
  for (int i = 1; i <= 60000; ++i) expected += std::to_string(i) + "\n";
  EXPECT_EQ(ReadToEnd(tool, 64 * 1024), expected);
}

TEST(ToolProcess, TheToolGetsOnlyItsThreeStandardStreamsAndAnUnwrittenPipeAsInput) {
  // A descriptor someone left inheritable must not reach the tool either.
  const int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  // $$ is the shell's own pid, so the listing leaves out the descriptor ls opens to read the
  // directory. timeout exits with 124 when it had to stop cat; had the input ended, cat would have
  // finished by itself with 0.
  ASSERT_TRUE(tool.Start(Shell("ls /proc/$$/fd; readlink /proc/$$/fd/0; readlink /proc/$$/fd/1; "
                               "readlink /proc/$$/fd/2; timeout 0.3 cat; echo \"input ends: $?\""),
                         error))
      << error;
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

TEST(ToolProcess, ArgumentsReachTheToolWholeWithoutAShell) {
  TTempDir dir;
  const std::vector<std::string> tricky = {"a b", "say \"hi\"", "it's", "$(touch " + dir.Path + "pwned)",
                                           "-rf", "`id`; echo x", "Ünïcödé ñ", "*"};
  // The doubled backslash leaves \n for printf to interpret. printf repeats its format for each
  // further argument, which gives one line per argument.
  std::vector<std::string> arguments = {"/usr/bin/printf", "%s\\n"};
  arguments.insert(arguments.end(), tricky.begin(), tricky.end());
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start(arguments, error)) << error;
  std::string expected;
  for (const auto& a : tricky) expected += a + "\n";
  EXPECT_EQ(ReadToEnd(tool), expected);
  EXPECT_FALSE(std::filesystem::exists(dir.Path + "pwned"));
}

// How a tool ended is read when it is reaped: its exit code, or the signal that killed it.
TEST(ToolProcess, HowAToolEndedIsKept) {
  // Code and Signal exclude each other: the one that does not apply stays nullopt. The scripts
  // signal $$, the shell itself, so the tool started here is the process that dies; ulimit -c 0
  // keeps the crash from leaving a core file.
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
    TRunState state;
    TToolProcess tool(state);
    std::string error;
    ASSERT_TRUE(tool.Start(Shell(c.Script), error)) << error;
    // Holds even if the script has already exited: the result becomes known only later, through
    // the calls in ReadToEnd.
    EXPECT_EQ(tool.ExitCode(), std::nullopt) << "nothing is known while it may still run";
    ASSERT_GE(tool.EndFd(), 0) << "a descriptor to wait on for its end";
    pollfd end{tool.EndFd(), POLLIN, 0};
    EXPECT_EQ(::poll(&end, 1, 20000), 1) << "readable once it has exited";
    ReadToEnd(tool);
    EXPECT_EQ(tool.ExitCode(), c.Code);
    EXPECT_EQ(tool.EndSignal(), c.Signal);
    // With a timeout of 0 this asks for the state right now. It has to come before Release, which
    // gives up the descriptor.
    EXPECT_EQ(::poll(&end, 1, 0), 1) << "and still, after it was reaped";
    tool.Release();
    EXPECT_EQ(tool.EndFd(), -1);
  }
}

TEST(ToolText, ASignalsReasonNamesTheToolAndTheSignalInEnglish) {
  EXPECT_EQ(SignalReason("velquin2.dll", SIGSEGV), "velquin2.dll stopped unexpectedly (signal 11, Segmentation fault)");
  EXPECT_EQ(SignalReason("velquin1.dll", SIGKILL), "velquin1.dll stopped unexpectedly (signal 9, Killed)");
  EXPECT_EQ(SignalDescription(SIGABRT), "Aborted");
  // No signal has this number, so the text falls back to the number itself.
  EXPECT_EQ(SignalDescription(1000), "signal 1000");
}

TEST(ToolProcess, AToolThatCannotStartLeavesNothingOpen) {
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  // The failed exec is reported by Start itself, not later as a tool that ended at once. Reading
  // and Running must stay callable afterwards.
  EXPECT_FALSE(tool.Start({"/nonexistent/velquin1.dll", "x"}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(tool.Started());
  EXPECT_FALSE(state.FStdOutRead);
  EXPECT_FALSE(state.FStdOutWrite);
  EXPECT_FALSE(state.FStdInRead);
  EXPECT_FALSE(state.FStdInWrite);
  EXPECT_EQ(tool.ReadWaiting(1024), "");
  EXPECT_FALSE(tool.Running());
}

TEST(ToolProcess, TerminateKillsAndReapsAndReleaseClosesEverything) {
  TRunState state;
  TToolProcess tool(state);
  std::string error;
  ASSERT_TRUE(tool.Start({"/bin/sleep", "100"}, error)) << error;
  const pid_t pid = state.FProcessInfo.ProcessId;
  EXPECT_TRUE(tool.Running());
  tool.Terminate();
  // Checked without any wait in between, so Terminate must not return before the tool is dead and
  // reaped.
  EXPECT_FALSE(tool.Running());
  EXPECT_TRUE(Reaped(pid));
  tool.Terminate();  // a second time changes nothing and does not fail
  tool.Release();
  EXPECT_FALSE(state.FStdOutRead);
  EXPECT_FALSE(state.FStdInWrite);
  // Release closes descriptors but keeps the pid on record.
  EXPECT_EQ(state.FProcessInfo.ProcessId, pid);
}

TEST(ToolProcess, DestroyingItEndsARunningTool) {
  // Declared outside the block so that it outlives the tool and can be inspected after the
  // destructor.
  TRunState state;
  pid_t pid = 0;
  {
    TToolProcess tool(state);
    std::string error;
    ASSERT_TRUE(tool.Start({"/bin/sleep", "100"}, error)) << error;
    pid = state.FProcessInfo.ProcessId;
  }
  EXPECT_TRUE(Reaped(pid));
  EXPECT_FALSE(state.FStdOutRead);
}

// --- decoding the tools' UTF-8 text

std::string DecodeAll(const std::vector<std::string>& reads, std::string* pendingLeft = nullptr) {
  // Whatever is still pending after the last read is not added to the text; it is handed out
  // through pendingLeft.
  std::string pending, text;
  for (const auto& r : reads) text += DecodeToolText(r, pending);
  if (pendingLeft) *pendingLeft = pending;
  return text;
}

// A byte that cannot belong to a character is replaced by itself, so \xED\xA0\x80 gives three
// marks, since \xA0 may not follow \xED. A valid but unfinished start such as \xE2\x82 gives one
// mark for both bytes. The explicit length 3 keeps the text after the zero byte.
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
  // Tries every pair of cuts in the 20 bytes, including empty reads. With both cuts at 8, the
  // first read ends in \xC3, the empty one must keep it pending, and the third brings \xA9.
  for (size_t cut = 0; cut <= text.size(); ++cut) {
    for (size_t cut2 = cut; cut2 <= text.size(); ++cut2) {
      std::string left;
      EXPECT_EQ(DecodeAll({text.substr(0, cut), text.substr(cut, cut2 - cut), text.substr(cut2)}, &left), text)
          << cut << " " << cut2;
      EXPECT_EQ(left, "");
    }
  }
  std::string pending;
  // \xF0\x9F could still become a four-byte character, so it is held back instead of replaced. The
  // following x rules that out: one mark stands for both bytes, and x is kept.
  EXPECT_EQ(DecodeToolText("ab\xF0\x9F", pending), "ab");
  EXPECT_EQ(pending, "\xF0\x9F");
  EXPECT_EQ(DecodeToolText("x", pending), "\xEF\xBF\xBDx") << "a start never completed is replaced";
  EXPECT_EQ(pending, "");
}

}  // namespace
