#pragma once

// The desktop's side of the session bus, as the window's tests stand in for it.

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <algorithm>
#include <optional>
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
  std::vector<uint> Closed;  // the ids the program took away
  uint LastId = 0;

  // Clicks the notification with this id, as a person does; or one of its action buttons.
  void Click(uint id, const QString& action = QStringLiteral("default")) { emit ActionInvoked(id, action); }

public slots:
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
              const QString& body, const QStringList& actions, const QVariantMap& hints, int /*timeout*/) {
    Received.push_back({appName, replacesId, icon, summary, body, actions, hints});
    return LastId = 100 + static_cast<uint>(Received.size());
  }
  QStringList GetCapabilities() { return {QStringLiteral("actions"), QStringLiteral("body")}; }
  void CloseNotification(uint id) { Closed.push_back(id); }

signals:
  void ActionInvoked(uint id, const QString& actionKey);
};

// The file manager as a desktop runs it, recording what it was asked to show.
class TFakeFileManager : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
  std::vector<QStringList> Shown;  // the URIs of each ShowItems

public slots:
  void ShowItems(const QStringList& uris, const QString& /*startupId*/) { Shown.push_back(uris); }
  void ShowFolders(const QStringList& /*uris*/, const QString& /*startupId*/) {}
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

  // The last update of the progress has taken it off the docks (an urgent flag may follow it).
  bool Cleared() const {
    for (auto update = Updates.rbegin(); update != Updates.rend(); ++update)
      if (update->Properties.contains("progress-visible")) return !update->Properties.value("progress-visible").toBool();
    return false;
  }
  // The urgent flag as the updates left it; nothing when none set it.
  std::optional<bool> Urgent() const {
    for (auto update = Updates.rbegin(); update != Updates.rend(); ++update)
      if (update->Properties.contains("urgent")) return update->Properties.value("urgent").toBool();
    return std::nullopt;
  }
  int UrgentUpdates() const {
    return static_cast<int>(std::count_if(Updates.begin(), Updates.end(),
                                          [](const TUpdate& update) { return update.Properties.contains("urgent"); }));
  }

public slots:
  void Update(const QString& appUri, const QVariantMap& properties) { Updates.push_back({appUri, properties}); }
};
