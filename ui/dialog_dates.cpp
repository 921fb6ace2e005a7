#include "dialog_dates.h"

#include <QFileDialog>
#include <QFileSystemModel>
#include <QIdentityProxyModel>
#include <QLocale>

namespace {

constexpr int DateColumn = 3;  // QFileSystemModel's "Date Modified"

class TLocalDatesModel : public QIdentityProxyModel {
public:
  using QIdentityProxyModel::QIdentityProxyModel;

  QVariant data(const QModelIndex& index, int role) const override {
    if (role == Qt::DisplayRole && index.column() == DateColumn) {
      if (const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel()))
        return QLocale().toString(files->lastModified(mapToSource(index)), QLocale::ShortFormat);
    }
    return QIdentityProxyModel::data(index, role);
  }
};

}  // namespace

void WriteDatesInWindowLanguage(QFileDialog& dialog) {
  // Only Qt's own dialog has a model to show through another; the proxy becomes the dialog's.
  if (!dialog.testOption(QFileDialog::DontUseNativeDialog)) return;
  dialog.setProxyModel(new TLocalDatesModel(&dialog));
}
