// The window's commands on its lists: adding (picked, typed or dropped), deleting, and
// starting a run into a chosen folder.

#include "divx_unit.h"

#include "local_paths.h"
#include "output_naming.h"

#include <QDir>

#include <sys/stat.h>

#include <vector>

namespace {

bool IsFolder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string FileName(const std::string& path) { return path.substr(path.find_last_of('/') + 1); }

// The patterns of a filter in Qt's form: "DivX Files (*.avi *.divx)" gives *.avi and *.divx.
QStringList FilterPatterns(const QString& filter) {
  const qsizetype open = filter.lastIndexOf(u'('), close = filter.lastIndexOf(u')');
  if (open < 0 || close <= open) return {};
  return filter.mid(open + 1, close - open - 1).split(u' ', Qt::SkipEmptyParts);
}

// The kinds a drop takes on a list: every pattern of its Add dialog's filters but the one for
// all files. Matched in any letter case, as the dialog matches them.
QStringList DropPatterns(const TOpenDialogSetup& dialog) {
  QStringList patterns;
  for (const QString& filter : dialog.Filters) {
    for (const QString& pattern : FilterPatterns(filter))
      if (pattern != u'*' && !patterns.contains(pattern)) patterns << pattern;
  }
  return patterns;
}

}  // namespace

// List commands ------------------------------------------------------------------------------

bool TDivXForm::FindSourceItem(TSourceList& list, const std::string& path) {
  for (int row = 0; row < list.Count(); ++row) {
    if (list.Caption(row) == path) {  // the bytes: CLIP.AVI is another file, as is a name in another encoding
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
  SetOutputDir(ExtractFileDir(path));
  if (!FileExists(path)) return TAddResult::NotFound;
  list.AddRow(path, select);
  return TAddResult::Added;
}

void TDivXForm::AddClick(TSourceList& list, const TOpenDialogSetup& dialog) {
  if (ListsLocked()) return;
  ShowDropStatus(0);  // about the last drop, which this add follows
  const std::optional<QStringList> chosen = FDialogs.OpenFiles(this, dialog);
  if (!chosen) return;
  // In the dialog's order, so the last one ends selected.
  for (const QString& path : *chosen) {
    const std::string file = LocalPathBytes(path);
    if (AddSourceFile(list, file, true) == TAddResult::NotFound) ShowNotFound(file);
  }
}

void TDivXForm::AddDroppedPaths(TSourceList& list, const std::vector<std::string>& paths,
                                const TOpenDialogSetup& dialog, int skippedAlready) {
  if (ListsLocked()) return;
  const QStringList patterns = DropPatterns(dialog);
  int skipped = skippedAlready;
  for (const std::string& path : paths) {
    if (!IsFolder(path)) {
      // A file as a folder's files are taken: only of the tab's kinds, in any letter case.
      if (QDir::match(patterns, PathText(FileName(path))))
        AddSourceFile(list, path, true);
      else
        ++skipped;
      continue;
    }
    for (const std::string& file : MatchingFilesBelow(path, patterns)) AddSourceFile(list, file, true);
  }
  ShowDropStatus(skipped);
}

void TDivXForm::ShowDropStatus(int skipped) {
  if (skipped <= 0) {
    DropStatusLabel->clear();
  } else if (skipped == 1) {
    DropStatusLabel->setText(tr("Skipped 1 dropped item: not a video file this tab takes."));
  } else {
    // Two texts in English, one per count in the translations, which know their plural forms.
    DropStatusLabel->setText(tr("Skipped %n dropped items: not video files this tab takes.", nullptr, skipped));
  }
}

void TDivXForm::DeleteClick(TSourceList& list, const QString& nothingSelectedText) {
  if (ListsLocked()) return;  // the run's rows are the engine's until it has ended
  if (list.SelectedRow() < 0) {
    ShowBox(nothingSelectedText, "INFORMATION", TMessageIcon::Information);
    return;
  }
  const int row = list.ItemIndex();
  if (list.Count() > 0 && row >= 0 && row < list.Count()) list.DeleteRow(row);
}

void TDivXForm::ShowNotFound(const std::string& path) {
  ShowBox(tr("File \"%1\" not found.").arg(PathText(path)), "ERROR", TMessageIcon::Error);
}

void TDivXForm::DivXAddButtonClick() { AddClick(*FDivXList, DivXOpenDialog); }

void TDivXForm::VideoAddButtonClick() { AddClick(*FVideoList, VideoOpenDialog); }

void TDivXForm::DivXDeleteButtonClick() { DeleteClick(*FDivXList, tr("Please select one DivX file.")); }

void TDivXForm::VideoDeleteButtonClick() { DeleteClick(*FVideoList, tr("Please select one Video file.")); }

// Convert and the output folder --------------------------------------------------------------

bool TDivXForm::CheckCodecFiles() {
  if (FEngine->ToolFilesPresent()) return true;
  ShowBox(tr("DivX codec error, please reinstall this software."), "ERROR", TMessageIcon::Error);
  return false;
}

bool TDivXForm::BrowseForFolder(QWidget* owner, const QString& title, std::string& folder) {
  const std::optional<QString> chosen = FDialogs.BrowseForFolder(owner, title, DialogFolder(folder));
  if (!chosen || chosen->isEmpty()) return false;
  folder = LocalPathBytes(*chosen);
  return true;
}

void TDivXForm::ConvertClick(TSourceList& list, const QString& emptyListText, const QString& folderTitle) {
  if (ListsLocked()) return;  // a Convert from inside one of the run's boxes
  if (list.Count() == 0) {
    ShowBox(emptyListText, "INFORMATION", TMessageIcon::Information);
    return;
  }
  if (!CheckCodecFiles()) return;
  std::string outputDir = OutputDir();
  if (!BrowseForFolder(this, folderTitle, outputDir)) return;
  SetOutputDir(outputDir);  // kept even when it is gone: the next browser opens there
  if (FClosed) return;  // closed while the folder browser was open: no message, no run
  if (!DirectoryExists(outputDir)) {
    ShowBox(tr("Directory \"%1\" don't exists.").arg(PathText(outputDir)), "ERROR", TMessageIcon::Error);
    return;
  }
  Convert(*FEngine);
  WatchToolEnd();
}

void TDivXForm::DivXConvertButtonClick() {
  ConvertClick(*FDivXList, tr("Please select one DivX file."), tr("Select folder to save Video files."));
}

void TDivXForm::VideoConvertButtonClick() {
  ConvertClick(*FVideoList, tr("Please select one Video file."), tr("Select folder to save DivX files."));
}

