// Renders the window in its idle and its busy look into OUTPUT_FOLDER/window-idle.png and
// OUTPUT_FOLDER/window-busy.png (the counter, the time left, Pause and Stop above the bar), the
// decoder tab into OUTPUT_FOLDER/window-decoder.png and a failed job's box with its reason
// into OUTPUT_FOLDER/failure-box.png, and the decoder tab converting in German into
// OUTPUT_FOLDER/window-busy-de.png, and an encoder run paused in German into
// OUTPUT_FOLDER/window-paused-de.png, on the offscreen platform. The README shows docs/'s copies.
#include "divx_unit.h"
#include "scripted_dialogs.h"
#include "translations.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

bool Save(TDivXForm& form, const QString& path) {
  QCoreApplication::processEvents();
  if (form.grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "window_screenshots: cannot write %s\n", path.toLocal8Bit().constData());
  return false;
}

// A German window whose busy look arrange gives it, saved: three rows on a tab, the first
// converted, the second the current one's.
bool SaveGerman(const QString& path, int tab, const std::vector<std::string>& rows, const std::string& output,
                const std::function<void(TDivXForm&)>& arrange) {
  const TTranslations german(QLocale(QLocale::German, QLocale::Germany));
  TScriptedDialogs dialogs;
  TDivXForm form(dialogs, "/opt/quellivo/");
  form.show();
  TSourceList& list = tab == 1 ? form.VideoList() : form.DivXList();
  for (size_t row = 0; row < rows.size(); ++row) list.AddRow(rows[row], row == 1);
  list.SetOutputCell(0, output);
  form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(tab);
  form.SetControlsEnabled(false);
  arrange(form);
  const bool saved = Save(form, path);
  form.SetControlsEnabled(true);
  return saved;
}

// The decoder tab converting to H.264, in German (the window words the run's numbers and names
// in its language).
bool SaveGermanBusy(const QString& path) {
  return SaveGerman(path, 1, {"/home/ada/DivX/Hafen.divx", "/home/ada/DivX/Feier.divx", "/home/ada/DivX/Vorlesung-03.divx"},
                    "/home/ada/Videos/Hafen(h264).mp4", [](TDivXForm& form) {
                      if (auto* h264 = form.findChild<QAbstractButton*>("FormatItem10")) h264->setChecked(true);
                      form.SetStatusLine({"Feier(h264).mp4", 0, 1});
                      form.SetProgress(64);
                      form.ShowRunPosition(2, 3, 180);
                    });
}

// The encoder tab's run paused at its second file, in German: the counter keeps the file.
bool SaveGermanPaused(const QString& path) {
  return SaveGerman(path, 0,
                    {"/home/ada/Videos/Hafenrundfahrt.mp4", "/home/ada/Videos/Geburtstag.MOV", "/home/ada/Videos/Vorlesung-03.wmv"},
                    "/home/ada/DivX/Hafenrundfahrt.divx", [](TDivXForm& form) {
                      form.SetStatusLine({"Geburtstag.divx", 0, 1});
                      form.SetProgress(37);
                      form.ShowRunPosition(2, 3, 120);
                      form.Paused(true);
                    });
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshots OUTPUT_FOLDER\n");
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  TScriptedDialogs dialogs;
  TDivXForm form(dialogs, "/opt/quellivo/");
  form.show();

  TSourceList& list = form.DivXList();
  list.AddRow("/home/ada/Videos/harbour walk.avi", false);
  list.AddRow("/home/ada/Videos/birthday.MOV", false);
  list.AddRow("/home/ada/Videos/lecture-03.wmv", true);
  list.SetOutputCell(0, "/home/ada/DivX/harbour walk.divx");
  if (!Save(form, folder + "/window-idle.png")) return 1;

  form.SetControlsEnabled(false);
  list.SetItemIndex(1);
  form.SetStatusLine({"birthday.divx", 0, 1});
  form.SetProgress(42);
  form.ShowRunPosition(2, 3, 120);
  const bool saved = Save(form, folder + "/window-busy.png");
  form.SetControlsEnabled(true);
  if (!saved) return 1;

  // DivX sources and any other video, made into H.264.
  form.VideoList().AddRow("/home/ada/DivX/harbour walk.divx", true);
  form.VideoList().AddRow("/home/ada/Videos/lecture-03.wmv", false);
  form.VideoList().AddRow("/home/ada/DivX/old tape.avi", false);
  form.VideoList().SetOutputCell(0, "/home/ada/Videos/harbour walk(h264).mp4");
  form.VideoList().SetOutputCell(1, "/home/ada/Videos/lecture-03(h264).mp4");
  const std::string reason = "old tape.avi: the video is damaged: no picture could be decoded";
  form.VideoList().SetPartlyConvertedMark(1, 5.8, 40.1);  // a download cut off
  TFailureReason toolSaid;
  toolSaid.Text = reason;
  form.VideoList().SetFailureMark(2, toolSaid);
  if (auto* h264 = form.findChild<QAbstractButton*>("FormatItem10")) h264->setChecked(true);
  form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
  if (!Save(form, folder + "/window-decoder.png")) return 1;

  auto box = CreateMessageBox(&form, "Can't convert file.", "INFORMATION", TMessageIcon::Error,
                              QString::fromStdString(reason));
  box->show();
  QCoreApplication::processEvents();
  const QString boxPath = folder + "/failure-box.png";
  if (!box->grab().save(boxPath, "PNG")) {
    std::fprintf(stderr, "window_screenshots: cannot write %s\n", boxPath.toLocal8Bit().constData());
    return 1;
  }
  box.reset();
  form.hide();
  if (!SaveGermanBusy(folder + "/window-busy-de.png")) return 1;
  return SaveGermanPaused(folder + "/window-paused-de.png") ? 0 : 1;
}
