#include "list_view_source.h"

#include "local_paths.h"
#include "run_texts.h"

#include <QHeaderView>
#include <QIcon>
#include <QLocale>
#include <QItemSelectionModel>
#include <QStyle>
#include <QTableWidget>

namespace {

constexpr int RowHeight = 18;
constexpr int ColumnWidth = 210;

// Each cell keeps its path's bytes here and shows them decoded: a name that is not UTF-8 would
// not survive the trip through its text.
constexpr int PathBytesRole = Qt::UserRole;

std::string PathBytes(const QTableWidgetItem* item) {
  if (!item) return {};
  const QByteArray bytes = item->data(PathBytesRole).toByteArray();
  return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

void SetPath(QTableWidgetItem& item, const std::string& path) {
  item.setData(PathBytesRole, QByteArray::fromStdString(path));
  item.setText(PathText(path));
  item.setToolTip(item.text());
}

}  // namespace

void SetUpListView(QTableWidget& view, const QString& firstColumn, const QString& secondColumn) {
  view.setColumnCount(2);
  view.setHorizontalHeaderLabels({firstColumn, secondColumn});
  view.horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  view.horizontalHeader()->setHighlightSections(false);
  view.horizontalHeader()->setSectionsClickable(false);
  view.setColumnWidth(0, ColumnWidth);
  view.setColumnWidth(1, ColumnWidth);
  view.verticalHeader()->setVisible(false);
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(RowHeight);
  view.setShowGrid(true);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setWordWrap(false);
  view.setTextElideMode(Qt::ElideMiddle);
  view.setCornerButtonEnabled(false);
  // Tab leaves the list for the next control, as in every list of the window's kind; a table
  // would otherwise keep it to walk its cells, and Tab could never reach Convert.
  view.setTabKeyNavigation(false);
}

int TListViewSource::Count() const { return FView.rowCount(); }

std::string TListViewSource::Caption(int row) const { return PathBytes(ValidRow(row) ? FView.item(row, 0) : nullptr); }

std::string TListViewSource::OutputCell(int row) const { return PathBytes(ValidRow(row) ? FView.item(row, 1) : nullptr); }

void TListViewSource::SetOutputCell(int row, const std::string& path) {
  if (!ValidRow(row)) return;
  if (QTableWidgetItem* item = FView.item(row, 1)) SetPath(*item, path);
}

int TListViewSource::ItemIndex() const { return SelectedRow(); }

void TListViewSource::SetItemIndex(int row) {
  QItemSelectionModel* selection = FView.selectionModel();
  if (!ValidRow(row)) {
    selection->clearSelection();
    return;
  }
  // Selecting without making the row current keeps the list where it is scrolled.
  selection->select(FView.model()->index(row, 0),
                    QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void TListViewSource::SetSelected(int row, bool selected) {
  if (!ValidRow(row)) return;
  if (selected) {
    SetItemIndex(row);  // single selection: selecting one row deselects the others
  } else {
    FView.selectionModel()->select(FView.model()->index(row, 0),
                                   QItemSelectionModel::Deselect | QItemSelectionModel::Rows);
  }
}

void TListViewSource::AddRow(const std::string& caption, bool selected) {
  const int row = FView.rowCount();
  FView.insertRow(row);
  auto* captionItem = new QTableWidgetItem;
  SetPath(*captionItem, caption);
  FView.setItem(row, 0, captionItem);
  FView.setItem(row, 1, new QTableWidgetItem(QString()));
  if (selected) {
    SetItemIndex(row);
    // Below the rows in view it would be selected out of sight; scrolling moves no focus. The
    // view lays out its new row only later, so its scroll range is brought up to date first.
    FView.doItemsLayout();
    FView.scrollToItem(captionItem);
  }
}

void TListViewSource::DeleteRow(int row) {
  if (!ValidRow(row)) return;
  FView.removeRow(row);
  FView.selectionModel()->clearSelection();
}

void TListViewSource::SetFailureMark(int row, const std::optional<TFailureReason>& reason) {
  if (!reason) {
    SetMark(row, QIcon(), QString());
    return;
  }
  SetMark(row, FView.style()->standardIcon(QStyle::SP_MessageBoxCritical), TRunTexts::Reason(*reason));
}

void TListViewSource::SetPartlyConvertedMark(int row, double convertedSeconds, double sourceSeconds) {
  // Seconds in the user's locale: "5.8" in English, "5,8" in German.
  const QLocale locale;
  const QString converted = locale.toString(convertedSeconds, 'f', 1);
  QString toolTip;
  if (convertedSeconds > 0 && sourceSeconds > 0)
    toolTip = tr("converted %1 s of %2 s: the rest of the source could not be read")
                  .arg(converted, locale.toString(sourceSeconds, 'f', 1));
  else if (convertedSeconds > 0)
    toolTip = tr("converted %1 s: the rest of the source could not be read").arg(converted);
  else
    toolTip = tr("converted in part: the rest of the source could not be read");
  SetMark(row, FView.style()->standardIcon(QStyle::SP_MessageBoxWarning), toolTip);
}

// An empty toolTip takes the mark away: each cell's tooltip is its own text again.
void TListViewSource::SetMark(int row, const QIcon& icon, const QString& toolTip) {
  if (!ValidRow(row)) return;
  QTableWidgetItem* captionItem = FView.item(row, 0);
  QTableWidgetItem* outputItem = FView.item(row, 1);
  if (!captionItem || !outputItem) return;
  if (toolTip.isEmpty()) {
    if (captionItem->icon().isNull()) return;
    captionItem->setIcon(QIcon());
    captionItem->setToolTip(captionItem->text());
    outputItem->setToolTip(outputItem->text());
    return;
  }
  captionItem->setIcon(icon);
  captionItem->setToolTip(toolTip);
  outputItem->setToolTip(toolTip);
}

int TListViewSource::SelectedRow() const {
  const QModelIndexList rows = FView.selectionModel()->selectedRows();
  return rows.isEmpty() ? -1 : rows.first().row();
}
