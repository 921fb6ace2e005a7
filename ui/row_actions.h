#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QMenu;
class QPoint;
class QTableWidget;
class QWidget;
class TDialogs;

// A list's rows after their run, one step from what a person wants of them: a converted row
// plays its output with the desktop's default player (double-click or Enter) and offers "Play",
// "Show in Folder" and "Copy Path" in its context menu; a failed row offers "Copy Reason".
// Nothing while a run is busy. "Show in Folder" asks the file manager over the session bus
// (org.freedesktop.FileManager1.ShowItems, which selects the file) and, where none answers,
// opens the folder as the desktop opens folders.
class TRowActions : public QObject {
  Q_OBJECT
public:
  // busy: a run holds the lists; nothing is offered then.
  TRowActions(QWidget& window, TDialogs& dialogs, std::function<bool()> busy);

  void Attach(QTableWidget& view);  // double-click, Enter and the context menu of a list

  // The context menu of a row as it is shown, with its actions (object names PlayAction,
  // ShowInFolderAction, CopyPathAction, CopyReasonAction); nothing for a row without any.
  std::unique_ptr<QMenu> CreateMenu(QTableWidget& view, int row);

  void Play(const QString& file);
  void ShowInFolder(const QString& file);
  void OpenFolder(const QString& folder);  // as the desktop opens folders

  // A row's output, when it was converted and the file is there; its failure's reason.
  static QString ConvertedOutput(const QTableWidget& view, int row);
  static QString FailureReason(const QTableWidget& view, int row);

private:
  void MenuRequested(QTableWidget& view, const QPoint& position);

  QWidget& FWindow;
  TDialogs& FDialogs;
  std::function<bool()> FBusy;
};
