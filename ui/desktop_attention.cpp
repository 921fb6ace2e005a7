// The window asks for attention while a box of the run waits for a person who looks elsewhere.
#include "desktop_attention.h"

#include "desktop_bus.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace {

const QString NotificationsService = QStringLiteral("org.freedesktop.Notifications");
const QString NotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString NotificationsInterface = QStringLiteral("org.freedesktop.Notifications");
const QString DefaultAction = QStringLiteral("default");
constexpr int NotifyTimeoutMs = 5000;

}  // namespace

TDesktopAttention::TDesktopAttention(QWidget& window) : QObject(&window), FWindow(window) {
  setObjectName(QStringLiteral("DesktopAttention"));
}

// Withdraws the urgent mark if it is still set; otherwise SetUrgent returns before it touches the
// bus.
TDesktopAttention::~TDesktopAttention() { SetUrgent(false); }

// The connection is tried once and the outcome kept, so a failed attempt is not repeated for later
// boxes. The slot is named as text, so renaming NotificationActionInvoked or changing its
// parameters means changing this string too.
std::optional<QDBusConnection> TDesktopAttention::Bus() {
  if (!FBusTried) FBus = NotificationBus(*this, SLOT(NotificationActionInvoked(uint, QString)));
  FBusTried = true;
  return FBus;
}

QString TDesktopAttention::FailedFileSummary(const QString& fileName) {
  return tr("%1 could not be converted: Quellivo is waiting for you").arg(fileName);
}

// The taskbar alert and the urgent mark come first and do not depend on the notification, which is
// skipped when its text is empty or there is no bus.
void TDesktopAttention::BoxOpening(const QString& notification) {
  FWaiting = true;
  QApplication::alert(&FWindow);  // until the window is activated
  SetUrgent(true);
  if (notification.isEmpty()) return;
  const std::optional<QDBusConnection> bus = Bus();
  if (!bus) return;
  QDBusMessage call =
      QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsInterface, QStringLiteral("Notify"));
  // The second argument is the id to replace: 0 opens a new notification, while an id still held
  // updates that one in place. The urgency goes as uchar because the hint is a byte on the bus,
  // and an int would arrive as another type.
  call << QStringLiteral("Quellivo") << FNotification << QString::fromLatin1(TDesktopBus::DesktopEntryName)
       << notification << QString() << QStringList{DefaultAction, tr("Show")}
       << QVariantMap{{QStringLiteral("desktop-entry"), QString::fromLatin1(TDesktopBus::DesktopEntryName)},
                      {QStringLiteral("category"), QStringLiteral("transfer.error")},
                      {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)}}
       << -1;
  // The call is asynchronous, so a slow notification service does not freeze the window. The id is
  // known only once the reply arrives, and BoxClosed may have run by then.
  auto* watcher = new QDBusPendingCallWatcher(bus->asyncCall(call, NotifyTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* answered) {
    const QDBusPendingReply<uint> reply = *answered;
    answered->deleteLater();
    if (!reply.isValid()) return;  // no service: the taskbar entry still asks
    FNotification = reply.value();
    if (!FWaiting) CloseNotification();  // the box was closed before the service answered
  });
}

// FWaiting is cleared first, so a reply still on its way closes its own notification on arrival;
// CloseNotification can only deal with an id already received.
void TDesktopAttention::BoxClosed() {
  FWaiting = false;
  SetUrgent(false);
  CloseNotification();
}

// Sends only changes. FUrgent is updated after the bus is found, so it records what was actually
// announced.
void TDesktopAttention::SetUrgent(bool urgent) {
  if (urgent == FUrgent) return;
  const std::optional<QDBusConnection> bus = Bus();
  if (!bus) return;
  FUrgent = urgent;
  QDBusMessage update = QDBusMessage::createSignal(QString::fromLatin1(TDesktopBus::LauncherEntryPath),
                                                   QStringLiteral("com.canonical.Unity.LauncherEntry"), QStringLiteral("Update"));
  update << QStringLiteral("application://%1.desktop").arg(QString::fromLatin1(TDesktopBus::DesktopEntryName))
         << QVariantMap{{QStringLiteral("urgent"), urgent}};
  bus->send(update);
}

// Uses FBus directly because an id can only have come over that connection. Resetting the id to 0
// makes the next box open a fresh notification and a second close do nothing.
void TDesktopAttention::CloseNotification() {
  if (FNotification == 0 || !FBus) return;
  QDBusMessage call = QDBusMessage::createMethodCall(NotificationsService, NotificationsPath, NotificationsInterface,
                                                     QStringLiteral("CloseNotification"));
  call << FNotification;
  FBus->send(call);  // nobody waits for its answer
  FNotification = 0;
}

// The id has to match because the service also handles other programs' notifications. The test
// against 0 rejects the state in which none of ours is open.
void TDesktopAttention::NotificationActionInvoked(uint id, const QString& action) {
  if (id != 0 && id == FNotification && action == DefaultAction) emit ActivationRequested();
}
