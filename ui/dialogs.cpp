#include "dialogs.h"

#include "dialog_dates.h"

#include <algorithm>

#include <QAbstractItemView>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QTreeView>

namespace {

// The file name line as Qt's dialog fills it for picked files: one name bare, several each in
// double quotes, separated by spaces.
QString PickedText(const QStringList& files) {
  if (files.size() == 1) return QFileInfo(files.first()).fileName();
  QStringList quoted;
  for (const QString& file : files) quoted << u'"' + QFileInfo(file).fileName() + u'"';
  return quoted.join(u' ');
}

}  // namespace

void TOpenFileDialog::accept() {
  FChosen.clear();
  auto* nameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
  const QString typed = nameEdit ? nameEdit->text() : QString();
  const QStringList picked = PickedFiles();
  QStringList chosen;
  if (!picked.isEmpty() && (typed.isEmpty() || typed == PickedText(picked))) {
    chosen = picked;
  } else if (typed.trimmed().isEmpty() || typed == QStringLiteral("..")) {
    QFileDialog::accept();  // Qt's own: nothing to take, or up one folder
    return;
  } else {
    chosen = TypedFiles(typed);
  }
  // A folder, typed or picked alone, is opened as Qt's dialog does.
  if (chosen.isEmpty() || (chosen.size() == 1 && QFileInfo(chosen.first()).isDir())) {
    QFileDialog::accept();
    return;
  }
  FChosen = chosen;
  QDialog::accept();  // past QFileDialog's own, which would keep only the first file
}

QStringList TOpenFileDialog::PickedFiles() const {
  QStringList files;
  const auto* view = findChild<QListView*>(QStringLiteral("listView"));
  if (!view || !view->selectionModel()) return files;
  for (const QModelIndex& index : view->selectionModel()->selectedRows()) {
    const QString path = index.data(QFileSystemModel::FilePathRole).toString();
    if (!path.isEmpty() && !QFileInfo(path).isDir()) files << path;
  }
  return files;
}

QStringList TOpenFileDialog::TypedFiles(const QString& typed) const {
  if (!typed.contains(u'"')) return {Resolve(typed)};
  // A name with double quotes in it that names a file is that file.
  for (const QString& whole : {Resolve(typed), FullPath(typed)})
    if (QFileInfo::exists(whole)) return {whole};
  // Otherwise Qt's list of picked files: every second piece between double quotes is a name.
  QStringList files;
  const QStringList pieces = typed.split(u'"');
  for (qsizetype index = 1; index < pieces.size(); index += 2)
    if (!pieces[index].isEmpty()) files << Resolve(pieces[index]);
  return files;
}

QString TOpenFileDialog::FullPath(QString name) const {
  if (name == QStringLiteral("~") || name.startsWith(QStringLiteral("~/"))) name = QDir::homePath() + name.mid(1);
  return QDir::isAbsolutePath(name) ? name : directory().absoluteFilePath(name);
}

QString TOpenFileDialog::Resolve(const QString& name) const {
  QString path = FullPath(name);
  // A name without an ending gets the dialog's default one, by Qt's dialog's rule.
  const QFileInfo info(path);
  if (!defaultSuffix().isEmpty() && !info.isDir() && !info.fileName().contains(u'.')) path += u'.' + defaultSuffix();
  return path;
}

std::unique_ptr<TOpenFileDialog> CreateOpenDialog(QWidget* owner, const TOpenDialogSetup& setup) {
  auto dialog = std::make_unique<TOpenFileDialog>(owner);
  dialog->setObjectName(setup.Name);
  // Qt's own dialog matches name filters in any letter case; a native one may not.
  dialog->setOption(QFileDialog::DontUseNativeDialog, true);
  WriteDatesInWindowLanguage(*dialog);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  // A typed name need not exist (adding it then says so); several files may be picked in the
  // list, which Qt's dialog allows only in a mode that insists on existing names.
  dialog->setFileMode(QFileDialog::AnyFile);
  for (auto* view : {static_cast<QAbstractItemView*>(dialog->findChild<QListView*>(QStringLiteral("listView"))),
                     static_cast<QAbstractItemView*>(dialog->findChild<QTreeView*>(QStringLiteral("treeView")))})
    if (view) view->setSelectionMode(QAbstractItemView::ExtendedSelection);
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
  WriteDatesInWindowLanguage(*dialog);
  dialog->setFileMode(QFileDialog::Directory);
  dialog->setAcceptMode(QFileDialog::AcceptOpen);
  if (!startFolder.isEmpty()) dialog->setDirectory(startFolder);
  return dialog;
}

std::optional<QStringList> TQtDialogs::OpenFiles(QWidget* owner, const TOpenDialogSetup& setup) {
  auto dialog = CreateOpenDialog(owner, setup);
  const auto last = FLastFolders.constFind(setup.Name);
  if (last != FLastFolders.constEnd()) dialog->setDirectory(*last);
  if (dialog->exec() != QDialog::Accepted) return std::nullopt;
  FLastFolders.insert(setup.Name, dialog->directory().absolutePath());
  const QStringList files = dialog->ChosenFiles();
  if (files.isEmpty()) return std::nullopt;
  return files;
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
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
      label->setTextFormat(Qt::PlainText);
      // A box as wide as the reason's longest line (within reason): a short text above would
      // otherwise squeeze the reason into a tall, narrow column.
      int widest = 0;
      for (const QString& line : reason.split(u'\n')) widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
      label->setMinimumWidth(std::min(widest + 8, 420));
    }
  }
  return box;
}

void TQtDialogs::ShowMessage(QWidget* owner, const QString& text, const QString& caption,
                             TMessageIcon icon, const QString& reason) {
  CreateMessageBox(owner, text, caption, icon, reason)->exec();
}

bool TQtDialogs::OpenUrl(const QUrl& url) { return QDesktopServices::openUrl(url); }
