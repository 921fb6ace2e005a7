// Faults during real runs: a tool killed from outside, the window closed, the output folder
// removed or unwritable, a source deleted while it is probed. In every one the run ends in
// the idle look, no tool is left running, and nothing the user owned is changed or lost.
#include "app_fixture.h"
#include "quit_signals.h"

#include <QFile>
#include <QTableWidget>
#include <QTest>

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

namespace {

class TAppFaultTest : public TAppTest {
protected:
  // A file of the user's in the output folder, under the name a job's output would take.
  void PlaceUserFile(const QString& folder, const QString& name) {
    WriteFile(folder + "/" + name, "the user's own file, not a conversion");
  }

  // Converts sources into folder, which takes no files, with each tool: the first job meets it
  // and ends the run with one box naming it and the system's reason; the rows after it are not
  // tried, no row has an output and the folder stays empty.
  void ExpectOneBoxForAFolderThatTakesNoFiles(const QStringList& sources, const QString& folder, const QString& reason);

  void ExpectNoToolLeft() {
    const pid_t tool = ToolPid();
    if (tool > 0) {
      EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 5000)) << "tool " << tool;
    }
    EXPECT_TRUE(ChildProcesses().empty()) << "a child process is left";
  }
};

struct TToolCase {
  const char* Name;
  int Tab;
  int Format;  // decoder tab only
  int Step;    // the step whose tool is hit
  const char* Ending;
};

// One case per tool: velquin1.dll on the encoder tab, velquin2.dll converting to PAL DVD.
const TToolCase ToolCases[] = {
    {"velquin1", 0, 0, 1, ".divx"},
    {"velquin2", 1, 7, 2, "(dvd-pal).mpg"},
};

const char* AddButton(int tab) { return tab == 0 ? "DivXAddButton" : "VideoAddButton"; }
const char* ConvertButton(int tab) { return tab == 0 ? "DivXConvertButton" : "VideoConvertButton"; }

void TAppFaultTest::ExpectOneBoxForAFolderThatTakesNoFiles(const QStringList& sources, const QString& folder,
                                                            const QString& reason) {
  for (const TToolCase& tool : ToolCases) {
    SCOPED_TRACE(tool.Name);
    Dialogs.Messages.clear();
    ShowTab(tool.Tab);
    if (tool.Tab == 1) SelectFormat(tool.Format);
    AddSources(AddButton(tool.Tab), sources);
    Convert(ConvertButton(tool.Tab), folder);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{CantConvertText}));
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Reason, reason);
    // Only the first row was tried: it alone bears the failure mark.
    const auto* view = Control<QTableWidget>(tool.Tab == 0 ? "DivXListView" : "VideoListView");
    TSourceList& list = tool.Tab == 0 ? Form->DivXList() : Form->VideoList();
    ASSERT_EQ(list.Count(), sources.size());
    for (int row = 0; row < list.Count(); ++row) {
      EXPECT_EQ(list.OutputCell(row), "") << row;
      EXPECT_EQ(view->item(row, 0)->icon().isNull(), row > 0) << row;
    }
    EXPECT_TRUE(FilesIn(folder).isEmpty()) << FilesIn(folder).join(", ").toStdString();
    ExpectIdleLook();
    ExpectNoToolLeft();
    // Nothing more comes after the run's end.
    QTest::qWait(200);
    EXPECT_EQ(Dialogs.Messages.size(), 1u);
  }
}

// The hit step's tool runs and has moved the bar: it is converting. The long source keeps it
// at work for many seconds on any machine, so this is seen on the way; the caller then freezes
// the tool, so "in the middle of its work" stays true for as long as the test needs.
bool WaitForConversionUnderWay(TRecordingForm& window, TConvertEngine& engine, int step) {
  return WaitUntil(
      [&] {
        const auto& positions = window.Positions;
        return EngineState(engine).FStep == step && engine.ToolRunning() && !positions.empty() &&
               positions.back() > 0 && positions.back() < 100;
      },
      120000);
}

TEST_F(TAppFaultTest, ToolKilledFromOutsideFailsItsJobAndTheRunGoesOn) {
  const QString longSource = MakeLongInput("long.avi");
  const QString shortSource = MakeInput("short.divx", TSourceKind::DivX, 2);
  if (HasFatalFailure()) return;
  const auto sources = Checksums(InDir());
  for (const TToolCase& tool : ToolCases) {
    SCOPED_TRACE(tool.Name);
    const QString outDir = OutDir() + "/" + tool.Name;
    ASSERT_TRUE(QDir().mkpath(outDir));
    PlaceUserFile(outDir, QString("long") + tool.Ending);
    const auto userFiles = Checksums(outDir);
    Dialogs.Messages.clear();
    Window().Positions.clear();
    ShowTab(tool.Tab);
    if (tool.Tab == 1) SelectFormat(tool.Format);
    AddSources(AddButton(tool.Tab), {longSource, shortSource});
    Convert(ConvertButton(tool.Tab), outDir);
    ASSERT_TRUE(WaitForConversionUnderWay(Window(), Form->Engine(), tool.Step));
    ASSERT_TRUE(FreezeTool());
    const pid_t pid = ToolPid();
    ASSERT_EQ(::kill(pid, SIGKILL), 0);

    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{CantConvertText, SuccessText}));
    EXPECT_EQ(Dialogs.Messages[0].Reason, QString(tool.Name) + ".dll stopped unexpectedly (signal 9, Killed)");
    TSourceList& list = tool.Tab == 0 ? Form->DivXList() : Form->VideoList();
    EXPECT_EQ(list.OutputCell(0), "");
    EXPECT_EQ(list.OutputCell(1), (outDir + "/short" + tool.Ending).toStdString());
    // The killed job's output name was "long(1)...": nothing half-written stands there.
    EXPECT_FALSE(QFile::exists(outDir + "/long(1)" + tool.Ending));
    // Nothing but the user's file and the next row's output: the killed tool left no file at all.
    const QStringList files = FilesIn(outDir);
    EXPECT_EQ(files, (QStringList{QString("long") + tool.Ending, QString("short") + tool.Ending}));
    for (auto it = userFiles.begin(); it != userFiles.end(); ++it) EXPECT_EQ(Sha256(it.key()), it.value());
    ExpectIdleLook();
    ExpectNoToolLeft();
  }
  EXPECT_EQ(Checksums(InDir()), sources);
}

TEST_F(TAppFaultTest, ClosingTheWindowMidRunEndsTheToolAndLeavesNoProcess) {
  const QString longSource = MakeLongInput("long.avi");
  if (HasFatalFailure()) return;
  const auto sources = Checksums(InDir());
  for (const TToolCase& tool : ToolCases) {
    SCOPED_TRACE(tool.Name);
    Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
    Form->show();
    const QString outDir = OutDir() + "/" + tool.Name;
    ASSERT_TRUE(QDir().mkpath(outDir));
    Dialogs.Messages.clear();
    ShowTab(tool.Tab);
    if (tool.Tab == 1) SelectFormat(tool.Format);
    AddSources(AddButton(tool.Tab), {longSource});
    Convert(ConvertButton(tool.Tab), outDir);
    ASSERT_TRUE(WaitForConversionUnderWay(Window(), Form->Engine(), tool.Step));
    ASSERT_TRUE(FreezeTool());
    const pid_t pid = ToolPid();

    Form->close();
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(pid); }, 3000)) << "the tool was ended and reaped";
    EXPECT_TRUE(ChildProcesses().empty());
    QTest::qWait(300);  // no tick judges the ended job afterwards
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_FALSE(QFile::exists(outDir + "/long" + tool.Ending)) << "no half-written output under its name";
    EXPECT_EQ(FilesIn(outDir), QStringList{}) << "the ended tool left no file at all";
    Form.reset();
    EXPECT_TRUE(ChildProcesses().empty());
  }
  EXPECT_EQ(Checksums(InDir()), sources);
}

// A session's end (a logout's SIGHUP, SIGTERM, or SIGINT from the terminal the window was
// started from) during a real conversion: the window closes as it does by hand, without a
// box, the tool is ended and nothing stands under any output name.
TEST_F(TAppFaultTest, EverySignalThatEndsASessionEndsTheRunAndLeavesNothing) {
  const QString longSource = MakeLongInput("long.avi");
  if (HasFatalFailure()) return;
  for (const int signal : {SIGHUP, SIGTERM, SIGINT}) {
    SCOPED_TRACE(::sigabbrev_np(signal));
    Form = std::make_unique<TRecordingForm>(Dialogs, BuiltProgramDir());
    TQuitSignals quitSignals;  // the program's own, as RunProgram sets them up
    quitSignals.CloseOnSignal(*Form);
    Form->show();
    const QString outDir = OutDir() + "/" + QString::fromLatin1(::sigabbrev_np(signal));
    ASSERT_TRUE(QDir().mkpath(outDir));
    Dialogs.Messages.clear();
    AddSources("DivXAddButton", {longSource});
    Convert("DivXConvertButton", outDir);
    ASSERT_TRUE(WaitForConversionUnderWay(Window(), Form->Engine(), 1));
    const pid_t tool = ToolPid();
    ASSERT_EQ(::kill(::getpid(), signal), 0);
    ASSERT_TRUE(WaitUntil([&] { return !Form->isVisible(); }, 5000)) << "the window was closed";
    EXPECT_TRUE(WaitUntil([&] { return ProcessGone(tool); }, 3000)) << "the tool was ended and reaped";
    QTest::qWait(200);  // no tick judges the ended job afterwards
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(FilesIn(outDir), QStringList{}) << "nothing under the output's name, not even the reserved one";
    Form.reset();
    EXPECT_TRUE(ChildProcesses().empty());
  }
}

TEST_F(TAppFaultTest, OutputFolderRemovedBetweenTwoRows) {
  const QStringList sources = {MakeInput("one.mp4", TSourceKind::Mp4), MakeInput("two.mpg", TSourceKind::Mpg)};
  if (HasFatalFailure()) return;
  const auto sourceSums = Checksums(InDir());
  const QString outDir = OutDir() + "/gone";
  ASSERT_TRUE(QDir().mkpath(outDir));
  AddSources("DivXAddButton", sources);
  // The moment the first row's output cell is filled, before the next row is named.
  auto* list = Control<QTableWidget>("DivXListView");
  QObject::connect(list, &QTableWidget::cellChanged, list, [&](int row, int column) {
    if (row == 0 && column == 1 && !list->item(0, 1)->text().isEmpty()) QDir(outDir).removeRecursively();
  });
  Convert("DivXConvertButton", outDir);
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{CantConvertText});
  EXPECT_EQ(Dialogs.Messages.at(0).Reason, outDir + ": No such file or directory");
  EXPECT_EQ(Form->DivXList().OutputCell(1), "");
  EXPECT_FALSE(QFileInfo::exists(outDir)) << "nothing recreated the removed folder";
  ExpectIdleLook();
  ExpectNoToolLeft();
  EXPECT_EQ(Checksums(InDir()), sourceSums);
}

// Makes folder unwritable even for root: a read-only tmpfs over it in a mount namespace of
// this test process's own (the tools it starts inherit it). As another user, permission
// bits do. Returns an empty text on success, else why it could not be done.
std::string MakeUnwritable(const QString& folder) {
  const QByteArray path = QFile::encodeName(folder);
  if (::geteuid() != 0) {
    return ::chmod(path.constData(), 0555) == 0 ? "" : std::string("chmod: ") + std::strerror(errno);
  }
  if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    return std::string("making mounts private: ") + std::strerror(errno);
  if (::mount("tmpfs", path.constData(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k") != 0)
    return std::string("mounting a read-only tmpfs: ") + std::strerror(errno);
  return "";
}

TEST_F(TAppFaultTest, ReadOnlyOutputFolderEndsTheRunAtItsFirstJobAndWritesNothing) {
  const QStringList sources = {MakeInput("one.avi", TSourceKind::Avi), MakeInput("two.divx", TSourceKind::DivX)};
  if (HasFatalFailure()) return;
  const auto sourceSums = Checksums(InDir());
  const QString outDir = OutDir() + "/readonly";
  ASSERT_TRUE(QDir().mkpath(outDir));
  const std::string why = MakeUnwritable(outDir);
  if (!why.empty()) GTEST_SKIP() << "running as root and no read-only mount could be made (" << why << ")";
  ASSERT_FALSE(QFile(outDir + "/probe").open(QIODevice::WriteOnly)) << "the folder is still writable";

  ExpectOneBoxForAFolderThatTakesNoFiles(sources, outDir,
                                         outDir + (::geteuid() == 0 ? ": Read-only file system" : ": Permission denied"));
  EXPECT_EQ(Checksums(InDir()), sourceSums);
  if (::geteuid() == 0) ::umount2(QFile::encodeName(outDir).constData(), MNT_DETACH);
}

// A full disk (a small tmpfs as the output folder) ends the run at the first job that meets
// it, with one box naming the folder and the system's reason; the rows after it are not tried.
TEST_F(TAppFaultTest, AFullDiskEndsTheRunWithOneBoxAndTheRestUntried) {
  QStringList sources;
  for (int n = 1; n <= 5; ++n) sources << MakeInput(QString("clip%1.avi").arg(n), TSourceKind::Avi, 3);
  if (HasFatalFailure()) return;
  const QString full = OutDir() + "/full";
  ASSERT_TRUE(QDir().mkpath(full));
  const QByteArray mountPoint = QFile::encodeName(full);
  if (::mount("tmpfs", mountPoint.constData(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  const struct TUnmount {
    const QByteArray& Path;
    ~TUnmount() { ::umount2(Path.constData(), MNT_DETACH); }
  } unmount{mountPoint};
  ExpectOneBoxForAFolderThatTakesNoFiles(sources, full, full + ": No space left on device");
}

TEST_F(TAppFaultTest, SourceDeletedWhileItsProbeRunsFailsAloneAndTheRunGoesOn) {
  const QString doomed = MakeInput("doomed.divx", TSourceKind::DivX);
  const QString kept = MakeInput("kept.divx", TSourceKind::DivX);
  if (HasFatalFailure()) return;
  const QByteArray keptSum = Sha256(kept);
  PlaceUserFile(OutDir(), "kept.mp4");
  const QByteArray userSum = Sha256(OutDir() + "/kept.mp4");
  ShowTab(1);
  AddSources("VideoAddButton", {doomed, kept});
  Convert("VideoConvertButton", OutDir());
  // Convert returns as soon as the first job's tool is started: the probe of the first row.
  // No tick has run yet, so whether or not the probe has already ended, the engine has not
  // moved on to the conversion: the source goes away between the probe and its conversion.
  ASSERT_EQ(EngineState(Form->Engine()).FStep, 1);
  ASSERT_GT(ToolPid(), 0);
  ASSERT_TRUE(QFile::remove(doomed));

  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{CantConvertText, SuccessText}));
  EXPECT_EQ(Form->VideoList().OutputCell(0), "");
  EXPECT_EQ(Form->VideoList().OutputCell(1), (OutDir() + "/kept(1).mp4").toStdString());
  EXPECT_EQ(FilesIn(OutDir()), (QStringList{"kept(1).mp4", "kept.mp4"}));
  EXPECT_EQ(Sha256(OutDir() + "/kept.mp4"), userSum) << "the user's file was overwritten";
  EXPECT_EQ(Sha256(kept), keptSum);
  ExpectIdleLook();
  ExpectNoToolLeft();
}

}  // namespace
