// Stop, the reasons for failed jobs, and how far a run is, through the real window and engine
// with fake tools (shell scripts in a temporary program folder).
#include "ui_fixture.h"

#include "run_process.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <QElapsedTimer>

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace {

const char* StoppedText = "Conversion stopped.";
const char* SuccessText = "Success conversion, Output files save in the output folder.";

// Both fake tools log their calls, find their output ("-o" for the first tool, the last
// argument for the second) and leave the rest to a body per test. A source whose name holds
// "slow" never finishes: the tool becomes "sleep" (one process, as the real tools are), and
// like them it names its output only when it is complete, so a stopped one writes nothing.
QByteArray Tool(const QByteArray& kind, const QByteArray& body) {
  return "#!/bin/sh\n"
         "echo \"" + kind + " $*\" >> \"$(dirname \"$0\")/calls.log\"\n"
         "out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
         "[ -z \"$out\" ] && [ $# -gt 2 ] && out=$prev\n" +
         body + "\n";
}

const QByteArray FirstTool = Tool("velquin1", R"(printf '%s\r' '   12f ( 50%) 30.00fps'
case "$*" in *slow*) exec sleep 1000 ;; esac
printf 'converted' > "$out"
printf '%s\n' '   24f (100%) 30.00fps')");

const QByteArray SecondTool = Tool("velquin2", R"(if [ $# -eq 2 ]; then
  echo "Input #0, avi, from '$2':"
  echo "  Duration: 00:01:40.00, start: 0.000000, bitrate: 850 kb/s"
  echo "At least one output file must be specified"
  exit 1
fi
echo "frame=   10 fps=0.0 q=2.0 size=       1kB time=50.00 bitrate= 400.0kbits/s"
case "$*" in *slow*) exec sleep 1000 ;; esac
printf 'converted' > "$out")");

bool ProcessGone(pid_t pid) { return ::kill(pid, 0) == -1 && errno == ESRCH; }

// Every file in a folder, hidden ones included, sorted.
QStringList FilesIn(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

// The temporary folder the tools are given ($TMPDIR), for one test; the old one comes back
// however the test ends.
class TTempFolderOverride {
public:
  explicit TTempFolderOverride(const QString& folder) : FOld(qgetenv("TMPDIR")) {
    QDir().mkpath(folder);
    qputenv("TMPDIR", QFile::encodeName(QDir(folder).absolutePath()));
  }
  ~TTempFolderOverride() {
    if (FOld.isNull())
      qunsetenv("TMPDIR");
    else
      qputenv("TMPDIR", FOld);
  }
  TTempFolderOverride(const TTempFolderOverride&) = delete;
  TTempFolderOverride& operator=(const TTempFolderOverride&) = delete;

private:
  const QByteArray FOld;
};

class TRunControlsTest : public TFormTest {
protected:
  void Convert(const char* button) {
    Dialogs.AnswerFolder(OutDir());
    Click(button);
  }

  // Waits until the run's tool for a source holding `name` has been started and has said
  // something (its first status line is on the bar).
  bool ToolOfSourceRuns(const QString& name) {
    return WaitUntil([&] {
      return Form->BusyLookShown() && Form->Engine().ToolRunning() && !Calls().isEmpty() &&
             Calls().last().contains(name);
    });
  }

  bool MessageShown(const char* text) {
    return WaitUntil([&] {
      for (const auto& message : Dialogs.Messages)
        if (message.Text == text) return true;
      return false;
    }, 20000);
  }

  void ExpectIdleLook() {
    EXPECT_FALSE(Form->BusyLookShown());
    EXPECT_FALSE(Control("RunPanel")->isVisible());
    EXPECT_TRUE(Control("PageControl")->isEnabled());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(Form->findChild<QTimer*>("Timer")->isActive());
  }

  void ExpectOneStoppedBox() {
    ASSERT_EQ(Dialogs.Messages.size(), 1u) << MessageTexts().front();
    EXPECT_EQ(Dialogs.Messages[0].Text, StoppedText);
    EXPECT_EQ(Dialogs.Messages[0].Caption, "INFORMATION");
    EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Information);
  }

  QTableWidget* ListView(const char* name) { return Control<QTableWidget>(name); }

  // A run of the encoder list with the engine's clock in the test's hand; each tool shows 50%
  // and waits for "OUTPUT.go" before it finishes.
  void StartWithClock(std::atomic<int64_t>& now, std::initializer_list<const char*> names) {
    InstallTools(Tool("velquin1", R"(printf '%s\r' '   12f ( 50%) 30.00fps'
while [ ! -e "$out.go" ]; do sleep 0.01; done
printf 'converted' > "$out")"),
                 SecondTool);
    Form->Engine().SetClock([&now] { return now.load(); });
    Form->show();
    for (const char* name : names) AddThroughDialog("DivXAddButton", Source(name));
    Convert("DivXConvertButton");
  }
};

// Stop and the counter sit right above the progress panel, which keeps its place and size, over
// the list's rows: on either tab they cover neither panel nor any other control of the window,
// the decoder tab's format group above all, and none of the list's header.
TEST_F(TRunControlsTest, StopAndTheCounterSitAboveTheProgressPanelCoveringNoOtherControl) {
  Form->show();
  EXPECT_FALSE(Control("RunPanel")->isVisible());
  for (int tab : {0, 1}) {
    SCOPED_TRACE(tab);
    ShowTab(tab);
    Form->SetControlsEnabled(false);
    const QRect panel = Control("LogPanel")->geometry();
    EXPECT_EQ(panel, QRect(145, 160, 233, 57));
    const QRect run = Control("RunPanel")->geometry();
    EXPECT_TRUE(Control("RunPanel")->isVisible());
    EXPECT_EQ(run.center().x(), panel.center().x()) << "centred over the panel";
    EXPECT_LE(run.height(), 37) << "one row of controls";
    EXPECT_EQ(run.bottom() + 1, panel.top()) << "right above the panel, not over it";
    // Where each shown control lies in the window.
    const auto inWindow = [this](QWidget* control) {
      return QRect(control->mapTo(Form.get(), QPoint(0, 0)), control->size());
    };
    const char* const others[] = {"LogoImage", "WebLabel", "DropStatusLabel", "DivXAddButton", "DivXDeleteButton",
                                  "DivXConvertButton", "FormatRadioGroup", "VideoAddButton", "VideoDeleteButton",
                                  "VideoConvertButton"};
    for (const char* name : others) {
      QWidget* control = Control(name);
      if (!control->isVisible()) continue;  // on the other tab
      EXPECT_FALSE(run.intersects(inWindow(control))) << name << " is covered";
    }
    auto* pageControl = Control<QTabWidget>("PageControl");
    EXPECT_FALSE(run.intersects(inWindow(pageControl->tabBar()))) << "the tabs are covered";
    auto* list = Control<QTableWidget>(tab == 0 ? "DivXListView" : "VideoListView");
    EXPECT_FALSE(run.intersects(inWindow(list->horizontalHeader()))) << "the list's header is covered";
    if (tab == 1) {
      EXPECT_TRUE(Control("FormatRadioGroup")->isVisible());
      for (QAbstractButton* item : Control("FormatRadioGroup")->findChildren<QAbstractButton*>())
        EXPECT_FALSE(run.intersects(inWindow(item)) || panel.intersects(inWindow(item))) << item->text().toStdString();
    }
    auto* stop = Control<QPushButton>("StopButton");
    EXPECT_EQ(stop->text(), "Stop");
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_TRUE(QRect(QPoint(0, 0), run.size()).contains(stop->geometry()));
    Form->HideBusyPanel();
    EXPECT_FALSE(Control("RunPanel")->isVisible());
    Form->SetControlsEnabled(true);
  }
}

// Stopped in the middle of a row: the tool is gone, the rows before keep their outputs, the
// stopped row and the ones after it get none, and one box says so.
TEST_F(TRunControlsTest, StopMidStepEndsTheToolAndTheRunWithOneBox) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  for (const char* name : {"done.avi", "slow.avi", "never.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Convert("DivXConvertButton");
  ASSERT_TRUE(ToolOfSourceRuns("slow.avi"));
  const pid_t tool = Form->Engine().CurrentToolPid();
  auto* stop = Control<QPushButton>("StopButton");
  ASSERT_TRUE(stop->isVisible());
  stop->click();
  EXPECT_FALSE(stop->isEnabled()) << "one Stop is enough";

  ASSERT_TRUE(MessageShown(StoppedText));
  EXPECT_TRUE(ProcessGone(tool)) << "the tool was ended and reaped before the box";
  ExpectOneStoppedBox();
  EXPECT_EQ(Form->DivXList().OutputCell(0), (OutDir() + "/done.divx").toStdString());
  EXPECT_EQ(Form->DivXList().OutputCell(1), "");
  EXPECT_EQ(Form->DivXList().OutputCell(2), "");
  EXPECT_EQ(FilesIn(OutDir()), QStringList{"done.divx"});
  EXPECT_EQ(Calls().size(), 2) << "nothing started after the stop";
  EXPECT_TRUE(ListView("DivXListView")->item(1, 0)->icon().isNull()) << "a stopped row is no failed row";
  ExpectIdleLook();
  EXPECT_EQ(EngineState(Form->Engine()).FCurrentIndex, -1);

  // The next run starts from the first row as always.
  Dialogs.Messages.clear();
  QFile::remove(InDir() + "/slow.avi");
  Form->DivXList().DeleteRow(1);
  Convert("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
}

// Esc does what Stop does while a run is busy; idle, it does nothing.
TEST_F(TRunControlsTest, EscapeStopsADecoderRunDuringItsConversion) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  Form->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  EXPECT_TRUE(Dialogs.Messages.empty());

  ShowTab(1);
  AddThroughDialog("VideoAddButton", Source("slow.divx"));
  Convert("VideoConvertButton");
  ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 2 && Form->Engine().ToolRunning(); }));
  const pid_t tool = Form->Engine().CurrentToolPid();
  QTest::keyClick(Form.get(), Qt::Key_Escape);
  ASSERT_TRUE(MessageShown(StoppedText));
  EXPECT_TRUE(ProcessGone(tool));
  ExpectOneStoppedBox();
  EXPECT_EQ(Form->VideoList().OutputCell(0), "");
  EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
  ExpectIdleLook();
}

// A tool that keeps its output under a temporary name removes it when it is asked to end;
// Stop asks before it kills.
TEST_F(TRunControlsTest, StopLetsAToolRemoveItsTemporaryFile) {
  const QByteArray namedTemporary = Tool("velquin1", R"(printf 'partial' > "$out.part"
sleep 1000 &
trap 'kill $!; rm -f "$out.part"; exit 1' TERM
printf '%s\r' '   12f ( 50%) 30.00fps'
wait)");
  InstallTools(namedTemporary, SecondTool);
  Form->show();
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  Convert("DivXConvertButton");
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(OutDir() + "/clip.divx.part"); }));
  ASSERT_TRUE(WaitUntil([&] { return Control<QProgressBar>("ProgressBar")->value() == 50; }))
      << "the trap is set once the status line is out";
  Control<QPushButton>("StopButton")->click();
  ASSERT_TRUE(MessageShown(StoppedText));
  ExpectOneStoppedBox();
  EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
}

// The MOV route stopped, or its window closed, while it copies: the intermediate goes from the
// temporary folder as after a finished job; no output, no tool.
TEST_F(TRunControlsTest, MovRouteStoppedOrClosedWhileItCopiesLeavesNoIntermediate) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    Form = std::make_unique<TDivXForm>(Dialogs, ProgramDir().toStdString() + "/");
    Dialogs.Messages.clear();
    QFile::remove(ProgramDir() + "/calls.log");
    const QString tempDir = OutDir() + "/../tmp";
    const TTempFolderOverride temporaryFolder(tempDir);
    // The first tool writes the intermediate; only the copy step of a "slow" source hangs.
    InstallTools(Tool("velquin1", "printf 'intermediate' > \"$out\""), SecondTool);
    Form->show();
    ShowTab(1);
    AddThroughDialog("VideoAddButton", Source("slow.divx"));
    Control("FormatRadioGroup")->findChild<QButtonGroup*>()->button(3)->click();
    Convert("VideoConvertButton");
    ASSERT_TRUE(WaitUntil([&] { return Calls().size() == 3 && Form->Engine().ToolRunning(); }));
    ASSERT_TRUE(Calls()[2].contains("-vcodec copy")) << Calls().join('\n').toStdString();
    const pid_t tool = Form->Engine().CurrentToolPid();
    ASSERT_TRUE(QFile::exists(tempDir + "/slow.mp4"));
    if (close) {
      Form->close();
      EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 10000));
      EXPECT_TRUE(Dialogs.Messages.empty());
      EXPECT_TRUE(FilesIn(tempDir).isEmpty()) << "the intermediate goes: " << FilesIn(tempDir).join(", ").toStdString();
      EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
      continue;
    }
    Control<QPushButton>("StopButton")->click();
    ASSERT_TRUE(MessageShown(StoppedText));
    EXPECT_TRUE(ProcessGone(tool));
    ExpectOneStoppedBox();
    EXPECT_TRUE(FilesIn(tempDir).isEmpty()) << "the intermediate goes: " << FilesIn(tempDir).join(", ").toStdString();
    EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
    EXPECT_EQ(Form->VideoList().OutputCell(0), "");
    ExpectIdleLook();
  }
}

// A window that presses Stop while the MOV route goes from its first step to its second (as
// the copy step's start is shown): the first step's tool has ended and written the
// intermediate, the copy's tool is not started yet. Pressed there, not after some time, so no
// machine is too fast for it.
class TStopBetweenStepsForm : public TDivXForm {
public:
  using TDivXForm::TDivXForm;
  void JobStarted(const TJobStart& job) override {
    TDivXForm::JobStarted(job);
    if (FPressed || EngineState(Engine()).FStep != 3) return;
    FPressed = true;
    findChild<QPushButton*>("StopButton")->click();
  }

private:
  bool FPressed = false;
};

// The MOV route stopped between its two steps: the copy never starts, the intermediate goes
// from the temporary folder, and neither a tool nor a file in the output folder is left.
TEST_F(TRunControlsTest, MovRouteStoppedBetweenItsTwoStepsStartsNoCopy) {
  const QString tempDir = OutDir() + "/../tmp-between";
  const TTempFolderOverride temporaryFolder(tempDir);
  InstallTools(Tool("velquin1", "printf 'intermediate' > \"$out\""), SecondTool);
  Form = std::make_unique<TStopBetweenStepsForm>(Dialogs, ProgramDir().toStdString() + "/");
  Form->show();
  ShowTab(1);
  AddThroughDialog("VideoAddButton", Source("clip.divx"));
  Control("FormatRadioGroup")->findChild<QButtonGroup*>()->button(3)->click();
  Convert("VideoConvertButton");
  ASSERT_TRUE(MessageShown(StoppedText));
  const pid_t lastTool = Form->Engine().CurrentToolPid();
  EXPECT_TRUE(ProcessGone(lastTool)) << "the first step's tool, the last one started, is reaped";
  ExpectOneStoppedBox();
  EXPECT_EQ(Calls().size(), 2) << "the probe and the first step; no copy: " << Calls().join('\n').toStdString();
  EXPECT_TRUE(FilesIn(tempDir).isEmpty()) << "the intermediate goes: " << FilesIn(tempDir).join(", ").toStdString();
  EXPECT_TRUE(FilesIn(OutDir()).isEmpty()) << "no reserved name left: " << FilesIn(OutDir()).join(", ").toStdString();
  EXPECT_EQ(Form->VideoList().OutputCell(0), "");
  ExpectIdleLook();
}

// Closing the window with a tool deaf to SIGTERM: the window goes at once, without waiting for
// the tool, which is killed once its grace has passed.
TEST_F(TRunControlsTest, ClosingTheWindowWithAToolDeafToStopClosesAtOnceAndTheToolGoesWithinTheGrace) {
  InstallTools(Tool("velquin1", R"(trap '' TERM
printf '%s\r' '   12f ( 50%) 30.00fps'
exec sleep 1000)"), SecondTool);
  Form->show();
  AddThroughDialog("DivXAddButton", Source("deaf.avi"));
  Convert("DivXConvertButton");
  ASSERT_TRUE(WaitUntil([&] { return Control<QProgressBar>("ProgressBar")->value() == 50; }))
      << "the trap is set once the status line is out";
  const pid_t tool = Form->Engine().CurrentToolPid();
  QElapsedTimer closing;
  closing.start();
  Form->close();
  EXPECT_FALSE(Form->isVisible());
  EXPECT_FALSE(ProcessGone(tool)) << "the window did not wait for the tool: it ignores SIGTERM until the grace ends";
  EXPECT_LT(closing.elapsed(), TConvertEngine::StopGraceMs);
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 20000)) << "killed after the grace, and reaped";
  QTest::qWait(100);
  EXPECT_TRUE(Dialogs.Messages.empty());
  EXPECT_TRUE(FilesIn(OutDir()).isEmpty()) << "no empty reserved name is left";
}

// Closing the window during a run still asks nothing and ends the tool.
TEST_F(TRunControlsTest, ClosingTheWindowDuringARunStillAsksNothing) {
  InstallTools(FirstTool, SecondTool);
  Form->show();
  AddThroughDialog("DivXAddButton", Source("slow.avi"));
  Convert("DivXConvertButton");
  ASSERT_TRUE(ToolOfSourceRuns("slow.avi"));
  const pid_t tool = Form->Engine().CurrentToolPid();
  Form->close();
  EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 3000));
  QTest::qWait(200);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Why a job failed ------------------------------------------------------------------------------

TEST_F(TRunControlsTest, AFailedJobsBoxSaysWhyAndItsRowKeepsAMarkUntilTheNextRun) {
  const QByteArray picky = Tool("velquin1", R"(case "$*" in *bad*)
  printf '%s\r' '   12f ( 50%) 30.00fps'
  printf '%s\n' 'bad.avi: cannot decode frame 13' 'Conversion failed' >&2
  exit 1 ;;
esac
printf 'converted' > "$out")");
  InstallTools(picky, SecondTool);
  Form->show();
  for (const char* name : {"bad.avi", "good.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Convert("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  ASSERT_EQ(MessageTexts(), (std::vector<std::string>{"Can't convert file.", SuccessText}));
  const QString reason = "bad.avi: cannot decode frame 13\nConversion failed";
  EXPECT_EQ(Dialogs.Messages[0].Caption, "INFORMATION");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
  EXPECT_EQ(Dialogs.Messages[0].Reason, reason);
  EXPECT_TRUE(Dialogs.Messages[1].Reason.isEmpty());

  QTableWidget* view = ListView("DivXListView");
  EXPECT_FALSE(view->item(0, 0)->icon().isNull()) << "the failed row is marked";
  EXPECT_EQ(view->item(0, 0)->toolTip(), reason);
  EXPECT_EQ(view->item(0, 1)->toolTip(), reason);
  EXPECT_EQ(view->item(0, 0)->text(), Source("bad.avi")) << "the caption stays";
  EXPECT_EQ(Form->DivXList().OutputCell(0), "");
  EXPECT_TRUE(view->item(1, 0)->icon().isNull());

  // The next run takes the mark away.
  InstallTools(FirstTool, SecondTool);
  Dialogs.Messages.clear();
  Convert("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_TRUE(view->item(0, 0)->icon().isNull());
  EXPECT_EQ(view->item(0, 0)->toolTip(), Source("bad.avi"));
  EXPECT_EQ(view->item(0, 1)->toolTip(), OutDir() + "/bad.divx");
}

TEST_F(TRunControlsTest, AToolThatCannotStartIsNamedWithTheSystemsReason) {
  InstallTools(FirstTool, SecondTool);
  ::chmod(QFile::encodeName(ProgramDir() + "/velquin1.dll").constData(), 0644);
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  Convert("DivXConvertButton");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Can't start to convert video.");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
  EXPECT_EQ(Dialogs.Messages[0].Reason, ProgramDir() + "/velquin1.dll: Permission denied");
  EXPECT_FALSE(Form->BusyLookShown());
}

TEST_F(TRunControlsTest, AToolKilledByASignalIsNamedInTheBoxAndTheRowsMark) {
  InstallTools(Tool("velquin1", "ulimit -c 0\nkill -SEGV $$"), SecondTool);
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  Convert("DivXConvertButton");
  ASSERT_TRUE(RunEnded());
  const QString reason = "velquin1.dll stopped unexpectedly (signal 11, Segmentation fault)";
  ASSERT_EQ(MessageTexts(), std::vector<std::string>{"Can't convert file."});
  EXPECT_EQ(Dialogs.Messages[0].Reason, reason);
  EXPECT_EQ(ListView("DivXListView")->item(0, 0)->toolTip(), reason);
  EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
}

// The real box: the reason is its informative text, shown as printed, never as markup.
TEST_F(TRunControlsTest, TheMessageBoxShowsTheReasonUnderItsTextAsPlainText) {
  const QString reason = "<b>clip</b> & <i>co</i>: no such codec";
  auto box = CreateMessageBox(Form.get(), "Can't convert file.", "INFORMATION", TMessageIcon::Error, reason);
  EXPECT_EQ(box->text(), "Can't convert file.");
  EXPECT_EQ(box->windowTitle(), "INFORMATION");
  EXPECT_EQ(box->icon(), QMessageBox::Critical);
  EXPECT_EQ(box->informativeText(), reason);
  auto* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
  ASSERT_NE(label, nullptr);
  EXPECT_EQ(label->textFormat(), Qt::PlainText);
  auto plain = CreateMessageBox(Form.get(), "Conversion stopped.", "INFORMATION", TMessageIcon::Information, {});
  EXPECT_TRUE(plain->informativeText().isEmpty());
  EXPECT_EQ(plain->icon(), QMessageBox::Information);
}

// How far the run is ----------------------------------------------------------------------------

// "File n of m" under the bar, and the time left once the run is five seconds old, with the
// engine's clock in the test's hand. Each tool waits for "OUTPUT.go" before it finishes.
TEST_F(TRunControlsTest, TheCounterAndTheTimeLeftFollowTheRunAndItsClock) {
  std::atomic<int64_t> now{0};
  StartWithClock(now, {"a.avi", "b.avi", "c.avi"});
  auto* files = Control<QLabel>("FileCountLabel");
  auto* left = Control<QLabel>("TimeLeftLabel");
  ASSERT_TRUE(WaitUntil([&] { return Control<QProgressBar>("ProgressBar")->value() == 50; }));
  EXPECT_TRUE(files->isVisible());
  EXPECT_EQ(files->text(), "File 1 of 3");
  now = 4999;
  QTest::qWait(250);  // ticks at 4.999 s still tell no time
  EXPECT_EQ(left->text(), "");

  // Half a row in 10 s, two and a half rows to go: 50 s.
  now = 10000;
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 50 s left"; })) << left->text().toStdString();

  // The first row took 10 s; the second is half done at 20 s: one and a half rows at 10 s each.
  WriteFile(OutDir() + "/a.divx.go");
  ASSERT_TRUE(WaitUntil([&] { return files->text() == "File 2 of 3"; }));
  now = 20000;
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 15 s left"; })) << left->text().toStdString();

  WriteFile(OutDir() + "/b.divx.go");
  ASSERT_TRUE(WaitUntil([&] { return files->text() == "File 3 of 3"; }));
  WriteFile(OutDir() + "/c.divx.go");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_EQ(files->text(), "");
  EXPECT_EQ(left->text(), "");
}

// A tool whose pace changes: the first row's bar moves 10 % a second, the next rows' half as
// fast. Each tool prints its next tenth when the test has set the clock and written
// "OUTPUT.N", and finishes on "OUTPUT.go". The time left follows the slower row from its own
// bar; the finished rows' pace alone would say 20 s half way through the second row, and 15 s
// two tenths into the third.
TEST_F(TRunControlsTest, TheTimeLeftFollowsAToolWhosePaceChanges) {
  // Counts the engine's run positions: a tick tells the position before it reads the tool's
  // text, so the bar's new tenth is told by the next tick, which the test waits for before it
  // moves the clock on.
  struct TCountingForm : TDivXForm {
    using TDivXForm::TDivXForm;
    void ShowRunPosition(int fileNumber, int fileCount, std::optional<int64_t> secondsLeft) override {
      ++Told;
      TDivXForm::ShowRunPosition(fileNumber, fileCount, secondsLeft);
    }
    std::atomic<int> Told{0};
  };
  Form = std::make_unique<TCountingForm>(Dialogs, ProgramDir().toStdString() + "/");
  auto& counting = static_cast<TCountingForm&>(*Form);
  InstallTools(Tool("velquin1", R"(n=1
while [ $n -le 9 ]; do
  while [ ! -e "$out.$n" ]; do sleep 0.01; done
  printf '   12f (%3d%%) 30.00fps\r' $((n * 10))
  n=$((n + 1))
done
while [ ! -e "$out.go" ]; do sleep 0.01; done
printf 'converted' > "$out")"),
               SecondTool);
  std::atomic<int64_t> now{0};
  Form->Engine().SetClock([&] { return now.load(); });
  Form->show();
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Convert("DivXConvertButton");
  auto* files = Control<QLabel>("FileCountLabel");
  auto* left = Control<QLabel>("TimeLeftLabel");
  auto* bar = Control<QProgressBar>("ProgressBar");
  // The row's bar at tenth n when the clock says atMs.
  const auto tenth = [&](const char* output, int n, int64_t atMs) {
    now = atMs;
    WriteFile(OutDir() + "/" + output + "." + QString::number(n));
    if (!WaitUntil([&] { return bar->value() == n * 10; })) return false;
    const int told = counting.Told;
    return WaitUntil([&] { return counting.Told > told; });
  };
  const auto finish = [&](const char* output, int64_t atMs, const char* next) {
    now = atMs;
    WriteFile(OutDir() + "/" + output + ".go");
    return WaitUntil([&] { return files->text() == next; });
  };

  // The first row: 10 % a second after a second of start-up. Half way, at 6 s: half a row
  // and two rows at its pace, each with its start-up: 27 s.
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(tenth("a.divx", n, 1000 + n * 1000));
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 30 s left"; })) << left->text().toStdString();
  for (int n = 6; n <= 9; ++n) ASSERT_TRUE(tenth("a.divx", n, 1000 + n * 1000));
  ASSERT_TRUE(finish("a.divx", 11000, "File 2 of 3"));

  // The second row: 10 % every two seconds. Half way, at 22 s: its own rest of 10 s, then one
  // row as long as the two so far on average (11 s and 21 s): 26 s.
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(tenth("b.divx", n, 12000 + n * 2000));
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 30 s left"; })) << left->text().toStdString();
  for (int n = 6; n <= 9; ++n) ASSERT_TRUE(tenth("b.divx", n, 12000 + n * 2000));
  ASSERT_TRUE(finish("b.divx", 32000, "File 3 of 3"));

  // The last row as slow: at two tenths (37 s) its own rest of 16 s is all that is left.
  for (int n = 1; n <= 2; ++n) ASSERT_TRUE(tenth("c.divx", n, 33000 + n * 2000));
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 20 s left"; })) << left->text().toStdString();
  for (int n = 3; n <= 9; ++n) ASSERT_TRUE(tenth("c.divx", n, 33000 + n * 2000));
  ASSERT_TRUE(finish("c.divx", 53000, ""));
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
}

// Pause -----------------------------------------------------------------------------------------

// Pause sits beside Stop. It suspends the tool and the run until Resume: the counter line reads
// "Paused - File 1 of 2", nothing moves however long it lasts, and the time left leaves the pause out.
TEST_F(TRunControlsTest, PauseHoldsTheRunUntilResumeAndTheTimeLeftLeavesThePauseOut) {
  std::atomic<int64_t> now{0};
  StartWithClock(now, {"a.avi", "b.avi"});
  auto* files = Control<QLabel>("FileCountLabel");
  auto* left = Control<QLabel>("TimeLeftLabel");
  auto* pause = Control<QPushButton>("PauseButton");
  auto* stop = Control<QPushButton>("StopButton");
  ASSERT_TRUE(WaitUntil([&] { return Control<QProgressBar>("ProgressBar")->value() == 50; }));
  EXPECT_TRUE(pause->isVisible());
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(pause->parentWidget(), stop->parentWidget());
  EXPECT_EQ(pause->y(), stop->y());
  EXPECT_LT(pause->geometry().right(), stop->x()) << "beside Stop, on its left";
  now = 10000;
  ASSERT_TRUE(WaitUntil([&] { return left->text() == "about 30 s left"; })) << left->text().toStdString();
  const pid_t tool = Form->Engine().CurrentToolPid();

  pause->click();
  EXPECT_EQ(pause->text(), "Resume");
  EXPECT_EQ(files->text(), "Paused - File 1 of 2");
  EXPECT_EQ(left->text(), "");
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(tool) == 'T'; })) << "the tool is suspended";
  now = 10000 + 3600 * 1000;  // an hour
  QTest::qWait(300);          // ticks come; nothing moves
  EXPECT_EQ(files->text(), "Paused - File 1 of 2");
  EXPECT_EQ(ProcessState(tool), 'T');

  pause->click();
  EXPECT_EQ(pause->text(), "Pause");
  EXPECT_EQ(files->text(), "File 1 of 2");
  EXPECT_TRUE(WaitUntil([&] { return ProcessState(tool) != 'T'; }));
  EXPECT_TRUE(WaitUntil([&] { return left->text() == "about 30 s left"; })) << "the hour is not counted: "
                                                                          << left->text().toStdString();
  WriteFile(OutDir() + "/a.divx.go");
  WriteFile(OutDir() + "/b.divx.go");
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{SuccessText});
  EXPECT_EQ(Form->DivXList().OutputCell(1), (OutDir() + "/b.divx").toStdString());
  ExpectIdleLook();
}

// Stop while paused ends the suspended tool (it is continued so that it can) with the one
// stopped box; closing the window while paused ends it too, without a box. Nothing is left.
TEST_F(TRunControlsTest, StopOrCloseWhilePausedEndsTheSuspendedTool) {
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed" : "stopped");
    Form = std::make_unique<TDivXForm>(Dialogs, ProgramDir().toStdString() + "/");
    InstallTools(FirstTool, SecondTool);
    Form->show();
    Dialogs.Messages.clear();
    AddThroughDialog("DivXAddButton", Source("slow.avi"));
    Convert("DivXConvertButton");
    ASSERT_TRUE(ToolOfSourceRuns("slow.avi"));
    const pid_t tool = Form->Engine().CurrentToolPid();
    Control<QPushButton>("PauseButton")->click();
    ASSERT_TRUE(WaitUntil([&] { return ProcessState(tool) == 'T'; }));
    if (close) {
      Form->close();
    } else {
      Control<QPushButton>("StopButton")->click();
      EXPECT_FALSE(Control<QPushButton>("PauseButton")->isEnabled()) << "a stopping run is not paused again";
      ASSERT_TRUE(MessageShown(StoppedText));
      ExpectOneStoppedBox();
      ExpectIdleLook();
      EXPECT_EQ(Control<QPushButton>("PauseButton")->text(), "Pause");
    }
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 3000));
    if (close) {
      QTest::qWait(200);
      EXPECT_TRUE(Dialogs.Messages.empty());
    }
    EXPECT_TRUE(FilesIn(OutDir()).isEmpty());
  }
}

}  // namespace
