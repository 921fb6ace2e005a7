// Whole runs through the real window and engine, with fake tools: shell scripts that
// stand in for velquin1.dll and velquin2.dll in a temporary program folder.
#include "ui_fixture.h"

#include <QApplication>
#include <QProcess>
#include <QButtonGroup>
#include <QDir>
#include <QFileInfo>
#include <QDropEvent>
#include <QMimeData>
#include <QPushButton>
#include <QShortcut>
#include <QImage>
#include <QStyle>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <sys/types.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <functional>
#include <utility>

namespace {

// The first tool: writes "converted" to the path after -o and one status line.
const QByteArray FirstTool = R"(#!/bin/sh
echo "velquin1 $*" >> "$(dirname "$0")/calls.log"
out=
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out=$2; fi
  shift
done
printf '150f ( 50%%) 52.63fps\r'
printf 'converted' > "$out"
)";

// The second tool: describes the input when given nothing but "-i source" (the probe),
// else writes "converted" to its last argument.
const QByteArray SecondTool = R"(#!/bin/sh
echo "velquin2 $*" >> "$(dirname "$0")/calls.log"
if [ $# -eq 2 ]; then
  echo "Input #0, avi, from '$2':"
  echo "  Duration: 00:00:05.00, start: 0.000000, bitrate: 850 kb/s"
  exit 1
fi
for last in "$@"; do :; done
echo "frame=   10 fps=0.0 q=2.0 size=       1kB time=2.50 bitrate= 400.0kbits/s"
printf 'converted' > "$last"
)";

// A first tool that writes part of its output and then never ends.
const QByteArray EndlessTool = R"(#!/bin/sh
out=
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out=$2; fi
  shift
done
printf 'partial' > "$out"
exec sleep 1000
)";

// A first tool that runs body with $src (its source) and $out (the path after -o) set, and then,
// unless body has exited, writes "converted" to $out. Its runs are logged as FirstTool's.
QByteArray FirstToolOnSource(const QByteArray& body) {
  return R"(#!/bin/sh
echo "velquin1 $*" >> "$(dirname "$0")/calls.log"
out=
src=$1
while [ $# -gt 0 ]; do
  if [ "$1" = "-o" ]; then out=$2; fi
  shift
done
)" + body + R"(
printf 'converted' > "$out"
)";
}

const char* SuccessText = "Success conversion, Output files save in the output folder.";

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

class TRunTest : public TFormTest {
protected:
  void ExpectIdleLook() {
    EXPECT_FALSE(Form->BusyLookShown());
    EXPECT_TRUE(Control("PageControl")->isEnabled());
    EXPECT_TRUE(Control("DivXConvertButton")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  }
};

TEST_F(TRunTest, EncoderRunFillsEveryOutputCellAndEndsWithTheSuccessMessage) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  const QStringList sources = {Source("first.avi"), Source("with space.MOV")};
  for (const QString& source : sources) AddThroughDialog("DivXAddButton", source);
  Form->DivXList().SetOutputCell(0, "left over from an earlier run");

  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());

  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Information);
  const QStringList outputs = {OutDir() + "/first.divx", OutDir() + "/with space.divx"};
  for (int row = 0; row < 2; ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(Form->DivXList().OutputCell(row), outputs[row].toStdString());
    QFile output(outputs[row]);
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_EQ(output.readAll(), "converted");
  }
  EXPECT_EQ(Calls().size(), 2);
  ExpectIdleLook();
  EXPECT_FALSE(Form->findChild<QTimer*>("Timer")->isActive());

  // A second run on the same list numbers the new outputs beside the old ones.
  Dialogs.Messages.clear();
  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_EQ(Form->DivXList().OutputCell(0), (OutDir() + "/first(1).divx").toStdString());
  EXPECT_EQ(Form->DivXList().OutputCell(1), (OutDir() + "/with space(1).divx").toStdString());
}

TEST_F(TRunTest, DecoderRunProbesThenConvertsEveryRow) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  // The encoder list's output cells belong to its own last run and stay.
  AddThroughDialog("DivXAddButton", Source("kept.avi"));
  Form->DivXList().SetOutputCell(0, "/earlier/kept.divx");
  ShowTab(1);
  for (const char* name : {"one.divx", "two.avi"}) AddThroughDialog("VideoAddButton", Source(name));

  Dialogs.AnswerFolder(OutDir());
  Click("VideoConvertButton");
  ASSERT_TRUE(RunEnded());

  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_EQ(Form->VideoList().OutputCell(0), (OutDir() + "/one.mp4").toStdString());
  EXPECT_EQ(Form->VideoList().OutputCell(1), (OutDir() + "/two.mp4").toStdString());
  EXPECT_TRUE(QFile::exists(OutDir() + "/one.mp4"));
  EXPECT_TRUE(QFile::exists(OutDir() + "/two.mp4"));
  // Each row: the probe, then the MP4 conversion at the bitrate the probe found.
  const QStringList calls = Calls();
  ASSERT_EQ(calls.size(), 4) << calls.join('\n').toStdString();
  EXPECT_EQ(calls[0], "velquin2 -i " + InDir() + "/one.divx");
  EXPECT_TRUE(calls[1].startsWith("velquin2 -i " + InDir() + "/one.divx -y -vcodec mpeg4 -b 850kb "))
      << calls[1].toStdString();
  EXPECT_EQ(calls[2], "velquin2 -i " + InDir() + "/two.avi");
  EXPECT_EQ(Form->DivXList().OutputCell(0), "/earlier/kept.divx");
  ExpectIdleLook();
}

// The chosen format decides the route: the first tool, the second, or both through an
// intermediate file in the temporary folder.
TEST_F(TRunTest, DecoderRunFollowsTheChosenFormatsRoute) {
  InstallTools(FirstTool, SecondTool);
  const QString tempDir = OutDir() + "/../tmp";
  ASSERT_TRUE(QDir().mkpath(tempDir));
  const QByteArray oldTempDir = qgetenv("TMPDIR");
  qputenv("TMPDIR", QFile::encodeName(QDir(tempDir).absolutePath()));
  const struct {
    int Format;
    const char* Output;
    QStringList Tools;
  } cases[] = {
      {2, "clip(xvid).avi", {"velquin2", "velquin1"}},
      {3, "clip.mov", {"velquin2", "velquin1", "velquin2"}},
      {9, "clip.mp3", {"velquin2", "velquin2"}},
  };
  Form->show();
  ShowTab(1);
  AddThroughDialog("VideoAddButton", Source("clip.divx"));
  auto* formats = Control("FormatRadioGroup")->findChild<QButtonGroup*>();
  for (const auto& route : cases) {
    SCOPED_TRACE(route.Output);
    QFile::remove(ProgramDir() + "/calls.log");
    Dialogs.Messages.clear();
    formats->button(route.Format)->click();
    Dialogs.AnswerFolder(OutDir());
    Click("VideoConvertButton");
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
    EXPECT_EQ(Form->VideoList().OutputCell(0), (OutDir() + "/" + route.Output).toStdString());
    QStringList tools;
    for (const QString& call : Calls()) tools << call.section(' ', 0, 0);
    EXPECT_EQ(tools, route.Tools);
  }
  EXPECT_TRUE(QDir(tempDir).entryList(QDir::Files | QDir::Hidden).isEmpty())
      << "the MOV route's intermediate file goes with its job";
  if (oldTempDir.isNull()) {
    qunsetenv("TMPDIR");
  } else {
    qputenv("TMPDIR", oldTempDir);
  }
}

TEST_F(TRunTest, FailedJobIsReportedAndTheRunGoesOn) {
  // The first source's tool writes nothing; the second converts.
  const QByteArray picky = FirstToolOnSource(R"(case "$src" in *bad*) exit 1 ;; esac)");
  InstallTools(picky, SecondTool);
  for (const char* name : {"bad.avi", "good.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Can't convert file.", SuccessText}));
  EXPECT_EQ(Form->DivXList().OutputCell(0), "");
  EXPECT_EQ(Form->DivXList().OutputCell(1), (OutDir() + "/good.divx").toStdString());
  ExpectIdleLook();
}

// The output folder removed while the second of three rows converts: one box, naming the
// folder and the system's reason, the row marked with it, the third row left as it was.
TEST_F(TRunTest, AnOutputFolderRemovedMidRunEndsTheRunWithOneBox) {
  const QByteArray remover = FirstToolOnSource(R"sh(case "$src" in *second*) rm -r "$(dirname "$out")"; exit 1 ;; esac)sh");
  InstallTools(remover, SecondTool);
  for (const char* name : {"first.avi", "second.avi", "third.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  const QString folder = OutDir() + "/going";
  ASSERT_TRUE(QDir().mkpath(folder));
  Dialogs.AnswerFolder(folder);
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  const QString reason = folder + ": No such file or directory";
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{"Can't convert file."}));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Reason, reason);
  EXPECT_EQ(Form->DivXList().OutputCell(0), (folder + "/first.divx").toStdString());
  auto* list = Form->findChild<QTableWidget*>("DivXListView");
  EXPECT_FALSE(list->item(1, 0)->icon().isNull());
  EXPECT_EQ(list->item(1, 0)->toolTip(), reason);
  EXPECT_TRUE(list->item(2, 0)->icon().isNull()) << "the third row was not tried";
  EXPECT_EQ(Form->DivXList().OutputCell(2), "");
  EXPECT_EQ(Calls().size(), 2);
  ExpectIdleLook();
}

// A tool that converted only the readable part of a damaged source: the row gets a warning
// mark with how much was converted as its tooltip; the output cell and the end box are as ever.
TEST_F(TRunTest, APartlyConvertedRowGetsAWarningMarkAndSaysHowMuch) {
  const QByteArray salvaging = FirstTool + R"(case "$out" in *damaged*)
  echo 'Damage skipped: converted 5.80 s of 40.10 s, the rest of the source could not be read' >&2 ;;
esac
)";
  InstallTools(salvaging, SecondTool);
  for (const char* name : {"damaged.avi", "whole.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  auto* list = Form->findChild<QTableWidget*>("DivXListView");
  const QString output = OutDir() + "/damaged.divx";
  EXPECT_EQ(list->item(0, 1)->text(), output);
  const QString toolTip = "converted 5.8 s of 40.1 s: the rest of the source could not be read";
  EXPECT_EQ(list->item(0, 0)->toolTip(), toolTip);
  EXPECT_EQ(list->item(0, 1)->toolTip(), toolTip);
  const QImage warning = list->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16).toImage();
  EXPECT_EQ(list->item(0, 0)->icon().pixmap(16).toImage(), warning);
  EXPECT_TRUE(list->item(1, 0)->icon().isNull());
  EXPECT_EQ(list->item(1, 0)->toolTip(), list->item(1, 0)->text());

  // The list's next run takes the mark away with the outputs.
  InstallTools(FirstTool, SecondTool);
  Dialogs.Messages.clear();
  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_TRUE(list->item(0, 0)->icon().isNull());
  EXPECT_EQ(list->item(0, 0)->toolTip(), list->item(0, 0)->text());
}

// Closing the window ends a tool that still runs; destroying it does as well.
TEST_F(TRunTest, ClosingTheWindowDuringARunEndsTheRunningTool) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "closed");
    Form = std::make_unique<TDivXForm>(Dialogs, ProgramDir().toStdString() + "/");
    InstallTools(EndlessTool, SecondTool);
    Form->show();
    AddThroughDialog("DivXAddButton", Source("long.avi"));
    Dialogs.Messages.clear();
    Dialogs.AnswerFolder(OutDir());
    Click("DivXConvertButton");
    ASSERT_TRUE(Form->BusyLookShown());
    const pid_t tool = Form->Engine().CurrentToolPid();
    ASSERT_GT(tool, 0);
    // The name exists (empty) from the moment it is chosen; the tool's part is in it once it has a size.
    ASSERT_TRUE(WaitUntil([&] { return QFileInfo(OutDir() + "/long.divx").size() > 0; }));
    QTest::qWait(300);  // a few ticks with a tool that runs and writes nothing
    ASSERT_FALSE(ProcessGone(tool));

    if (destroy) {
      Form.reset();
    } else {
      Form->close();
    }
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 3000)) << "the tool was ended and reaped";
    QTest::qWait(300);  // no tick judges the ended job afterwards
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_TRUE(QFile::exists(OutDir() + "/long.divx")) << "the partial output stays where it is";
    QFile::remove(OutDir() + "/long.divx");
  }
}

// A window closed by its user while it shows the tick that found the probe ended, which has
// started the conversion: as a click on the close button in a box shown there would.
class TClosedInATickForm : public TDivXForm {
public:
  using TDivXForm::TDivXForm;
  void StepProgress(const TRunProgress& progress) override {
    TDivXForm::StepProgress(progress);
    if (!CloseSent && EngineState(Engine()).FStep >= 2) {
      CloseSent = true;
      Conversion = EngineToolInfo(Engine()).ProcessId;
      close();
    }
  }
  bool CloseSent = false;
  pid_t Conversion = 0;
};

TEST_F(TRunTest, ClosingTheWindowAfterATickEndsTheRunThere) {
  InstallTools(FirstTool, SecondTool);
  auto* form = new TClosedInATickForm(Dialogs, ProgramDir().toStdString() + "/");
  Form.reset(form);
  Form->show();
  ShowTab(1);
  AddThroughDialog("VideoAddButton", Source("clip.divx"));
  Dialogs.AnswerFolder(OutDir());
  Click("VideoConvertButton");
  const pid_t probe = EngineToolInfo(Form->Engine()).ProcessId;
  ASSERT_GT(probe, 0);
  ASSERT_TRUE(WaitUntil([&] { return form->CloseSent && !Form->isVisible(); }));
  QTest::qWait(300);  // ticks and the tool watch would have moved the run on by now
  EXPECT_EQ(EngineToolInfo(Form->Engine()).ProcessId, form->Conversion) << "no tool after the close";
  EXPECT_FALSE(Form->findChild<QTimer*>("Timer")->isActive());
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(form->Conversion); }, 5000)) << "the conversion was ended";
  EXPECT_FALSE(QFile::exists(OutDir() + "/clip.mp4")) << "the reserved name was given back";
  EXPECT_TRUE(ProcessGone(probe));
}

// A window whose poll timer never fires: only the tools' ends can move a run on.
class TTimerlessForm : public TDivXForm {
public:
  using TDivXForm::TDivXForm;
  void SetPollTimer(bool on) override {
    TDivXForm::SetPollTimer(on);
    findChild<QTimer*>("Timer")->stop();
  }
};

// The end of each tool is noticed when it happens, not on the next tick: a decoder run goes
// through every row's probe and conversion even with the timer silent.
TEST_F(TRunTest, EachToolsEndMovesTheRunOnWithoutWaitingForTheTimer) {
  InstallTools(FirstTool, SecondTool);
  Form = std::make_unique<TTimerlessForm>(Dialogs, ProgramDir().toStdString() + "/");
  Form->show();
  ShowTab(1);
  for (const char* name : {"one.divx", "two.avi"}) AddThroughDialog("VideoAddButton", Source(name));
  Dialogs.AnswerFolder(OutDir());
  Click("VideoConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_EQ(Form->VideoList().OutputCell(0), (OutDir() + "/one.mp4").toStdString());
  EXPECT_EQ(Form->VideoList().OutputCell(1), (OutDir() + "/two.mp4").toStdString());
  EXPECT_EQ(Calls().size(), 4);
  ExpectIdleLook();
}

TEST_F(TRunTest, ClosingTheWindowAfterTheLastToolEndedEndsNothing) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  AddThroughDialog("DivXAddButton", Source("short.avi"));
  Dialogs.AnswerFolder(OutDir());
  Click("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_FALSE(Form->Engine().ToolRunning());
  const TProcessInfo before = EngineToolInfo(Form->Engine());
  EXPECT_GT(before.ProcessId, 0) << "a tool has been started since the window was created";
  EXPECT_TRUE(before.Ended);

  // The ended tool's number may since belong to another process; closing must spare it.
  QProcess bystander;
  bystander.start("sleep", {"30"});
  ASSERT_TRUE(bystander.waitForStarted());
  EngineToolInfo(Form->Engine()).ProcessId = static_cast<pid_t>(bystander.processId());

  Form->close();
  QTest::qWait(200);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  Form.reset();
  EXPECT_EQ(bystander.state(), QProcess::Running);
  EXPECT_FALSE(ProcessGone(static_cast<pid_t>(bystander.processId())));
  bystander.kill();
  bystander.waitForFinished();
  EXPECT_TRUE(QFile::exists(OutDir() + "/short.divx"));
}

}  // namespace

// Re-entry ---------------------------------------------------------------------------------------

// A window that does what a person may do while one of the run's events is shown (from a modal
// box, or a queued click): the test names the event and the deed, and it is done there, once.
class TReentryForm : public TDivXForm {
public:
  using TDivXForm::TDivXForm;
  std::string At;                // the event to act in
  std::function<void()> Deed;

  void RunStarted(int rows, const std::string& outputDir) override {
    TDivXForm::RunStarted(rows, outputDir);
    Act("RunStarted");
  }
  void JobStarted(const TJobStart& job) override {
    TDivXForm::JobStarted(job);
    Act("JobStarted");
  }
  void StepProgress(const TRunProgress& progress) override {
    TDivXForm::StepProgress(progress);
    Act("StepProgress");
  }
  void JobConverted(int row, const std::string& outputFile) override {
    TDivXForm::JobConverted(row, outputFile);
    Act("JobConverted");
  }
  void JobFailed(const TJobFailure& failure) override {
    TDivXForm::JobFailed(failure);
    Act("JobFailed");
  }
  void RunEnded(TRunEnd end) override {
    TDivXForm::RunEnded(end);
    Act("RunEnded");
  }

private:
  void Act(const char* event) {
    if (At != event || !Deed) return;
    std::exchange(Deed, nullptr)();
  }
};

// A second Convert, a Delete, Ctrl+O, a drop or a close delivered inside each event of a run:
// none starts a second run, changes the run's list or leaves a tool running. The first row
// converts, the second fails, so every event comes. (Once RunEnded has been shown the run is
// over: what comes after it is the next run's.)
TEST_F(TRunTest, NothingDoneInsideARunsEventsStartsASecondRunOrChangesItsList) {
  const QByteArray failOnBad = FirstTool + "case \"$out\" in *bad*) rm -f \"$out\"; exit 1;; esac\n";
  InstallTools(failOnBad, SecondTool);
  const QString extra = Source("extra.avi");
  const char* events[] = {"RunStarted", "JobStarted", "StepProgress", "JobConverted", "JobFailed", "RunEnded"};
  const char* deeds[] = {"Convert", "Delete", "Ctrl+O", "drop", "close"};
  for (const char* event : events) {
    for (const char* deed : deeds) {
      SCOPED_TRACE(std::string(deed) + " inside " + event);
      QFile::remove(ProgramDir() + "/calls.log");
      for (const QString& file : QDir(OutDir()).entryList(QDir::Files)) QFile::remove(OutDir() + "/" + file);
      Dialogs.OpenFileAnswers.clear();  // what the last case's refused commands left unasked
      Dialogs.FolderAnswers.clear();
      auto* form = new TReentryForm(Dialogs, ProgramDir().toStdString() + "/");
      Form.reset(form);
      Form->show();
      for (const char* name : {"a.avi", "bad.avi"}) AddThroughDialog("DivXAddButton", Source(name));
      Dialogs.Messages.clear();
      Dialogs.FolderRequests.clear();
      Dialogs.OpenDialogNames.clear();
      bool closed = false;
      form->At = event;
      form->Deed = [&, deed] {
        const std::string what = deed;
        if (what == "Convert") {
          Dialogs.AnswerFolder(OutDir());
          emit Control<QPushButton>("DivXConvertButton")->clicked(false);  // even a disabled one
        } else if (what == "Delete") {
          Form->DivXList().SetSelected(0, true);
          emit Control<QPushButton>("DivXDeleteButton")->clicked(false);
        } else if (what == "Ctrl+O") {
          Dialogs.AnswerOpenFile(extra);
          emit Form->findChild<QShortcut*>("AddShortcut")->activated();
        } else if (what == "drop") {
          QMimeData data;
          data.setUrls({QUrl::fromLocalFile(extra)});
          QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
          QApplication::sendEvent(Control<QTableWidget>("DivXListView")->viewport(), &drop);
        } else {
          closed = true;
          Form->close();
        }
      };
      Dialogs.AnswerFolder(OutDir());
      Click("DivXConvertButton");
      ASSERT_TRUE(WaitUntil([&] {
        return closed || (!Form->BusyLookShown() && EngineState(Form->Engine()).FCurrentIndex == -1);
      }, 20000));
      QTest::qWait(50);  // a tick or a tool's end noticed late changes nothing either
      EXPECT_TRUE(form->Deed == nullptr) << "the event came";
      const pid_t lastTool = Form->Engine().CurrentToolPid();
      EXPECT_TRUE(lastTool == 0 || WaitUntil([&] { return ProcessGone(lastTool); }, 3000)) << "no tool is left";
      EXPECT_LE(Calls().size(), 2) << "one tool per row, one run: " << Calls().join('\n').toStdString();
      EXPECT_EQ(Dialogs.FolderRequests.size(), 1u) << "the second Convert asked nothing";
      EXPECT_TRUE(Dialogs.OpenDialogNames.empty()) << "Ctrl+O opened nothing";
      ASSERT_EQ(Form->DivXList().Count(), 2) << "the run's list kept its rows";
      EXPECT_EQ(Form->DivXList().Caption(0), Source("a.avi").toStdString());
      for (const QString& file : QDir(OutDir()).entryList(QDir::Files))
        EXPECT_GT(QFileInfo(OutDir() + "/" + file).size(), 0) << "an empty reservation was left: " << file.toStdString();
      if (closed) continue;
      EXPECT_EQ(Calls().size(), 2);
      EXPECT_EQ(Form->DivXList().OutputCell(0), (OutDir() + "/a.divx").toStdString());
      EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Can't convert file."});
    }
  }
}
