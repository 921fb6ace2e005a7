#pragma once

// The desktop's side of the session bus, as the window's tests stand in for it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <vector>

// The notification service as a desktop runs it, recording each notification it is sent.
class TFakeNotifications : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
  struct TNotification {
    QString AppName;
    uint ReplacesId = 0;
    QString Icon, Summary, Body;
    QStringList Actions;
    QVariantMap Hints;
  };
  std::vector<TNotification> Received;
  uint LastId = 0;

  // Clicks the notification with this id, as a person does.
  void Click(uint id) { emit ActionInvoked(id, QStringLiteral("default")); }

public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    Received.push_back({appName, replacesId, icon, summary, body, actions, hints});
    return LastId = 100 + static_cast<uint>(Received.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  void CloseNotification(uint /*id*/) {}

signals:
  void ActionInvoked(uint id, const QString& actionKey);
};

// Every LauncherEntry update on the bus, from whichever program, in the order sent.
class TLauncherWatch : public QObject {
  Q_OBJECT
public:
  struct TUpdate {
    QString AppUri;
    QVariantMap Properties;
  };
  std::vector<TUpdate> Updates;

  // The last update has taken the progress off the docks.
  bool Cleared() const {
    return !Updates.empty() && Updates.back().Properties.value("progress-visible", true).toBool() == false;
  }

public slots:
  void Update(const QString& appUri, const QVariantMap& properties) { Updates.push_back({appUri, properties}); }
};
