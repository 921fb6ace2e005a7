#pragma once

#include "run_events.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// The session bus, with the clicks on notifications (ActionInvoked, from any sender: naming the
// service would make the bus be asked, and waited for, who owns its name) going to receiver's
// slot, a SLOT() taking (uint, QString); nothing when there is no session bus.
std::optional<QDBusConnection> NotificationBus(QObject& receiver, const char* slot);

// What the desktop hears of a run over the session bus: while it is busy, the whole list's
// progress and the files left, the way docks and task managers read it (Unity's LauncherEntry
// signal, which KDE's and GNOME's docks follow); at its end, when nobody was looking, a
// notification through the freedesktop notification service, whose click raises the window.
// Nothing here waits for an answer: with no session bus, or no service on it, nothing happens.
class TDesktopBus : public QObject {
  Q_OBJECT
public:
  // The desktop entry's name without ".desktop" (data/quellivo.desktop), also the icon's name.
  static constexpr const char* DesktopEntryName = "quellivo";
  // Where the progress signals come from; docks go by the entry's name, not by the path.
  static constexpr const char* LauncherEntryPath = "/org/quellivo/Quellivo/LauncherEntry";

  explicit TDesktopBus(QObject* parent = nullptr);
  ~TDesktopBus() override;  // takes a run's progress off the docks

  // The window's run events, in the engine's order.
  void RunStarted(int rows);
  void JobStarted(const TJobStart& job);
  void StepProgress(const TRunProgress& progress);
  void JobEnded(bool converted);
  // unseen: none of the program's windows was the active one when the run ended.
  void RunEnded(TRunEnd end, bool unseen);
  // The progress off the docks (the run ended, or the window closed in the middle of it).
  void Clear();

  // The notification's texts for a run that ended so.
  static QString EndSummary(TRunEnd end);
  static QString EndBody(int converted, int failed);
  static QString ShowInFolderText();  // the end notification's action

signals:
  // The user clicked the notification of a run's end: the window comes to the front.
  void ActivationRequested();
  // The user chose the end notification's "Show in Folder": the run's last output is shown.
  void ShowFolderRequested();

private slots:
  void NotificationActionInvoked(uint id, const QString& action);

private:
  // The session bus, connected on first use; nothing when there is none.
  std::optional<QDBusConnection> Bus();
  void Publish(bool force);
  void Notify(TRunEnd end);

  bool FBusTried = false;
  std::optional<QDBusConnection> FBus;
  bool FPublished = false;      // a run's progress is on the docks
  int FRows = 0;
  int FConverted = 0;
  int FFailed = 0;
  int FStep = 0, FSteps = 1;    // the current job's step
  double FJobPart = 0;          // how far the current job is, 0 to 1
  double FSentProgress = -1;    // as last published
  int FSentCount = -1;
  uint FNotification = 0;       // the id the service gave the last notification; 0: none
};
