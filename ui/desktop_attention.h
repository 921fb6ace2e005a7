#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

class QWidget;

// Calls a person back to the window when one of the run's boxes waits for them while they look
// at another program: the taskbar entry asks for attention (QApplication::alert), the docks'
// launcher entry turns urgent, and for a failed file a notification says the program waits;
// its click brings the window and its box to the front. All of it goes when the box closes.
// Nothing here waits for the bus: without a session bus only the taskbar entry asks.
class TDesktopAttention : public QObject {
  Q_OBJECT
public:
  explicit TDesktopAttention(QWidget& window);
  ~TDesktopAttention() override;  // the urgent flag off

  // A box opens over the window nobody looks at. notification: the summary of the notification
  // to send; empty for a box whose own notification is sent elsewhere (the run's end).
  void BoxOpening(const QString& notification);
  // The box is closed: the urgent flag goes off and the notification is taken away.
  void BoxClosed();

  // The notification of a failed file: "clip.avi could not be converted: Quellivo is waiting for you".
  static QString FailedFileSummary(const QString& fileName);

signals:
  // The user clicked the notification: the window and its box come to the front.
  void ActivationRequested();

private slots:
  void NotificationActionInvoked(uint id, const QString& action);

private:
  std::optional<QDBusConnection> Bus();
  void SetUrgent(bool urgent);
  void CloseNotification();

  QWidget& FWindow;
  bool FBusTried = false;
  std::optional<QDBusConnection> FBus;
  bool FUrgent = false;
  bool FWaiting = false;     // a box is open that asked for attention
  uint FNotification = 0;    // the id the service gave the waiting notification; 0: none yet
};
