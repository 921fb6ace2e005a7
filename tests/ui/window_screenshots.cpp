// Renders the window in its idle and its busy look into OUTPUT_FOLDER/window-idle.png and
// OUTPUT_FOLDER/window-busy.png, and the decoder tab into OUTPUT_FOLDER/window-decoder.png, on the offscreen platform. The README shows docs/'s copies.
#include "divx_unit.h"
#include "scripted_dialogs.h"

#include <QApplication>
#include <QPixmap>
#include <QTabWidget>

#include <cstdio>
#include <cstdlib>

namespace {

bool Save(TDivXForm& form, const QString& path) {
  QCoreApplication::processEvents();
  if (form.grab().save(path, "PNG")) return true;
  std::fprintf(stderr, "window_screenshots: cannot write %s\n", path.toLocal8Bit().constData());
  return false;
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
  form.SetStatusLine("convert to \"birthday.divx\"");
  form.SetProgress(42);
  const bool saved = Save(form, folder + "/window-busy.png");
  form.SetControlsEnabled(true);
  if (!saved) return 1;

  form.VideoList().AddRow("/home/ada/DivX/harbour walk.divx", true);
  form.findChild<QTabWidget*>("PageControl")->setCurrentIndex(1);
  return Save(form, folder + "/window-decoder.png") ? 0 : 1;
}
