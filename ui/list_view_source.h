#pragma once

#include "window_ops.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

class QIcon;
class QTableWidget;

// A job list over one of the window's list views: column 0 is the row caption (the
// source path), column 1 the output cell. Both keep their paths as bytes, which Caption and
// OutputCell return, and show them decoded. The item index is the selected row.
class TListViewSource : public TSourceList {
  Q_DECLARE_TR_FUNCTIONS(TListViewSource)

public:
  explicit TListViewSource(QTableWidget& view) : FView(view) {}

  int Count() const override;
  std::string Caption(int row) const override;
  std::string OutputCell(int row) const override;
  void SetOutputCell(int row, const std::string& path) override;
  int ItemIndex() const override;
  void SetItemIndex(int row) override;
  void SetSelected(int row, bool selected) override;
  void AddRow(const std::string& caption, bool selected) override;
  void DeleteRow(int row) override;
  int SelectedRow() const override;
  // An error icon in the row's first cell and the reason as the tooltip of the whole row.
  void SetFailureMark(int row, const std::optional<TFailureReason>& reason) override;
  // A warning icon in the row's first cell and how much of the source was converted as the
  // tooltip of the whole row; SetFailureMark(row, "") takes it away.
  void SetPartlyConvertedMark(int row, double convertedSeconds, double sourceSeconds) override;

private:
  bool ValidRow(int row) const { return row >= 0 && row < Count(); }
  void SetMark(int row, const QIcon& icon, const QString& toolTip);
  QTableWidget& FView;
};

// Sets up a list view as the window's job lists look: report style with grid lines,
// whole-row single selection, read-only cells, rows 18 pixels high, two 210-pixel columns.
void SetUpListView(QTableWidget& view, const QString& firstColumn, const QString& secondColumn);
