#include "startup.h"

#include "command_line.h"
#include "dialogs.h"
#include "divx_unit.h"
#include "source_kinds.h"
#include "output_formats.h"
#include "quit_signals.h"
#include "translations.h"

#include <QApplication>
#include <QEvent>
#include <QTabWidget>

#include <cstdio>
#include <filesystem>

namespace {

// Calls back once, after the window's first paint event has been handled.
class TFirstPaintWatch : public QObject {
public:
  TFirstPaintWatch(QWidget& window, std::function<void(QWidget&)> onShown)
      : FWindow(window), FOnShown(std::move(onShown)) {}

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &FWindow && event->type() == QEvent::Paint && FOnShown) {
      auto onShown = std::exchange(FOnShown, nullptr);
      QMetaObject::invokeMethod(this, [this, onShown] { onShown(FWindow); }, Qt::QueuedConnection);
    }
    return false;
  }

private:
  QWidget& FWindow;
  std::function<void(QWidget&)> FOnShown;
};

// path made absolute against folder, without its "." parts; ".." stays, as a link may lie before it.
std::string AbsolutePath(const std::string& path, const std::string& folder) {
  const std::filesystem::path given(path);
  std::filesystem::path result = given.is_absolute() ? std::filesystem::path("/") : std::filesystem::path(folder);
  for (const std::filesystem::path& part : given.relative_path())
    if (part != "." && !part.empty()) result /= part;
  return result.string();
}

}  // namespace

TProgramArguments ParseProgramArguments(const std::vector<std::string>& arguments, const std::string& currentDir) {
  TProgramArguments result;
  bool optionsEnded = false;
  for (const std::string& argument : arguments) {
    if (!optionsEnded && argument == "--") {
      optionsEnded = true;
      continue;
    }
    if (argument.empty()) return {{}, "an empty file name"};
    if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
      return {{}, "unknown option " + argument + " (a file whose name begins with - goes after --)"};
    result.Files.push_back(AbsolutePath(argument, currentDir));
  }
  return result;
}

int RunProgram(int& argc, char** argv, const std::function<void(QWidget&)>& onShown) {
  if (const std::optional<int> answered = AnswerInfoOptions(argc, argv)) return *answered;
  TQuitSignals quitSignals;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QString::fromLatin1(ApplicationTitle));
  // argv and the folder as their bytes, so a file name in any encoding reaches the list unchanged.
  std::error_code noFolder;
  const TProgramArguments arguments = ParseProgramArguments(
      std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc), std::filesystem::current_path(noFolder).string());
  if (!arguments.Error.empty()) {
    std::fprintf(stderr, "quellivo: %s\n", arguments.Error.c_str());
    return 2;
  }
  // The window's language is the user's: LANGUAGE, LC_ALL, LC_MESSAGES or LANG.
  const TTranslations translations;
  TQtDialogs dialogs;
  TDivXForm DivXForm(dialogs);
  TFirstPaintWatch watch(DivXForm, onShown);
  if (onShown) DivXForm.installEventFilter(&watch);
  quitSignals.CloseOnSignal(DivXForm);
  DivXForm.show();
  // After show(), so a box about a missing file has the window to stand over.
  DivXForm.AddFilesToLists(arguments.Files);
  return QApplication::exec();
}

void TDivXForm::AddFilesToLists(const std::vector<std::string>& paths) {
  if (paths.empty() || BusyLookShown()) return;
  int tab = EncoderTabIndex;
  for (const std::string& path : paths) {
    // Only the decoder tab's own kind (DivX) goes there; every other file to the encoder tab.
    tab = IsSourceName(path, DecoderTabIndex) && !IsSourceName(path, EncoderTabIndex) ? DecoderTabIndex : EncoderTabIndex;
    if (AddSourceFile(tab == DecoderTabIndex ? *FVideoList : *FDivXList, path, true) == TAddResult::NotFound)
      ShowNotFound(path);
  }
  PageControl->setCurrentIndex(tab);
}
