// The program's command line: "quellivo FILE..." (and a file manager's "Open with") adds the
// files to the lists, .divx files to the decoder tab's and every other file to the encoder
// tab's, and shows the tab of the last one; no file leaves the start-up as it was.
#include "output_formats.h"
#include "startup.h"
#include "ui_fixture.h"

#include <QProcess>

namespace {

// One command line and what the parser must make of it. A case that expects an error has empty
// Files.
struct TParseCase {
  std::vector<std::string> Arguments;
  std::vector<std::string> Files;  // from the folder /home/me
  std::string Error;               // its beginning; empty when none is expected
};

// Paths are tidied as text: "./in/./clip.avi" becomes /home/me/in/clip.avi, and a doubled or
// trailing slash goes. ".." stays, since folding it could name another file where a folder is a
// symbolic link. The first "--" ends the options, so a second one is a file name, as a lone "-" is
// anywhere.
TEST(ProgramArguments, FilesAreMadeAbsoluteAndOptionsRefused) {
  const std::vector<TParseCase> cases = {
      {{}, {}, ""},
      {{"clip.avi"}, {"/home/me/clip.avi"}, ""},
      {{"./in/./clip.avi", "in/"}, {"/home/me/in/clip.avi", "/home/me/in"}, ""},
      {{"../videos/clip.divx"}, {"/home/me/../videos/clip.divx"}, ""},
      {{"/srv/a b.mp4", "/srv//c.avi"}, {"/srv/a b.mp4", "/srv/c.avi"}, ""},
      {{"/srv/caf\xe9.avi"}, {"/srv/caf\xe9.avi"}, ""},  // not UTF-8: kept as its bytes
      {{"-"}, {"/home/me/-"}, ""},
      {{"a.avi", "--", "-dash.divx", "--"}, {"/home/me/a.avi", "/home/me/-dash.divx", "/home/me/--"}, ""},
      {{"a.avi", "--help"}, {}, "unknown option --help"},
      {{"-x", "--", "a.avi"}, {}, "unknown option -x"},
      {{"a.avi", ""}, {}, "an empty file name"},
  };
  for (const TParseCase& test : cases) {
    const TProgramArguments parsed = ParseProgramArguments(test.Arguments, "/home/me");
    const std::string shown = testing::PrintToString(test.Arguments);
    // This also holds for the refused command lines: a.avi before --help must not be left in
    // Files.
    EXPECT_EQ(parsed.Files, test.Files) << shown;
    // Every string starts with an empty one, so a case without an error needs the exact
    // comparison.
    if (test.Error.empty())
      EXPECT_EQ(parsed.Error, "") << shown;
    else
      EXPECT_TRUE(parsed.Error.starts_with(test.Error)) << shown << " gives '" << parsed.Error << "'";
  }
}

// The tests either call AddFilesToLists on the fixture's form or run the whole program through
// RunProbe; both use files in InDir().
class TStartupFilesTest : public TFormTest {
protected:
  // Captions come in row order, so comparing them checks the order of the files as well as their
  // presence.
  std::vector<std::string> Captions(TSourceList& list) const {
    std::vector<std::string> captions;
    for (int row = 0; row < list.Count(); ++row) captions.push_back(list.Caption(row));
    return captions;
  }
  std::string In(const char* name) { return Source(QString::fromUtf8(name)).toStdString(); }
};

TEST_F(TStartupFilesTest, DivXFilesGoToTheDecoderAndTheRestToTheEncoderShowingTheLastOnesTab) {
  const std::string avi = In("a.avi"), divx = In("b.DIVX"), mp4 = In("c.mp4"), vob = In("d.vob");
  // The extension's case does not matter: b.DIVX goes to the decoder. The others become rows 0, 1
  // and 2, so the selected row 2 is d.vob, which as the last file also decides the tab.
  Form->AddFilesToLists({avi, divx, mp4, avi, vob});
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector{avi, mp4, vob}));  // a second a.avi adds no row
  EXPECT_EQ(Captions(Form->VideoList()), (std::vector{divx}));
  EXPECT_EQ(Form->DivXList().SelectedRow(), 2);
  EXPECT_EQ(Form->VideoList().SelectedRow(), 0);
  EXPECT_EQ(Form->TabIndex(), EncoderTabIndex);
  EXPECT_TRUE(Dialogs.Messages.empty());

  const std::string more = In("more.divx");
  // The two effects are separate here: c.mp4 moves the encoder's selection from row 2 back to row
  // 1, while more.divx, being last, brings up the decoder tab.
  Form->AddFilesToLists({mp4, more});
  EXPECT_EQ(Captions(Form->VideoList()), (std::vector{divx, more}));
  EXPECT_EQ(Form->TabIndex(), DecoderTabIndex);
  EXPECT_EQ(Form->DivXList().SelectedRow(), 1) << "a file already listed is selected again";
}

// Today's containers given on the command line are videos for the encoder tab, as a drop's are.
TEST_F(TStartupFilesTest, TodaysContainersGoToTheEncoderTab) {
  const std::string divx = In("first.divx"), mkv = In("film.MKV"), webm = In("call.webm"), ts = In("rec.ts");
  Form->AddFilesToLists({divx, mkv, webm, ts});
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector{mkv, webm, ts}));
  EXPECT_EQ(Captions(Form->VideoList()), (std::vector{divx}));
  EXPECT_EQ(Form->TabIndex(), EncoderTabIndex);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

TEST_F(TStartupFilesTest, AMissingFileIsReportedAsTheAddDialogReportsItAndTheOthersAreAdded) {
  // The path is put together without In(), so that no file stands behind it. It is given last to
  // show that a file that can't be added still decides the tab.
  const std::string missing = (InDir() + "/gone.divx").toStdString(), mp4 = In("c.mp4");
  Form->AddFilesToLists({mp4, missing});
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector{mp4}));
  EXPECT_EQ(Form->VideoList().Count(), 0);
  // ASSERT, because the lines below index the first message.
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text.toStdString(), "File \"" + missing + "\" not found.");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_EQ(Form->TabIndex(), DecoderTabIndex) << "the tab of the last file given";
}

TEST_F(TStartupFilesTest, NoFilesChangeNothing) {
  // The program starts on the encoder tab, so only from the other tab would an unwanted switch
  // show.
  ShowTab(DecoderTabIndex);
  Form->AddFilesToLists({});
  EXPECT_EQ(Form->TabIndex(), DecoderTabIndex);
  EXPECT_EQ(Form->DivXList().Count() + Form->VideoList().Count(), 0);
}

// The program's own start-up, run as a process: Qt's options are Qt's, relative names are
// taken from the folder it starts in.
struct TProbeRun {
  // Stays -1 for a run that crashed, which no normal exit gives.
  int ExitCode = -1;
  QString Out, Err;
};

TProbeRun RunProbe(const QString& folder, const QStringList& arguments,
                   const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
  QProcess probe;
  probe.setProcessEnvironment(environment);
  probe.setWorkingDirectory(folder);
  probe.setProgram(QStringLiteral(QUELLIVO_STARTUP_PROBE));
  probe.setArguments(arguments);
  probe.start();
  // With its input closed, a probe that reads standard input gets end of file instead of waiting.
  probe.closeWriteChannel();
  // EXPECT, since gtest's ASSERT can't be used in a function that returns a value. A probe still
  // running after 60 s is killed when the QProcess is destroyed.
  EXPECT_TRUE(probe.waitForFinished(60000)) << "the program did not end";
  return {probe.exitStatus() == QProcess::NormalExit ? probe.exitCode() : -1,
          QString::fromUtf8(probe.readAllStandardOutput()), QString::fromUtf8(probe.readAllStandardError())};
}

TEST_F(TStartupFilesTest, TheProgramAddsTheFilesOfItsCommandLine) {
  Source("clip.avi");
  Source("-dash.divx");
  Source("old.DivX");
  // Qt takes "-platform offscreen" for itself, so it is neither refused nor listed. The rest mixes
  // a relative name, an absolute one and one that needs "--".
  const TProbeRun run = RunProbe(InDir(), {"-platform", "offscreen", "clip.avi", InDir() + "/old.DivX", "--", "-dash.divx"});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  // The last file ends in .divx, hence tab 1. Each list marks the last file it was given:
  // clip.avi, and -dash.divx rather than old.DivX.
  EXPECT_EQ(run.Out.toStdString(), "tab 1\n"
                                   "encoder* " + In("clip.avi") + "\n"
                                   "decoder " + In("old.DivX") + "\n"
                                   "decoder* " + In("-dash.divx") + "\n");
}

TEST_F(TStartupFilesTest, WithoutFilesTheProgramStartsAsAlways) {
  // No -platform here: the probe takes its display settings from the environment of the test run.
  const TProbeRun run = RunProbe(InDir(), {});
  EXPECT_EQ(run.ExitCode, 0) << run.Err.toStdString();
  EXPECT_EQ(run.Out.toStdString(), "tab 0\n");
}

TEST_F(TStartupFilesTest, AnUnknownOptionEndsTheProgramBeforeTheWindow) {
  const TProbeRun run = RunProbe(InDir(), {"clip.avi", "--verbose"});
  EXPECT_EQ(run.ExitCode, 2);
  // The probe prints only after the first painting, so empty output means the window never got
  // that far.
  EXPECT_EQ(run.Out.toStdString(), "") << "no window was shown";
  EXPECT_TRUE(run.Err.contains("quellivo: unknown option --verbose")) << run.Err.toStdString();
}

// --help and --version print their text and end the program before any window, so they need no
// display; after "--" they are names of files, as is a name that begins with a dash.
TEST_F(TStartupFilesTest, HelpAndVersionAnswerWithoutADisplayAndDashNamesStayFiles) {
  // QT_QPA_PLATFORM goes too, as an inherited "offscreen" would let a window open without a
  // display and hide a late answer.
  QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) noDisplay.remove(QString::fromLatin1(name));
  for (const QStringList& arguments : {QStringList{"--help"}, QStringList{"-h"}, QStringList{"clip.avi", "--help"}}) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    const TProbeRun help = RunProbe(InDir(), arguments, noDisplay);
    EXPECT_EQ(help.ExitCode, 0) << help.Err.toStdString();
    EXPECT_TRUE(help.Out.contains("Usage:")) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains("--version")) << help.Out.toStdString();
    EXPECT_TRUE(help.Out.contains("goes after --")) << help.Out.toStdString();
    EXPECT_FALSE(help.Out.contains("tab ")) << "no window was shown";
  }
  for (const char* option : {"--version", "-v"}) {
    const TProbeRun version = RunProbe(InDir(), {option}, noDisplay);
    EXPECT_EQ(version.ExitCode, 0) << version.Err.toStdString();
    EXPECT_EQ(version.Out.toStdString(), "quellivo " QUELLIVO_VERSION "\n");
  }
  // Both files must exist, or they would be reported as missing instead of listed.
  Source("-odd-name.avi");
  Source("--help");
  // This run does open a window, so it names the offscreen platform and keeps the usual
  // environment.
  const TProbeRun files = RunProbe(InDir(), {"-platform", "offscreen", "--", "-odd-name.avi", "--help"});
  EXPECT_EQ(files.ExitCode, 0) << files.Err.toStdString();
  EXPECT_EQ(files.Out.toStdString(), "tab 0\nencoder " + In("-odd-name.avi") + "\nencoder* " + In("--help") + "\n");
}

}  // namespace
