/*
 * Checks the command that BuildToolCommand makes from a run state, a tab and a format, both as one
 * quoted line and as an argument list. The fixture fills the state, and each test then sets the
 * step and output before building. The builder also writes to the state: the tool kind, a default
 * bitrate and the intermediate file's name, so the tests check those fields after the call.
 * ExpectCommand ties the two forms together by splitting the line with SplitCommandLine and
 * comparing the pieces with the list. The last test covers the status text for a running step.
 */
#include "output_formats.h"
#include "run_words.h"
#include "tool_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "output_naming.h"
#include "temp_folder.h"

namespace {

// What a user would get by pasting the command line into a shell: quoted pieces kept
// whole without their quotes, everything else split at spaces.
std::vector<std::string> SplitCommandLine(const std::string& line) {
  std::vector<std::string> arguments;
  std::string current;
  bool inQuotes = false, hasCurrent = false;
  for (const char c : line) {
    if (c == '"') {
      inQuotes = !inQuotes;
      // An opening quote starts an argument even if nothing follows, so "" gives one empty
      // argument instead of none. Without this flag, empty paths would vanish.
      hasCurrent = true;
    } else if (c == ' ' && !inQuotes) {
      // Runs of spaces add nothing, because hasCurrent stays false until the next character or
      // quote.
      if (hasCurrent) arguments.push_back(current);
      current.clear();
      hasCurrent = false;
    } else {
      current += c;
      hasCurrent = true;
    }
  }
  if (hasCurrent) arguments.push_back(current);
  return arguments;
}

// The space in the folder name makes every expected line depend on the tool path being quoted.
const std::string AppPath = "/opt/quellivo app/";
const std::string P1 = "\"/opt/quellivo app/velquin1.dll\"";
const std::string P2 = "\"/opt/quellivo app/velquin2.dll\"";
const std::string Source = "/home/me/my videos/clip one.divx";
const std::string S = "\"" + Source + "\"";

class ToolCommands : public testing::Test {
protected:
  void SetUp() override {
    FState.FAppPath = AppPath;
    FState.FSourceFile = Source;
    FState.FSourceName = ExtractFileName(Source);
  }
  // Output for a tab and format, named as the Convert command names it.
  void SetOutput(int tab, int format) {
    // Only the ending varies with tab and format; the folder and base name stay the same.
    FState.FOutputFile = "/home/me/out dir/" + ChangeFileExt("clip one.divx", OutputEnding(tab, format));
  }
  std::string O() const { return "\"" + FState.FOutputFile + "\""; }

  TRunState FState;
  TTempFolder FTmp;
  // Declared after FTmp because it needs that folder's path: members are built in this order and
  // destroyed in reverse, so TMPDIR is restored before the folder goes. Intermediate files of the
  // MOV route thus land in FTmp.
  TScopedEnv FTmpDir{"TMPDIR", FTmp.Path().c_str()};
};

void ExpectCommand(const TToolCommand& command, uint32_t kind, const std::string& line, const char* tool) {
  EXPECT_EQ(command.ToolKind, kind);
  EXPECT_EQ(command.CommandLine, line);
  // The list must equal what the line splits into, so the text and the arguments cannot drift
  // apart.
  EXPECT_EQ(command.Arguments, SplitCommandLine(line));
  // Stops this helper before Arguments[0] is read from an empty list.
  ASSERT_FALSE(command.Arguments.empty());
  EXPECT_EQ(command.Arguments[0], AppPath + tool);
  EXPECT_FALSE(command.Empty());
}

TEST_F(ToolCommands, EncoderTabIsTheSameForEveryFormatAndStep) {
  SetOutput(0, 0);
  const std::string expected =
      P1 + " " + S + " -o " + O() +
      " -srate 32000 -stereo 0 -oac mp3lame -lameopts mode=2:cbr:br=128 -ovc lavc -ffourcc DX50 -lavcopts "
      "vcodec=mpeg4 -ofps 24000/1001";
  for (int step = 0; step <= 3; ++step) {
    // Includes -1 and step 0, which the decoder tab refuses; here neither value changes the
    // command.
    for (int format = -1; format <= 10; ++format) {
      SCOPED_TRACE(testing::Message() << "step " << step << " format " << format);
      FState.FStep = step;
      ExpectCommand(BuildToolCommand(FState, 0, format), 1, expected, FirstToolFileName);
      EXPECT_EQ(FState.FToolKind, 1u);
    }
  }
  EXPECT_TRUE(FState.FTempFile.empty());
}

TEST_F(ToolCommands, DecoderProbeRunsTheSecondToolOnTheSourceAlone) {
  FState.FStep = 1;
  for (int format = -1; format <= 10; ++format) {
    SCOPED_TRACE(format);
    SetOutput(1, format);
    const TToolCommand command = BuildToolCommand(FState, 1, format);
    ExpectCommand(command, 2, P2 + " -i " + S, SecondToolFileName);
    EXPECT_EQ(command.Arguments, (std::vector<std::string>{AppPath + "velquin2.dll", "-i", Source}));
  }
}

// Format 3 is absent from the rows because it takes two commands and an intermediate file, which
// the MOV test covers.
TEST_F(ToolCommands, DecoderConversionFollowsTheTable) {
  struct TRow {
    int Format;
    uint32_t Kind;
    std::string Tail;  // after the tool and its input, {O} standing for the quoted output
  };
  const TRow rows[] = {
      {0, 2, " -y -vcodec mpeg4 -b 850kb {O}"},
      {1, 2, " -y -vcodec mpeg1video -ar 48000 -b 850k -acodec mp2 {O}"},
      {2, 1, " -o {O} -oac mp3lame -lameopts preset=128 -ovc xvid -xvidencopts pass=1"},
      {4, 1, " -o {O} -of lavf -lavfopts format=asf -ovc lavc -lavcopts vcodec=wmv2 -oac lavc -lavcopts acodec=wmav2"},
      {5, 1,
       " -o {O} -vf pp=lb -ovc lavc -lavcopts aglobal=1:vglobal=1:vcodec=mpeg4:acodec=aac -lavfopts format=psp -ofps "
       "30000/1001 -af lavcresample=24000 -vf harddup -of lavf -oac mp3lame"},
      {6, 2, " -y -target ntsc-dvd {O}"},
      {7, 2, " -y -target pal-dvd {O}"},
      {8, 2, " -y -ar 8000 -ac 1 -acodec libfaac -vcodec h263 -s 176x144 -r 12 -b 30 -ab 12 {O}"},
      {9, 2, " -y {O}"},
      {10, 2, " -y -vcodec libx264 -vprofile high -preset medium -crf 23 -acodec aac -ab 160k -movflags faststart {O}"},
      {11, 2, " -y -vcodec libvpx-vp9 -crf 32 -row-mt 1 -speed 4 -acodec libopus -ab 128k {O}"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Format);
    FState.FStep = 2;
    // Only formats 0 and 1 put the bitrate in their line, as "850kb" and "850k". For the other
    // rows the check is that it stays unchanged in the state.
    FState.FBitrate = "850";
    SetOutput(1, row.Format);
    std::string tail = row.Tail;
    // Each row holds {O} once. A row without it would make replace throw, since find would return
    // npos.
    tail.replace(tail.find("{O}"), 3, O());
    // The first tool takes its input straight after its name, the second after -i. Row 9, for
    // example, becomes P2 -i S -y and the quoted output.
    const std::string line = row.Kind == 1 ? P1 + " " + S + tail : P2 + " -i " + S + tail;
    ExpectCommand(BuildToolCommand(FState, 1, row.Format), row.Kind,
                  line, row.Kind == 1 ? FirstToolFileName : SecondToolFileName);
    EXPECT_EQ(FState.FToolKind, row.Kind);
    EXPECT_EQ(FState.FBitrate, "850");
    EXPECT_TRUE(FState.FTempFile.empty());
  }
}

TEST_F(ToolCommands, MissingBitrateGetsTheStoredDefault) {
  struct TCase {
    int Format;
    std::string Piece;
  };
  for (const TCase& c : {TCase{0, " -b 1000kb "}, TCase{1, " -b 1000k -acodec mp2 "}}) {
    SCOPED_TRACE(c.Format);
    FState.FStep = 2;
    // Cleared in each round, because the build writes "1000" into the state and the second case
    // would otherwise find a bitrate already there.
    FState.FBitrate.clear();
    SetOutput(1, c.Format);
    const TToolCommand command = BuildToolCommand(FState, 1, c.Format);
    EXPECT_NE(command.CommandLine.find(c.Piece), std::string::npos) << command.CommandLine;
    EXPECT_EQ(FState.FBitrate, "1000");
  }
}

// Step 2 encodes into a file in the temporary folder and stores its path in FTempFile; step 3
// reads that path as its input. The steps must therefore run in this order on the same state.
TEST_F(ToolCommands, MovRouteWritesAnIntermediateThenCopiesItsVideo) {
  SetOutput(1, 3);
  FState.FStep = 2;
  const TToolCommand intermediate = BuildToolCommand(FState, 1, 3);
  const std::string tempFile = FTmp / "clip one.mp4";
  EXPECT_EQ(FState.FTempFile, tempFile);
  ExpectCommand(intermediate, 1,
                P1 + " " + S + " -o \"" + tempFile +
                    "\" -oac mp3lame -lameopts preset=128 -ovc lavc -lavcopts vcodec=mpeg4",
                FirstToolFileName);

  FState.FStep = 3;
  ExpectCommand(BuildToolCommand(FState, 1, 3), 2, P2 + " -i \"" + tempFile + "\" -y -vcodec copy " + O(),
                SecondToolFileName);
  // The copy step leaves the name in place, so it is still known after the command is built.
  EXPECT_EQ(FState.FTempFile, tempFile);

  // A taken intermediate name is numbered, never overwritten.
  FTmp.Touch("clip one.mp4", "earlier job");
  // Going back to step 2 chooses a name afresh, and "clip one.mp4" now exists.
  FState.FStep = 2;
  BuildToolCommand(FState, 1, 3);
  EXPECT_NE(FState.FTempFile, tempFile);
  EXPECT_EQ(ExtractFileDir(FState.FTempFile), FTmp.Path());
  // Taken for this job alone: created empty, for the tool to replace.
  EXPECT_TRUE(FileExists(FState.FTempFile));
  // The fallback of 1 makes an unreadable size fail the check instead of passing as empty.
  EXPECT_EQ(GetFileSize(FState.FTempFile).value_or(1u), 0u);
}

TEST_F(ToolCommands, NothingToStartOutsideTheTable) {
  struct TCase {
    int Tab, Step, Format;
    // The tool kind expected in the state after the call. Step 3 outside the MOV route leaves 2
    // although there is no command, so Empty() is what tells whether anything can be started.
    uint32_t Kind;
  };
  const TCase cases[] = {
      {1, 0, 0, 0},   // idle step
      {1, 4, 3, 0},   // no such step
      {1, 2, -1, 0},  // format out of range
      {1, 2, 12, 0},
      {1, 3, 0, 2},   // the copy step exists only on the MOV route
      {1, 3, 9, 2},
      {2, 1, 0, 0},   // no such tab
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Tab << "/" << c.Step << "/" << c.Format);
    // A stale value shows that the call itself sets the kind, as a fresh state would already hold
    // 0.
    FState.FToolKind = 1;  // left from an earlier job
    FState.FStep = c.Step;
    SetOutput(c.Tab, c.Format);
    const TToolCommand command = BuildToolCommand(FState, c.Tab, c.Format);
    EXPECT_TRUE(command.Empty());
    EXPECT_TRUE(command.CommandLine.empty());
    EXPECT_TRUE(command.Arguments.empty());
    EXPECT_EQ(FState.FToolKind, c.Kind);
  }
}

TEST_F(ToolCommands, QuotedPathsStayOneArgumentWhateverTheyHold) {
  FState.FSourceFile = "/in/ -o \"odd\" name.divx";
  FState.FOutputFile = "/out/x y.mp3";
  FState.FStep = 2;
  const TToolCommand command = BuildToolCommand(FState, 1, 9);
  // Compared with a written-out list instead of through ExpectCommand: the line keeps the inner
  // quotes as they are, and SplitCommandLine would drop them from the path.
  EXPECT_EQ(command.Arguments,
            (std::vector<std::string>{AppPath + "velquin2.dll", "-i", "/in/ -o \"odd\" name.divx", "-y", "/out/x y.mp3"}));
  EXPECT_EQ(command.CommandLine, P2 + " -i \"/in/ -o \"odd\" name.divx\" -y \"/out/x y.mp3\"");

  FState.FSourceFile.clear();  // an empty path is still an argument of its own
  EXPECT_EQ(BuildToolCommand(FState, 1, 9).Arguments,
            (std::vector<std::string>{AppPath + "velquin2.dll", "-i", "", "-y", "/out/x y.mp3"}));
}

// The step tag appears only for a format with more than one step of its own, and not during the
// probe. Run step 2 of format 3 shows as "[step: 1]" and run step 3 as "[step: 2]".
TEST(StatusLineText, NamesTheOutputAndTheMovStep) {
  struct TCase {
    int Step, Format;
    std::string Expected;
  };
  const TCase cases[] = {
      {1, 0, "convert to \"clip one.mp4\""},  // encoder job or probe
      {1, 3, "convert to \"clip one.mp4\""},  // the probe of a MOV job shows the plain text
      {2, 0, "convert to \"clip one.mp4\""},
      {2, 9, "convert to \"clip one.mp4\""},
      {2, 3, "convert to \"clip one.mp4\" [step: 1]"},
      {3, 3, "convert to \"clip one.mp4\" [step: 2]"},
  };
  for (const auto& c : cases) {
    // As a step's start tells it: the run's step less the probe, of the format's own steps.
    const TStepStatus status{"clip one.mp4", c.Step - ProbeStep, static_cast<int>(FindDecoderFormat(c.Format)->StepCount())};
    EXPECT_EQ(StatusLineText(status), c.Expected);
  }
}

}  // namespace
