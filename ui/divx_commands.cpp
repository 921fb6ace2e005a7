// The window's commands on its lists: adding (picked, typed or dropped), deleting, and
// starting a run into a chosen folder.

#include "divx_unit.h"

#include "output_naming.h"

#include <QDirIterator>
#include <QFileInfo>

#include <algorithm>
#include <vector>

namespace {

QString Text(const std::string& text) { return QString::fromStdString(text); }

// The patterns of a filter in Qt's form: "DivX Files (*.avi *.divx)" gives *.avi and *.divx.
QStringList FilterPatterns(const QString& filter) {
  const qsizetype open = filter.lastIndexOf(u'('), close = filter.lastIndexOf(u')');
  if (open < 0 || close <= open) return {};
  return filter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts);
}

}  // namespace

// List commands ------------------------------------------------------------------------------

bool TDivXForm::FindSourceItem(TSourceList& list, const std::string& path) {
  for (int row = 0; row < list.Count(); ++row) {
    if (list.Caption(row) == path) {  // letter case counts: CLIP.AVI is another file
      list.SetItemIndex(row);
      return true;
    }
  }
  return false;
}

TDivXForm::TAddResult TDivXForm::AddSourceFile(TSourceList& list, const std::string& path, bool select) {
  if (path.empty()) return TAddResult::NoPath;
  if (FindSourceItem(list, path)) return TAddResult::AlreadyListed;
  // The next folder browser opens where the user last picked a source, even a typed one.
  FEngine->SetOutputDir(ExtractFileDir(path));
  if (!FileExists(path)) return TAddResult::NotFound;
  list.AddRow(path, select);
  return TAddResult::Added;
}

void TDivXForm::AddClick(TSourceList& list, const TOpenDialogSetup& dialog) {
  if (ListsLocked()) return;
  const std::optional<QStringList> chosen = FDialogs.OpenFiles(this, dialog);
  if (!chosen) return;
  // In the dialog's order, so the last one ends selected.
  for (const QString& path : *chosen) {
    const std::string file = path.toStdString();
    if (AddSourceFile(list, file, true) == TAddResult::NotFound)
      ShowMessage("File \"" + file + "\" not found.", "ERROR", TMessageIcon::Error);
  }
}

void TDivXForm::AddDroppedPaths(TSourceList& list, const QStringList& paths, const TOpenDialogSetup& dialog) {
  if (ListsLocked()) return;
  const QStringList patterns = dialog.Filters.isEmpty() ? QStringList() : FilterPatterns(dialog.Filters.first());
  for (const QString& path : paths) {
    if (!QFileInfo(path).isDir()) {
      AddSourceFile(list, path.toStdString(), true);
      continue;
    }
    // QDir matches name filters in any letter case unless told otherwise.
    std::vector<QString> found;
    QDirIterator files(path, patterns, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (files.hasNext()) found.push_back(files.next());
    std::sort(found.begin(), found.end());
    for (const QString& file : found) AddSourceFile(list, file.toStdString(), true);
  }
}

void TDivXForm::DeleteClick(TSourceList& list, const char* nothingSelectedText) {
  if (ListsLocked()) return;  // the run's rows are the engine's until it has ended
  if (list.SelectedRow() < 0) {
    ShowMessage(nothingSelectedText, "INFORMATION", TMessageIcon::Information);
    return;
  }
  const int row = list.ItemIndex();
  if (list.Count() > 0 && row >= 0 && row < list.Count()) list.DeleteRow(row);
}

void TDivXForm::DivXAddButtonClick() { AddClick(*FDivXList, DivXOpenDialog); }

void TDivXForm::VideoAddButtonClick() { AddClick(*FVideoList, VideoOpenDialog); }

void TDivXForm::DivXDeleteButtonClick() { DeleteClick(*FDivXList, "Please select one DivX file."); }

void TDivXForm::VideoDeleteButtonClick() { DeleteClick(*FVideoList, "Please select one Video file."); }

// Convert and the output folder --------------------------------------------------------------

bool TDivXForm::CheckCodecFiles() {
  if (FEngine->ToolFilesPresent()) return true;
  ShowMessage("DivX codec error, please reinstall this software.", "ERROR", TMessageIcon::Error);
  return false;
}

bool TDivXForm::BrowseForFolder(QWidget* owner, const QString& title, std::string& folder) {
  const std::optional<QString> chosen = FDialogs.BrowseForFolder(owner, title, Text(folder));
  if (!chosen || chosen->isEmpty()) return false;
  folder = chosen->toStdString();
  return true;
}

void TDivXForm::ConvertClick(TSourceList& list, const char* emptyListText, const char* folderTitle) {
  if (ListsLocked()) return;  // a Convert from inside one of the run's boxes
  if (list.Count() == 0) {
    ShowMessage(emptyListText, "INFORMATION", TMessageIcon::Information);
    return;
  }
  if (!CheckCodecFiles()) return;
  std::string outputDir = FEngine->OutputDir();
  if (!BrowseForFolder(this, QString::fromLatin1(folderTitle), outputDir)) return;
  FEngine->SetOutputDir(outputDir);  // kept even when it is gone: the next browser opens there
  if (FClosed) return;  // closed while the folder browser was open: no message, no run
  if (!DirectoryExists(outputDir)) {
    ShowMessage("Directory \"" + outputDir + "\" don't exists.", "ERROR", TMessageIcon::Error);
    return;
  }
  FEngine->StartRun();
  WatchToolEnd();
}

void TDivXForm::DivXConvertButtonClick() {
  ConvertClick(*FDivXList, "Please select one DivX file.", "Select folder to save Video files.");
}

void TDivXForm::VideoConvertButtonClick() {
  ConvertClick(*FVideoList, "Please select one Video file.", "Select folder to save DivX files.");
}

