// What the desktop hears of a run: the notification of a run that ended while nobody looked,
// its click, and the docks' progress. Each test binary run starts a private session bus of its
// own (dbus-daemon with a configuration that activates no service), and the window under test
// talks to it as to a desktop's; a fake notification service on its own connection records
// what it is sent. With QUELLIVO_TEST_NO_BUS=1 the bus address names no bus at all.
#include "ui_fixture.h"

#include "desktop_bus.h"
#include "desktop_bus_fakes.h"

#include "row_actions.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QLabel>
#include <QMenu>
#include <QTableWidget>
#include <QTest>
#include <QProcess>
#include <QPushButton>
#include <QVariantMap>

#include <cstdlib>
#include <vector>

namespace {

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString FileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString FileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");

bool NoBusWanted() { return qgetenv("QUELLIVO_TEST_NO_BUS") == "1"; }

// The bus of the whole test run, or, with no bus wanted, an address where none listens.
class TPrivateSessionBus : public ::testing::Environment {
public:
  static inline QString Address;

  void SetUp() override {
    ASSERT_TRUE(FFolder.isValid());
    if (NoBusWanted()) {
      Address = QStringLiteral("unix:path=%1/no-bus").arg(FFolder.path());
    } else {
      // No service directories: a service a developer's machine could start on demand (a real
      // notification daemon) never comes in.
      const QString config = FFolder.path() + "/bus.conf";
      WriteFile(config, QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)").arg(FFolder.path()).toUtf8());
      FDaemon.start(QStringLiteral("dbus-daemon"),
                    {QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
      ASSERT_TRUE(FDaemon.waitForStarted()) << "dbus-daemon (Debian package dbus-daemon) is needed";
      while (!FDaemon.canReadLine() && FDaemon.waitForReadyRead(30000)) {
      }
      Address = QString::fromUtf8(FDaemon.readLine()).trimmed();
      ASSERT_FALSE(Address.isEmpty()) << FDaemon.readAllStandardError().toStdString();
    }
    // Before anything of the program's has asked for the session bus, which is connected once.
    qputenv("DBUS_SESSION_BUS_ADDRESS", Address.toUtf8());
  }

  void TearDown() override {
    FDaemon.kill();
    FDaemon.waitForFinished();
  }

private:
  QTemporaryDir FFolder;
  QProcess FDaemon;
};

// A connection of its own to the test's bus, as another program on the desktop has.
QDBusConnection OtherProgram(const QString& name) {
  return QDBusConnection::connectToBus(TPrivateSessionBus::Address, name);
}

}  // namespace

namespace {

// A first tool that shows 50% and then converts, or fails (a source named "bad"), or never
// ends (one named "slow"); while the file "hold" is in the program folder it waits at 50%.
const QByteArray FirstTool = R"(#!/bin/sh
out=; prev=; for a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done
printf '%s\r' '   12f ( 50%) 30.00fps'
case "$out" in *slow*) exec sleep 1000 ;; *bad*) echo "broken source" >&2; exit 1 ;; esac
while [ -e "$(dirname "$0")/hold" ]; do sleep 0.01; done
printf 'converted' > "$out"
)";
const QByteArray SecondTool = "#!/bin/sh\nexit 1\n";

// A window with the fake tools, on the bus the test run has (or none).
class TDesktopFormTest : public TFormTest {
protected:
  void SetUp() override {
    TFormTest::SetUp();
    InstallTools(FirstTool, SecondTool);
  }

  // The window shown and another window the active one, or the window itself.
  void ShowWindow(bool active) {
    Form->show();
    QWidget* target = Form.get();
    if (!active) {
      if (!FOtherWindow) FOtherWindow = std::make_unique<QWidget>();
      FOtherWindow->show();
      target = FOtherWindow.get();
    }
    target->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return target->isActiveWindow(); }));
  }

  void Run(const std::vector<const char*>& names) {
    for (const char* name : names) AddThroughDialog("DivXAddButton", Source(name));
    Dialogs.AnswerFolder(OutDir());
    Click("DivXConvertButton");
  }

private:
  std::unique_ptr<QWidget> FOtherWindow;
};

class TNoSessionBusTest : public TDesktopFormTest {
protected:
  void SetUp() override {
    if (!NoBusWanted()) GTEST_SKIP() << "run with QUELLIVO_TEST_NO_BUS=1";
    TDesktopFormTest::SetUp();
  }
};

class TDesktopBusTest : public TDesktopFormTest {
protected:
  void SetUp() override {
    if (NoBusWanted()) GTEST_SKIP() << "run with a private bus";
    TDesktopFormTest::SetUp();
    FService = OtherProgram(QStringLiteral("fake-notifications"));
    FDock = OtherProgram(QStringLiteral("dock"));
    ASSERT_TRUE(FService.isConnected() && FDock.isConnected());
    ASSERT_TRUE(FDock.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                              QStringLiteral("Update"), &Dock, SLOT(Update(QString, QVariantMap))));
  }

  void TearDown() override {
    TDesktopFormTest::TearDown();
    if (FServiceRunning) {
      FService.unregisterObject(NotificationsPath);
      FService.unregisterService(NotificationsService);
    }
    if (FFileManagerRunning) {
      FService.unregisterObject(FileManagerPath);
      FService.unregisterService(FileManagerService);
    }
    FDock.disconnect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"),
                     &Dock, SLOT(Update(QString, QVariantMap)));
    QDBusConnection::disconnectFromBus(QStringLiteral("fake-notifications"));
    QDBusConnection::disconnectFromBus(QStringLiteral("dock"));
  }

  void StartFileManager() {
    ASSERT_TRUE(FService.registerObject(FileManagerPath, &Files, QDBusConnection::ExportAllSlots));
    ASSERT_TRUE(FService.registerService(FileManagerService));
    FFileManagerRunning = true;
  }

  void StartNotificationService() {
    ASSERT_TRUE(FService.registerObject(NotificationsPath, &Service, QDBusConnection::ExportAllSlots |
                                                                      QDBusConnection::ExportAllSignals));
    ASSERT_TRUE(FService.registerService(NotificationsService));
    FServiceRunning = true;
  }

  // Whatever the window, the service and the dock have sent each other so far has arrived and
  // been handled: round trips to the bus of the window's connection (this process's session
  // bus), the service's and the dock's, each answered after what that connection sent and was
  // sent before it.
  void Settle() {
    for (QDBusConnection bus : {QDBusConnection::sessionBus(), FService, FDock, QDBusConnection::sessionBus()}) {
      ASSERT_TRUE(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
      QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
  }

  // The run has ended and every update it sent has come through the bus.
  // (A run whose tool could not start keeps the engine's record of its job: it waits for the
  // engine to take runs again.)
  bool RunAndUpdatesEnded() {
    return WaitUntil([&] { return !Form->Engine().RunActive() && !Form->BusyLookShown() && Dock.Cleared(); }, 20000);
  }

  TFakeNotifications Service;
  TFakeFileManager Files;
  TLauncherWatch Dock;

private:
  QDBusConnection FService{QString()};
  QDBusConnection FDock{QString()};
  bool FServiceRunning = false;
  bool FFileManagerRunning = false;
};

}  // namespace

// A run that ends while another window is the active one: one notification, with the
// program's icon and desktop entry, whose summary and body say how it ended; the end box is
// the one the window always shows.
TEST_F(TDesktopBusTest, RunEndedUnseenSendsOneNotificationThatSaysHowItEnded) {
  enum class TEnding { ByItself, Stop, ToolWontStart };
  struct TCase {
    std::vector<const char*> Sources;
    TEnding Ending;
    const char* Summary;
    const char* Body;
    const char* Box;  // the last box of the run
  };
  const std::vector<TCase> cases = {
      {{"a.avi", "b.avi", "c.avi"}, TEnding::ByItself, "Conversion finished", "3 files converted", TWindowOps::SuccessText},
      {{"a.avi", "bad.avi", "c.avi"}, TEnding::ByItself, "Conversion finished", "2 converted, 1 failed", TWindowOps::SuccessText},
      {{"a.avi", "c.avi", "bad.avi"}, TEnding::ByItself, "Conversion finished", "2 converted, 1 failed",
       TWindowOps::CantConvertText},
      {{"a.avi", "slow.avi", "c.avi"}, TEnding::Stop, "Conversion stopped", "1 file converted", TWindowOps::StoppedText},
      {{"a.avi", "b.avi"}, TEnding::ToolWontStart, "Conversion failed", "0 converted, 1 failed", TWindowOps::CantStartText},
  };
  StartNotificationService();
  ShowWindow(false);
  for (size_t index = 0; index < cases.size(); ++index) {
    const TCase& c = cases[index];
    SCOPED_TRACE(c.Body);
    Dialogs.Messages.clear();
    Dock.Updates.clear();
    while (Form->DivXList().Count() > 0) Form->DivXList().DeleteRow(0);
    // A tool file that may not be run: the system will not start it.
    if (c.Ending == TEnding::ToolWontStart) ::chmod(QFile::encodeName(ProgramDir() + "/velquin1.dll").constData(), 0644);
    Run(c.Sources);
    if (c.Ending == TEnding::Stop) {
      ASSERT_TRUE(WaitUntil([&] { return Form->Engine().ToolRunning() && EngineState(Form->Engine()).FCurrentIndex == 1; }));
      Click("StopButton");
    }
    ASSERT_TRUE(RunAndUpdatesEnded());
    ASSERT_FALSE(Dialogs.Messages.empty());
    EXPECT_EQ(Dialogs.Messages.back().Text, c.Box);
    // One end notification a run: the ones before were the earlier cases'. Each failure box
    // (here a file that failed, or a tool that would not start) called the user back with one
    // of its own.
    Settle();
    std::vector<TFakeNotifications::TNotification> ends;
    int attentions = 0;
    for (const auto& notification : Service.Received) {
      if (notification.Summary.endsWith(" could not be converted: Quellivo is waiting for you"))
        ++attentions;
      else
        ends.push_back(notification);
    }
    ASSERT_EQ(ends.size(), index + 1);
    EXPECT_EQ(attentions, std::vector<int>({0, 1, 2, 2, 3})[index]);
    const TFakeNotifications::TNotification& sent = ends.back();
    EXPECT_EQ(sent.AppName, "Quellivo");
    EXPECT_EQ(sent.Icon, "quellivo");
    EXPECT_EQ(sent.Hints.value("desktop-entry").toString(), "quellivo");
    EXPECT_EQ(sent.Summary, c.Summary);
    EXPECT_EQ(sent.Body, c.Body);
    EXPECT_TRUE(sent.Actions.contains("default"));
  }
}

// The icon and the desktop entry the notification names are the ones the package installs.
TEST_F(TDesktopBusTest, TheNamedDesktopEntryAndIconAreTheInstalledOnes) {
  const QString data = QStringLiteral(QUELLIVO_DATA_DIR);
  const QString entry = data + "/" + TDesktopBus::DesktopEntryName + ".desktop";
  ASSERT_TRUE(QFile::exists(entry)) << entry.toStdString();
  QFile file(entry);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_TRUE(file.readAll().contains("\nIcon=" + QByteArray(TDesktopBus::DesktopEntryName) + "\n"));
  EXPECT_TRUE(QFile::exists(data + "/icons/48x48/apps/" + TDesktopBus::DesktopEntryName + ".png"));
}

// The window is the active one: the end box is enough, and no notification comes.
TEST_F(TDesktopBusTest, RunEndedInTheActiveWindowSendsNoNotification) {
  StartNotificationService();
  ShowWindow(true);
  Run({"a.avi", "b.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  ASSERT_EQ(MessageTexts(), std::vector<std::string>{TWindowOps::SuccessText});
  Settle();
  EXPECT_TRUE(Service.Received.empty());
}

// A click on the notification brings the window to the front; a click on another program's
// notification does not.
TEST_F(TDesktopBusTest, ClickOnTheNotificationActivatesTheWindow) {
  StartNotificationService();
  ShowWindow(false);
  Run({"a.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  ASSERT_TRUE(WaitUntil([&] { return Service.Received.size() == 1; }));
  // A click on another program's notification changes nothing.
  Service.Click(Service.LastId + 1);
  Settle();
  EXPECT_FALSE(Form->isActiveWindow());
  Form->showMinimized();
  Service.Click(Service.LastId);
  EXPECT_TRUE(WaitUntil([&] { return Form->isActiveWindow(); }));
  EXPECT_FALSE(Form->isMinimized());
}

// No notification service on the bus: the run ends with its box and no other, as without a bus.
TEST_F(TDesktopBusTest, NoNotificationServiceLeavesTheEndAsItWas) {
  ShowWindow(false);
  Run({"a.avi", "bad.avi", "c.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{TWindowOps::CantConvertText, TWindowOps::SuccessText}));
  EXPECT_TRUE(Form->findChild<QPushButton*>("DivXConvertButton")->isEnabled());
}

// While a run is busy the docks see the whole list's progress rise and the files left fall,
// for the installed desktop entry; at the end the progress is taken off.
TEST_F(TDesktopBusTest, DocksSeeTheListsProgressWhileBusyAndNothingAfter) {
  ShowWindow(true);
  WriteFile(ProgramDir() + "/hold");
  Run({"a.avi", "bad.avi", "c.avi"});
  // The first job waits at 50%: the docks are told of progress within it, all three files left.
  ASSERT_TRUE(WaitUntil([&] {
    return !Dock.Updates.empty() && Dock.Updates.back().Properties.value("progress").toDouble() > 0;
  }));
  QFile::remove(ProgramDir() + "/hold");
  ASSERT_TRUE(RunAndUpdatesEnded());

  double lastProgress = 0;
  std::vector<qint64> counts;
  for (size_t index = 0; index + 1 < Dock.Updates.size(); ++index) {
    const TLauncherWatch::TUpdate& update = Dock.Updates[index];
    SCOPED_TRACE(index);
    EXPECT_EQ(update.AppUri, "application://quellivo.desktop");
    EXPECT_TRUE(update.Properties.value("progress-visible").toBool());
    EXPECT_TRUE(update.Properties.value("count-visible").toBool());
    const double progress = update.Properties.value("progress").toDouble();
    EXPECT_GE(progress, lastProgress) << "never back";
    EXPECT_LE(progress, 1.0);
    lastProgress = progress;
    const qint64 count = update.Properties.value("count").toLongLong();
    if (counts.empty() || counts.back() != count) {
      counts.push_back(count);
      // A file's end moves the bar to its share of the list, the failed file's too.
      EXPECT_DOUBLE_EQ(progress, (3 - count) / 3.0) << "count " << count;
    }
  }
  EXPECT_EQ(counts, (std::vector<qint64>{3, 2, 1, 0}));
  EXPECT_DOUBLE_EQ(lastProgress, 1.0);
  // The first job's middle was published before it ended.
  EXPECT_GT(Dock.Updates[1].Properties.value("progress").toDouble(), 0);
  EXPECT_LT(Dock.Updates[1].Properties.value("progress").toDouble(), 1 / 3.0);
  EXPECT_EQ(Dock.Updates[1].Properties.value("count").toLongLong(), 3);
  const QVariantMap cleared = Dock.Updates.back().Properties;
  EXPECT_EQ(Dock.Updates.back().AppUri, "application://quellivo.desktop");
  EXPECT_FALSE(cleared.value("progress-visible").toBool());
  EXPECT_FALSE(cleared.value("count-visible").toBool());
}

// A file of several steps moves the list's bar by its share, step by step; the decoder's probe
// before them moves it not at all. The unit on its own, fed the run's events.
TEST_F(TDesktopBusTest, EachStepOfAFileMovesTheBarByItsShare) {
  struct TEvent {
    int Step;      // a job start: its step; -1: a progress event
    int Position;  // of a progress event; -1 with Step -1: the file ended
    double Progress;  // the list's progress published after it; -1: none published
  };
  const TEvent events[] = {
      {0, 0, -1},   {-1, 50, -1},   // the probe
      {1, 0, -1},   {-1, 50, 0.125}, {-1, 100, 0.25},
      {2, 0, -1},   {-1, 0, -1},     {-1, 50, 0.375}, {-1, -1, 0.5},  // ended: one file of two left
      {1, 0, -1},   {-1, 20, 0.55},  {-1, 10, -1},  // a bar that goes back moves nothing
  };
  TDesktopBus bus;
  bus.RunStarted(2);
  size_t published = 1;
  for (const TEvent& event : events) {
    SCOPED_TRACE(testing::Message() << event.Step << " " << event.Position);
    if (event.Step >= 0) {
      bus.JobStarted({0, event.Step, 2, "out"});
    } else if (event.Position >= 0) {
      TRunProgress progress;
      progress.Row = 0;
      progress.Position = event.Position;
      bus.StepProgress(progress);
    } else {
      bus.JobEnded(true);
    }
    Settle();
    if (event.Progress >= 0) ++published;
    ASSERT_EQ(Dock.Updates.size(), published);
    if (event.Progress >= 0) {
      EXPECT_DOUBLE_EQ(Dock.Updates.back().Properties.value("progress").toDouble(), event.Progress);
    }
  }
  EXPECT_EQ(Dock.Updates.back().Properties.value("count").toLongLong(), 1);
  bus.Clear();
  Settle();
  EXPECT_TRUE(Dock.Cleared());
}

// Closing the window in the middle of a run takes the progress off the docks too.
TEST_F(TDesktopBusTest, ClosingTheWindowMidRunClearsTheDocks) {
  ShowWindow(true);
  Run({"slow.avi"});
  ASSERT_TRUE(WaitUntil([&] { return Form->Engine().ToolRunning() && !Dock.Updates.empty(); }));
  Form->close();
  EXPECT_TRUE(WaitUntil([&] { return Dock.Cleared(); }));
}

// No session bus at all (run with QUELLIVO_TEST_NO_BUS=1): runs end as they always did, seen
// or unseen, with their boxes and no other.
TEST_F(TNoSessionBusTest, RunsEndAsWithoutADesktop) {
  for (bool active : {false, true}) {
    SCOPED_TRACE(active);
    Dialogs.Messages.clear();
    while (Form->DivXList().Count() > 0) Form->DivXList().DeleteRow(0);
    ShowWindow(active);
    Run({"a.avi", "bad.avi", "c.avi"});
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(MessageTexts(), (std::vector<std::string>{TWindowOps::CantConvertText, TWindowOps::SuccessText}));
  }
}

// Calling the user back ---------------------------------------------------------------------

namespace {

const char* WaitingSummary = "bad.avi could not be converted: Quellivo is waiting for you";

}  // namespace

// A failure box opens while another window is the active one: while it waits, one
// notification says so and the docks' entry is urgent; when it is closed both go again. The
// boxes and their order are the ones the run always shows.
TEST_F(TDesktopBusTest, AFailureBoxNobodyLooksAtCallsThemBackUntilItIsClosed) {
  StartNotificationService();
  ShowWindow(false);
  int boxesOpen = 0;
  Dialogs.WhileBoxOpen = [&](const QString& text) {
    if (text != TWindowOps::CantConvertText) return;
    ++boxesOpen;
    EXPECT_TRUE(WaitUntil([&] { return Service.Received.size() == 1 && Dock.Urgent() == true; }));
  };
  Run({"a.avi", "bad.avi", "c.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_EQ(boxesOpen, 1);
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{TWindowOps::CantConvertText, TWindowOps::SuccessText}));
  Settle();
  ASSERT_EQ(Service.Received.size(), 2u) << "the call back and the run's end";
  const TFakeNotifications::TNotification& waiting = Service.Received.front();
  EXPECT_EQ(waiting.Summary, WaitingSummary);
  EXPECT_EQ(waiting.AppName, "Quellivo");
  EXPECT_EQ(waiting.Icon, "quellivo");
  EXPECT_EQ(waiting.Hints.value("desktop-entry").toString(), "quellivo");
  EXPECT_TRUE(waiting.Actions.contains("default"));
  EXPECT_EQ(Service.Received.back().Summary, "Conversion finished");
  EXPECT_EQ(Service.Closed, std::vector<uint>{101}) << "the call back is taken away with its box";
  EXPECT_EQ(Dock.Urgent(), false);
  for (const TLauncherWatch::TUpdate& update : Dock.Updates) EXPECT_EQ(update.AppUri, "application://quellivo.desktop");
}

// The end box of a run nobody looks at makes the docks' entry urgent while it waits; the run's
// own end notification is the one that says so, with no call back besides it.
TEST_F(TDesktopBusTest, TheEndBoxNobodyLooksAtIsUrgentWhileItWaits) {
  StartNotificationService();
  ShowWindow(false);
  std::optional<bool> urgentWhileOpen;
  Dialogs.WhileBoxOpen = [&](const QString& text) {
    if (text != TWindowOps::SuccessText) return;
    EXPECT_TRUE(WaitUntil([&] { return Dock.Urgent() == true; }));
    urgentWhileOpen = Dock.Urgent();
  };
  Run({"a.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_EQ(urgentWhileOpen, true);
  Settle();
  EXPECT_EQ(Dock.Urgent(), false);
  ASSERT_EQ(Service.Received.size(), 1u);
  EXPECT_EQ(Service.Received.front().Summary, "Conversion finished");
}

// In the active window the box is enough: no notification, nothing urgent.
TEST_F(TDesktopBusTest, AFailureBoxInTheActiveWindowCallsNobody) {
  StartNotificationService();
  ShowWindow(true);
  Run({"a.avi", "bad.avi", "c.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_EQ(MessageTexts(), (std::vector<std::string>{TWindowOps::CantConvertText, TWindowOps::SuccessText}));
  Settle();
  EXPECT_TRUE(Service.Received.empty());
  EXPECT_EQ(Dock.UrgentUpdates(), 0);
}

// A click on the call back, while its box waits, brings the window to the front.
TEST_F(TDesktopBusTest, ClickOnTheCallBackBringsTheWindowWithItsBox) {
  StartNotificationService();
  ShowWindow(false);
  bool raised = false;
  Dialogs.WhileBoxOpen = [&](const QString& text) {
    if (text != TWindowOps::CantConvertText) return;
    ASSERT_TRUE(WaitUntil([&] { return Service.Received.size() == 1; }));
    EXPECT_FALSE(Form->isActiveWindow());
    Service.Click(Service.LastId);
    raised = WaitUntil([&] { return Form->isActiveWindow(); });
  };
  Run({"bad.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_TRUE(raised);
}

// The end notification of a run that converted files offers "Show in Folder": the file
// manager shows the run's last output, selected.
TEST_F(TDesktopBusTest, TheEndNotificationShowsTheLastOutputInItsFolder) {
  StartNotificationService();
  StartFileManager();
  ShowWindow(false);
  Run({"a.avi", "b.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  ASSERT_TRUE(WaitUntil([&] { return Service.Received.size() == 1; }));
  const QStringList actions = Service.Received.back().Actions;
  const qsizetype showFolder = actions.indexOf("show-folder");
  ASSERT_GE(showFolder, 0) << actions.join(',').toStdString();
  EXPECT_EQ(actions.value(showFolder + 1), "Show in Folder");
  Service.Click(Service.LastId, "show-folder");
  ASSERT_TRUE(WaitUntil([&] { return Files.Shown.size() == 1; }));
  EXPECT_EQ(Files.Shown.front(), QStringList{QUrl::fromLocalFile(OutDir() + "/b.divx").toString()});
  EXPECT_FALSE(Form->isActiveWindow()) << "the file manager comes to the front, not the window";
}

// A converted row's menu: Play opens the output with the desktop's player, Show in Folder asks
// the file manager to show it selected (or opens its folder where no file manager answers),
// Copy Path puts its path on the clipboard; a failed row's menu copies why it failed.
TEST_F(TDesktopBusTest, ARowsMenuPlaysShowsAndCopiesItsOutputOrCopiesWhyItFailed) {
  ShowWindow(true);
  Run({"a.avi", "bad.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  auto* view = Control<QTableWidget>("DivXListView");
  auto* actions = Form->findChild<TRowActions*>("RowActions");
  ASSERT_NE(actions, nullptr);
  const QString output = OutDir() + "/a.divx";
  const auto names = [](QMenu& menu) {
    QStringList result;
    for (QAction* action : menu.actions()) result << action->objectName() + "=" + action->text();
    return result;
  };
  const auto trigger = [&](int row, const char* name) {
    std::unique_ptr<QMenu> menu = actions->CreateMenu(*view, row);
    ASSERT_NE(menu, nullptr);
    menu->findChild<QAction*>(name)->trigger();
  };
  std::unique_ptr<QMenu> converted = actions->CreateMenu(*view, 0);
  ASSERT_NE(converted, nullptr);
  EXPECT_EQ(names(*converted), (QStringList{"PlayAction=Play", "ShowInFolderAction=Show in Folder", "CopyPathAction=Copy Path"}));
  std::unique_ptr<QMenu> failed = actions->CreateMenu(*view, 1);
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(names(*failed), QStringList{"CopyReasonAction=Copy Reason"});

  trigger(0, "PlayAction");
  EXPECT_EQ(Dialogs.OpenedUrls, std::vector<QUrl>{QUrl::fromLocalFile(output)});
  trigger(0, "CopyPathAction");
  EXPECT_EQ(QApplication::clipboard()->text(), output);
  trigger(1, "CopyReasonAction");
  EXPECT_EQ(QApplication::clipboard()->text(), "broken source");

  // No file manager on the bus: the folder opens as the desktop opens folders.
  trigger(0, "ShowInFolderAction");
  ASSERT_TRUE(WaitUntil([&] { return Dialogs.OpenedUrls.size() == 2; }));
  EXPECT_EQ(Dialogs.OpenedUrls.back(), QUrl::fromLocalFile(OutDir()));
  StartFileManager();
  trigger(0, "ShowInFolderAction");
  ASSERT_TRUE(WaitUntil([&] { return Files.Shown.size() == 1; }));
  EXPECT_EQ(Files.Shown.front(), QStringList{QUrl::fromLocalFile(output).toString()});
  Settle();
  EXPECT_EQ(Dialogs.OpenedUrls.size(), 2u) << "the file manager answered: no folder opened besides";
  EXPECT_TRUE(Dialogs.Messages.size() == 1) << "no box but the run's";
}

// A URL handler standing in for the desktop's, for file URLs.
class TUrlHandler : public QObject {
  Q_OBJECT
public:
  std::vector<QUrl> Opened;
public slots:
  void Open(const QUrl& url) { Opened.push_back(url); }
};

// Double-click on a converted row, or Enter on it, asks the desktop to open its output; a
// failed row, or any row while a run is busy, opens nothing and has no menu.
TEST_F(TDesktopBusTest, DoubleClickOrEnterOnAConvertedRowOpensItsOutputOnTheDesktop) {
  TUrlHandler handler;
  QDesktopServices::setUrlHandler("file", &handler, "Open");
  struct TUnset {
    ~TUnset() { QDesktopServices::unsetUrlHandler("file"); }
  } unset;
  Dialogs.OpenUrlsOnDesktop = true;
  ShowWindow(true);
  Run({"a.avi", "bad.avi"});
  ASSERT_TRUE(RunAndUpdatesEnded());
  auto* view = Control<QTableWidget>("DivXListView");
  // As a person double-clicks: a click, and a second one that the system takes for a double-click.
  const auto doubleClick = [&](int row) {
    const QPoint centre = view->visualRect(view->model()->index(row, 1)).center();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, centre);
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, centre);
  };
  doubleClick(0);
  ASSERT_EQ(handler.Opened, std::vector<QUrl>{QUrl::fromLocalFile(OutDir() + "/a.divx")});
  doubleClick(1);
  EXPECT_EQ(handler.Opened.size(), 1u) << "a failed row has no output";
  view->setFocus();
  view->setCurrentCell(0, 0);
  QTest::keyClick(view, Qt::Key_Return);
  EXPECT_EQ(handler.Opened.size(), 2u);

  WriteFile(ProgramDir() + "/hold");
  Run({"c.avi"});
  ASSERT_TRUE(WaitUntil([&] { return Form->BusyLookShown(); }));
  auto* actions = Form->findChild<TRowActions*>("RowActions");
  EXPECT_EQ(actions->CreateMenu(*view, 0), nullptr) << "nothing while busy";
  emit view->activated(view->model()->index(0, 0));
  EXPECT_EQ(handler.Opened.size(), 2u);
  QFile::remove(ProgramDir() + "/hold");
  ASSERT_TRUE(RunAndUpdatesEnded());
}

// After Convert the focus is where Space does no harm: not on Pause. Alt+P pauses and
// resumes, and while paused the counter still tells the file; after the run the focus is back
// on the list.
TEST_F(TDesktopBusTest, AfterConvertSpaceDoesNoHarmAndAltPPausesWithTheCounterKept) {
  ShowWindow(true);
  WriteFile(ProgramDir() + "/hold");
  Control("DivXConvertButton")->setFocus();
  Run({"a.avi", "b.avi"});
  ASSERT_TRUE(WaitUntil([&] { return Form->Engine().ToolRunning() && Form->BusyLookShown(); }));
  auto* files = Control<QLabel>("FileCountLabel");
  ASSERT_TRUE(WaitUntil([&] { return files->text() == "File 1 of 2"; }));
  QWidget* focus = QApplication::focusWidget();
  ASSERT_NE(focus, nullptr);
  EXPECT_NE(focus, Control("PauseButton"));
  EXPECT_NE(focus, Control("StopButton"));
  QTest::keyClick(focus, Qt::Key_Space);
  QTest::keyClick(focus, Qt::Key_Return);
  EXPECT_FALSE(Form->Engine().Paused());
  EXPECT_TRUE(Form->Engine().RunActive());
  QTest::keyClick(focus, Qt::Key_P, Qt::AltModifier);
  EXPECT_TRUE(Form->Engine().Paused());
  EXPECT_EQ(files->text(), "Paused - File 1 of 2");
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_P, Qt::AltModifier);
  EXPECT_FALSE(Form->Engine().Paused());
  EXPECT_EQ(files->text(), "File 1 of 2");
  QFile::remove(ProgramDir() + "/hold");
  ASSERT_TRUE(RunAndUpdatesEnded());
  EXPECT_EQ(QApplication::focusWidget(), Control("DivXListView"));
}

// No session bus at all: a failure box nobody looks at is the box as ever, and a row's Show in
// Folder opens the folder.
TEST_F(TNoSessionBusTest, WithoutABusTheBoxesAreAsEverAndShowInFolderOpensTheFolder) {
  ShowWindow(false);
  Run({"a.avi", "bad.avi"});
  ASSERT_TRUE(RunEnded());
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{TWindowOps::CantConvertText});
  auto* actions = Form->findChild<TRowActions*>("RowActions");
  std::unique_ptr<QMenu> menu = actions->CreateMenu(*Control<QTableWidget>("DivXListView"), 0);
  ASSERT_NE(menu, nullptr);
  menu->findChild<QAction*>("ShowInFolderAction")->trigger();
  EXPECT_EQ(Dialogs.OpenedUrls, std::vector<QUrl>{QUrl::fromLocalFile(OutDir())});
}

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new TPrivateSessionBus);
  return RUN_ALL_TESTS();
}

#include "desktop_bus_test.moc"
