// The run as the desktop's docks and notification area see it, over the session bus.
#include "desktop_bus.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>

namespace {

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString LauncherEntryInterface = QStringLiteral("com.canonical.Unity.LauncherEntry");
const QString DefaultAction = QStringLiteral("default");
const QString ShowFolderAction = QStringLiteral("show-folder");

// A service that takes longer than this to answer has its reply dropped; nobody waits for it.
constexpr int NotifyTimeoutMs = 5000;
// Ticks come ten times a second; a dock is told of a new progress when it has grown by this.
constexpr double ProgressStep = 0.01;

QString LauncherAppUri() {
  return QStringLiteral("application://%1.desktop").arg(QString::fromLatin1(TDesktopBus::DesktopEntryName));
}

}  // namespace

TDesktopBus::TDesktopBus(QObject* parent) : QObject(parent) {}

TDesktopBus::~TDesktopBus() { Clear(); }

std::optional<QDBusConnection> NotificationBus(QObject& receiver, const char* slot) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return std::nullopt;
  bus.connect(QString(), NotificationsPath, NotificationsInterface, QStringLiteral("ActionInvoked"), &receiver, slot);
  return bus;
}

std::optional<QDBusConnection> TDesktopBus::Bus() {
  if (!FBusTried) FBus = NotificationBus(*this, SLOT(NotificationActionInvoked(uint, QString)));
  FBusTried = true;  // the notification's id tells ours from other programs' clicks
  return FBus;
}

void TDesktopBus::RunStarted(int rows) {
  FRows = rows;
  FConverted = FFailed = 0;
  FStep = 0;
  FSteps = 1;
  FJobPart = 0;
  FSentProgress = -1;
  FSentCount = -1;
  Publish(true);
}

void TDesktopBus::JobStarted(const TJobStart& job) {
  FStep = job.Step;
  FSteps = std::max(job.Steps, 1);
}

void TDesktopBus::StepProgress(const TRunProgress& progress) {
  // The decoder's probe (step 0) comes before the job's own steps and counts as none of it.
  if (progress.Position < 0 || FStep < 1) return;
  const double done = FStep - 1 + std::clamp(progress.Position, 0, 100) / 100.0;
  FJobPart = std::clamp(done / FSteps, 0.0, 1.0);
  Publish(false);
}

void TDesktopBus::JobEnded(bool converted) {
  ++(converted ? FConverted : FFailed);
  FJobPart = 0;
  Publish(false);
}

void TDesktopBus::RunEnded(TRunEnd end, bool unseen) {
  Clear();
  if (unseen) Notify(end);
}

void TDesktopBus::Publish(bool force) {
  if (FRows <= 0) return;
  const int count = std::max(FRows - FConverted - FFailed, 0);
  // A dock's bar never goes back within a run.
  const double progress = std::clamp((FConverted + FFailed + FJobPart) / FRows, std::max(FSentProgress, 0.0), 1.0);
  if (!force && count == FSentCount && progress < FSentProgress + ProgressStep) return;
  const std::optional<QDBusConnection> bus = Bus();
  if (!bus) return;
  QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(LauncherEntryPath), LauncherEntryInterface,
                                                   QStringLiteral("Update"));
  update << LauncherAppUri()
         << QVariantMap{{QStringLiteral("progress"), progress},
                        {QStringLiteral("progress-visible"), true},
                        {QStringLiteral("count"), static_cast<qint64>(count)},
                        {QStringLiteral("count-visible"), true}};
  bus->send(update);  // queued: never waits for the bus
  FPublished = true;
  FSentProgress = progress;
  FSentCount = count;
}

void TDesktopBus::Clear() {
  if (!FPublished || !FBus) return;
  FPublished = false;
  QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(LauncherEntryPath), LauncherEntryInterface,
                                                   QStringLiteral("Update"));
  update << LauncherAppUri()
         << QVariantMap{{QStringLiteral("progress-visible"), false}, {QStringLiteral("count-visible"), false}};
  FBus->send(update);
}

QString TDesktopBus::EndSummary(TRunEnd end) {
  switch (end) {
    case TRunEnd::Stopped: return tr("Conversion stopped");
    case TRunEnd::CouldNotStart:
    case TRunEnd::OutputFolderFailed: return tr("Conversion failed");
    case TRunEnd::Finished: break;
  }
  return tr("Conversion finished");
}

QString TDesktopBus::EndBody(int converted, int failed) {
  if (failed > 0) return tr("%1 converted, %2 failed").arg(converted).arg(failed);
  // Two texts rather than one with a plural, so that English reads right with no translation loaded.
  return converted == 1 ? tr("1 file converted") : tr("%1 files converted").arg(converted);
}

QString TDesktopBus::ShowInFolderText() { return tr("Show in Folder"); }

void TDesktopBus::Notify(TRunEnd end) {
  const std::optional<QDBusConnection> bus = Bus();
  if (!bus) return;
  const bool failed = end == TRunEnd::CouldNotStart || end == TRunEnd::OutputFolderFailed || FFailed > 0;
  QStringList actions{DefaultAction, tr("Show")};  // the default action is the click on the notification
  if (FConverted > 0) actions << ShowFolderAction << ShowInFolderText();
  QDBusMessage call =
      QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsInterface, QStringLiteral("Notify"));
  call << QStringLiteral("Quellivo")  // app_name
       << FNotification               // replaces_id: the last run's notification, if it still shows
       << QString::fromLatin1(DesktopEntryName)  // app_icon
       << EndSummary(end) << EndBody(FConverted, FFailed)
       << actions
       << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(DesktopEntryName)},
                      {QStringLiteral("category"),
                       failed ? QStringLiteral("transfer.error") : QStringLiteral("transfer.complete")}}
       << -1;  // expire_timeout: the server's own
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, NotifyTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
    const QDBusPendingReply<uint> reply = *answered;
    // No service, or one that failed: the end box has said it all.
    if (reply.isValid()) FNotification = reply.value();
    answered->deleteLater();
  });
}

void TDesktopBus::NotificationActionInvoked(uint id, const QString& action) {
  if (id == 0 || id != FNotification) return;
  if (action == DefaultAction) emit ActivationRequested();
  if (action == ShowFolderAction) emit ShowFolderRequested();
}
