#pragma once

#include "window_ops.h"

#include <QFileDialog>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <memory>
#include <optional>

class QMessageBox;
class QWidget;

// What an open dialog of the window shows: its name (DivXOpenDialog, VideoOpenDialog),
// its filters in Qt's form and the ending a typed name without one receives.
struct TOpenDialogSetup {
  QString Name;
  QStringList Filters;
  QString DefaultSuffix;
};

// Every dialog the window opens goes through here, so tests can script the answers.
class TDialogs {
public:
  virtual ~TDialogs() = default;
  // The chosen paths in the dialog's order (one or several), or nothing when the user cancelled.
  virtual std::optional<QStringList> OpenFiles(QWidget* owner, const TOpenDialogSetup& setup) = 0;
  // The chosen folder, or nothing when the user cancelled; opens at startFolder.
  virtual std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title,
                                                 const QString& startFolder) = 0;
  // A modal box with one OK button; a reason, when there is one, stands under the text.
  virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                           TMessageIcon icon, const QString& reason) = 0;
  virtual bool OpenUrl(const QUrl& url) = 0;
};

// The real dialogs: Qt's own file dialog (never the desktop's native one, whose filters
// would tell "clip.avi" from "CLIP.AVI"), QMessageBox and QDesktopServices.
class TQtDialogs : public TDialogs {
public:
  std::optional<QStringList> OpenFiles(QWidget* owner, const TOpenDialogSetup& setup) override;
  std::optional<QString> BrowseForFolder(QWidget* owner, const QString& title,
                                         const QString& startFolder) override;
  void ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                   TMessageIcon icon, const QString& reason) override;
  bool OpenUrl(const QUrl& url) override;

private:
  QHash<QString, QString> FLastFolders;  // per open dialog, as a kept dialog would remember it
};

// The open dialog: Qt's own, taking several files picked in its list, or one typed name
// whole. Qt splits a typed name at double quotes (its way of listing several picked files),
// so a name such as say "hi".mpg would lose all but "hi"; here a typed text that names a file
// as it stands is that file, and only other quoted text is read as Qt's list.
class TOpenFileDialog : public QFileDialog {
  Q_OBJECT
public:
  using QFileDialog::QFileDialog;
  void accept() override;
  // What the user chose when the dialog was accepted, in the dialog's order.
  QStringList ChosenFiles() const { return FChosen; }

private:
  QStringList PickedFiles() const;  // the files selected in the list, in selection order
  QStringList TypedFiles(const QString& typed) const;
  QString FullPath(QString name) const;       // a typed name as a full path
  QString Resolve(const QString& name) const;  // the same with the default suffix where Qt adds it
  QStringList FChosen;
};

// The open dialog as OpenFiles shows it, not yet shown; tests look at its file list.
std::unique_ptr<TOpenFileDialog> CreateOpenDialog(QWidget* owner, const TOpenDialogSetup& setup);
// The message box as ShowMessage shows it, not yet shown.
std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                              TMessageIcon icon, const QString& reason);
// The folder browser as BrowseForFolder shows it, not yet shown.
std::unique_ptr<QFileDialog> CreateFolderDialog(QWidget* owner, const QString& title,
                                                const QString& startFolder);
