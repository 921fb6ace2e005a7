#include "dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>

std::unique_ptr<QFileDialog> CreateOpenDialog(QWidget* owner, const TOpenDialogSetup& setup) {
  auto dialog = std::make_unique<QFileDialog>(owner);
  dialog->setObjectName(setup.Name);
  // Qt's own dialog matches name filters in any letter case; a native one may not.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // One file at a time; a typed name need not exist (adding it then adds no row).
  dialog->setFileMode(QFileDialog::AnyFile);
  dialog->setNameFilters(setup.Filters);
  dialog->setDefaultSuffix(setup.DefaultSuffix);
  dialog->selectFile(QString());
  return dialog;
}

std::unique_ptr<QFileDialog> CreateFolderDialog(QWidget* owner, const QString& title,
                                                const QString& startFolder) {
  auto dialog = std::make_unique<QFileDialog>(owner, title);
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  dialog->setOption(QFileDialog::ShowDirsOnly, true);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (!startFolder.isEmpty()) dialog->setDirectory(startFolder);
  return dialog;
}

std::optional<QString> TQtDialogs::OpenFile(QWidget* owner, const TOpenDialogSetup& setup) {
  auto dialog = CreateOpenDialog(owner, setup);
  const auto last = FLastFolders.constFind(setup.Name);
  if (last != FLastFolders.constEnd()) dialog->setDirectory(*last);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  FLastFolders.insert(setup.Name, dialog->directory().absolutePath());
  const QStringList files = dialog->selectedFiles();
  if (files.isEmpty()) return std::nullopt;
  return files.first();
}

std::optional<QString> TQtDialogs::BrowseForFolder(QWidget* owner, const QString& title,
                                                   const QString& startFolder) {
  auto dialog = CreateFolderDialog(owner, title, startFolder);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  const QStringList folders = dialog->selectedFiles();
  if (folders.isEmpty() || folders.first().isEmpty()) return std::nullopt;
  return folders.first();
}

std::unique_ptr<QMessageBox> CreateMessageBox(QWidget* owner, const QString& text, const QString& caption,
                                              TMessageIcon icon, const QString& reason) {
  auto box = std::make_unique<QMessageBox>(icon == TMessageIcon::Error ? QMessageBox::Critical : QMessageBox::Information,
                                           caption, text, QMessageBox::Ok, owner);
  if (!reason.isEmpty()) {
    box->setInformativeText(reason);
    // A tool's words are shown as they were printed, never read as markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setTextFormat(Qt::PlainText);
  }
  return box;
}

void TQtDialogs::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                             TMessageIcon icon, const QString& reason) {
  CreateMessageBox(owner, text, caption, icon, reason)->exec();
}

bool TQtDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }
