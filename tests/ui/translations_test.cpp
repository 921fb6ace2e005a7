// The window in each language it ships, through the real window, engine and translations with
// fake tools: one scenario shows every control, box, status line, counter, tooltip, dialog
// title and filter a person meets, and a walk over the window collects what they read. In C
// and English it reads exactly as described; in German, French and Spanish no English text is
// left but names and paths. A new text of the window belongs in the scenario (and, once the
// .ts files are brought up to date with lupdate, in the translations): see README.md.
#include "ui_fixture.h"

#include "convert_engine.h"
#include "desktop_attention.h"
#include "desktop_bus.h"
#include "row_actions.h"
#include "output_formats.h"
#include "run_estimate.h"
#include "run_state.h"
#include "run_texts.h"
#include "run_words.h"
#include "tool_commands.h"
#include "tool_text.h"
#include "translations.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QAbstractProxyModel>
#include <QFileSystemModel>
#include <QGroupBox>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTableWidget>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <functional>
#include <map>
#include <set>

namespace {

using TTexts = std::map<QString, QString>;  // where a text was seen -> what it read

// Both tools name their output as the real ones do ("-o" for the first, the last argument for
// the second) and wait for "OUTPUT.go" before they write it, unless the source says otherwise.
const QByteArray ToolHead = "#!/bin/sh\nulimit -c 0\n"
                            "out=; prev=; for a in \"$@\"; do [ \"$prev\" = -o ] && out=$a; prev=$a; done\n"
                            "[ -z \"$out\" ] && [ $# -gt 2 ] && out=$prev\n";
const QByteArray FirstTool = ToolHead + "printf '%s\\r' '   12f ( 50%) 30.00fps'\n"
                                        "while [ ! -e \"$out.go\" ]; do sleep 0.01; done\n"
                                        "printf 'converted' > \"$out\"\n";
// The tool's own words for a damaged source: they stay as the tool printed them.
const char* ToolReason = "bad.divx: Invalid data found when processing input";
const QByteArray SecondTool = ToolHead + "if [ $# -eq 2 ]; then\n"
                                         "  echo '  Duration: 00:01:40.00, start: 0.000000, bitrate: 850 kb/s'; exit 1\n"
                                         "fi\n"
                                         "case \"$*\" in *bad*) echo '" + QByteArray(ToolReason) + "'; exit 1 ;;\n"
                                         "  *sig*) kill -SEGV $$ ;;\n"
                                         "  *part*) echo 'Damage skipped: converted 5.80 s of 40.10 s, the rest of the "
                                         "source could not be read' >&2 ;; esac\n"
                                         "printf 'converted' > \"$out\"\n";

// A button's or a label's text wider than the control shows it cut off.
bool Fits(QWidget& widget) {
  const auto room = [&](const QString& text, int besides) {
    return widget.fontMetrics().horizontalAdvance(text) + besides <= widget.width();
  };
  const QStyle& style = *widget.style();
  if (auto* button = qobject_cast<QPushButton*>(&widget)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const int contents = style.subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    return room(button->text(), button->width() - contents);
  }
  if (auto* item = qobject_cast<QRadioButton*>(&widget))
    return room(item->text(), style.pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, item) +
                                  style.pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, item));
  if (auto* label = qobject_cast<QLabel*>(&widget))
    if (QStringList{"FileCountLabel", "TimeLeftLabel", "DropStatusLabel"}.contains(label->objectName()))
      return room(label->text(), 0);
  return true;
}

// Every text the window shows of itself: captions, tabs, headers, rows and their tooltips;
// what does not fit its control goes into cutOff.
void Walk(QWidget& root, const QString& when, TTexts& texts, QStringList& cutOff) {
  const auto add = [&](const QString& where, const QString& text) {
    if (!text.isEmpty()) texts[when + "/" + where] = text;
  };
  QList<QWidget*> widgets = root.findChildren<QWidget*>();
  widgets.prepend(&root);
  for (QWidget* widget : widgets) {
    const QString name = widget->objectName();
    if (name.isEmpty()) continue;  // the parts of Qt's controls
    add(name + ".title", widget->isWindow() ? widget->windowTitle() : QString());
    add(name + ".tooltip", widget->toolTip());
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) add(name + ".text", button->text());
    if (auto* label = qobject_cast<QLabel*>(widget)) add(name + ".text", label->text());
    if (widget->isVisible() && !Fits(*widget)) cutOff << when + "/" + name + ": " + texts[when + "/" + name + ".text"];
    if (auto* group = qobject_cast<QGroupBox*>(widget)) add(name + ".title", group->title());
    if (auto* tabs = qobject_cast<QTabWidget*>(widget))
      for (int tab = 0; tab < tabs->count(); ++tab) add(name + QStringLiteral(".tab%1").arg(tab), tabs->tabText(tab));
    if (auto* view = qobject_cast<QTableWidget*>(widget)) {
      for (int column = 0; column < view->columnCount(); ++column)
        add(name + QStringLiteral(".column%1").arg(column), view->horizontalHeaderItem(column)->text());
      for (int row = 0; row < view->rowCount(); ++row)
        for (int column = 0; column < view->columnCount(); ++column) {
          const QString cell = name + QStringLiteral(".cell%1.%2").arg(row).arg(column);
          add(cell, view->item(row, column)->text());
          add(cell + ".tooltip", view->item(row, column)->toolTip());
        }
    }
  }
}

// One language's run through the window, in a folder of its own.
class TLanguageScenario {
public:
  TLanguageScenario(const QString& root, const QLocale& locale)
      : FRoot(root), FTranslations(locale) {
    for (const char* folder : {"program", "in", "out"}) QDir(root).mkpath(folder);
    FForm = std::make_unique<TDivXForm>(FDialogs, (root + "/program/").toStdString());
    FForm->Engine().SetClock([this] { return FNow.load(); });
    FForm->show();
  }
  ~TLanguageScenario() { FForm.reset(); }

  bool WindowTranslated() const { return FTranslations.WindowTranslated(); }
  // The controls whose text was cut off at some point of the run.
  const QStringList& CutOff() const { return FCutOff; }

  TTexts Run() {
    Walk(*FForm, "idle", FTexts, FCutOff);
    Commands();
    EncoderRun();
    DecoderRun();
    ToolThatCannotStart();
    RowsAndCallBacks();
    QtsOwnDialogs();
    // The boxes, the folder browser's titles and the Add dialogs' filters, as they were asked for.
    for (size_t index = 0; index < FDialogs.Messages.size(); ++index) {
      const auto& message = FDialogs.Messages[index];
      const QString where = QStringLiteral("box%1").arg(index);
      FTexts[where + ".text"] = message.Text;
      FTexts[where + ".caption"] = message.Caption;
      if (!message.Reason.isEmpty()) FTexts[where + ".reason"] = message.Reason;
    }
    for (size_t index = 0; index < FDialogs.FolderRequests.size(); ++index)
      FTexts[QStringLiteral("folder%1.title").arg(index)] = FDialogs.FolderRequests[index].Title;
    for (const TOpenDialogSetup& setup : FDialogs.OpenDialogSetups)
      for (int index = 0; index < setup.Filters.size(); ++index)
        FTexts[setup.Name + QStringLiteral(".filter%1").arg(index)] = setup.Filters[index];
    // Paths in the texts read the same in every language's folder.
    for (auto& [where, text] : FTexts) text.replace(FRoot, QStringLiteral("<root>"));
    return FTexts;
  }

private:
  QString In(const QString& name) const { return FRoot + "/in/" + name; }
  QString Out() const { return FRoot + "/out"; }
  template <class TWidget = QWidget>
  TWidget* Control(const char* name) const { return FForm->findChild<TWidget*>(QString::fromLatin1(name)); }
  void Click(const char* name) { Control<QAbstractButton>(name)->click(); }
  void Tab(int index) { Control<QTabWidget>("PageControl")->setCurrentIndex(index); }
  void Add(const char* button, const QStringList& names) {
    QStringList paths;
    for (const QString& name : names) {
      if (name != "missing.avi") WriteFile(In(name));
      paths << In(name);
    }
    FDialogs.AnswerOpenFiles(paths);
    Click(button);
  }
  bool RunEnded() {
    return WaitUntil([&] { return !FForm->BusyLookShown() && !FForm->Engine().RunActive(); }, 20000);
  }

  // The commands' boxes and texts before any run: nothing selected, nothing listed, a missing
  // file, no tools, a drop of what the tab does not take, a web link that will not open, a
  // folder that is gone.
  void Commands() {
    Click("DivXDeleteButton");
    Click("DivXConvertButton");
    Tab(1);
    Click("VideoDeleteButton");
    Click("VideoConvertButton");
    Add("VideoAddButton", {"missing.avi"});
    Tab(0);
    Add("DivXAddButton", {"a.avi", "b.avi"});
    Click("DivXConvertButton");  // no tools yet
    WriteFile(In("notes.txt"));
    WriteFile(In("cover.jpg"));
    FForm->AddDroppedPaths(FForm->DivXList(), {In("notes.txt").toStdString()}, FDialogs.OpenDialogSetups.back());
    Walk(*FForm, "dropped one", FTexts, FCutOff);
    FForm->AddDroppedPaths(FForm->DivXList(), {In("notes.txt").toStdString(), In("cover.jpg").toStdString()},
                           FDialogs.OpenDialogSetups.back());
    Walk(*FForm, "dropped two", FTexts, FCutOff);
    FDialogs.OpenUrlResult = false;
    QTest::mouseClick(Control("WebLabel"), Qt::LeftButton);
    WriteTool(FRoot + "/program/velquin1.dll", FirstTool);
    WriteTool(FRoot + "/program/velquin2.dll", SecondTool);
    FDialogs.AnswerFolder(FRoot + "/gone");
    Click("DivXConvertButton");
  }

  // The busy look with its counter and time left, paused, and stopped.
  void EncoderRun() {
    FDialogs.AnswerFolder(Out());
    Click("DivXConvertButton");
    ASSERT_TRUE(WaitUntil([&] { return Control<QProgressBar>("ProgressBar")->value() == 50; }));
    FNow = 10000;
    ASSERT_TRUE(WaitUntil([&] { return !Control<QLabel>("TimeLeftLabel")->text().isEmpty(); }));
    Walk(*FForm, "busy", FTexts, FCutOff);
    Click("PauseButton");
    Walk(*FForm, "paused", FTexts, FCutOff);
    Click("PauseButton");
    Click("StopButton");
    ASSERT_TRUE(RunEnded());
  }

  // A decoder run whose jobs fail for the program's, the tool's and a signal's reasons, one
  // that keeps only a damaged source's readable part, and a last one that converts; the rows
  // keep their marks.
  void DecoderRun() {
    Tab(1);
    Control<QAbstractButton>("FormatItem9")->setChecked(true);  // MP3, a format item with words
    Add("VideoAddButton", {"gone.divx", "bad.divx", "sig.divx", "part.divx", "good.divx"});
    QFile::remove(In("gone.divx"));
    FDialogs.AnswerFolder(Out());
    Click("VideoConvertButton");
    ASSERT_TRUE(RunEnded());
    Walk(*FForm, "converted", FTexts, FCutOff);
  }

  void ToolThatCannotStart() {
    Tab(0);
    ::chmod(QFile::encodeName(FRoot + "/program/velquin1.dll").constData(), 0644);
    FDialogs.AnswerFolder(Out());
    Click("DivXConvertButton");
    ASSERT_TRUE(RunEnded());
  }

  // A failed and a converted row's menus (the decoder run's rows) and the boxes their actions
  // may bring; the notifications that call the user back.
  void RowsAndCallBacks() {
    auto* view = Control<QTableWidget>("VideoListView");
    auto* actions = FForm->findChild<TRowActions*>("RowActions");
    ASSERT_NE(actions, nullptr);
    for (const int row : {1, 4}) {
      const std::unique_ptr<QMenu> menu = actions->CreateMenu(*view, row);
      ASSERT_NE(menu, nullptr) << row;
      for (QAction* action : menu->actions()) FTexts[QStringLiteral("menu%1/%2").arg(row).arg(action->objectName())] = action->text();
    }
    FDialogs.OpenUrlResult = false;
    actions->Play(Out() + "/good.mp3");
    actions->OpenFolder(Out());
    FTexts["call back.summary"] = TDesktopAttention::FailedFileSummary("bad.divx");
    FTexts["end notification.show in folder"] = TDesktopBus::ShowInFolderText();
    FTexts["end notification.stopped"] = TDesktopBus::EndSummary(TRunEnd::Stopped);
    FTexts["end notification.body"] = TDesktopBus::EndBody(2, 1);
  }

  // Qt's own texts in the window's boxes and file dialogs, from the system's Qt translations.
  void QtsOwnDialogs() {
    auto box = CreateMessageBox(FForm.get(), "text", "caption", TMessageIcon::Error, {});
    for (QAbstractButton* button : box->buttons()) FTexts["box.button"] = button->text();
    auto dialog = CreateOpenDialog(FForm.get(), FDialogs.OpenDialogSetups.front());
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"})
      FTexts[QStringLiteral("open dialog/%1").arg(name)] = dialog->findChild<QLabel*>(name)->text();
    const QList<QAbstractButton*> buttons = dialog->findChild<QDialogButtonBox*>("buttonBox")->buttons();
    for (int index = 0; index < buttons.size(); ++index)
      FTexts[QStringLiteral("open dialog/button%1").arg(index)] = buttons[index]->text();
  }

  QString FRoot;
  TTranslations FTranslations;  // before the window, whose texts are made with it
  TScriptedDialogs FDialogs;
  std::atomic<int64_t> FNow{0};
  std::unique_ptr<TDivXForm> FForm;
  TTexts FTexts;
  QStringList FCutOff;
};


// A name, a path (or the system's reason after one), or the tool's own words: the same in
// every language.
bool IsName(const QString& text) {
  static const QStringList names = {WebHostName, "AVI (MPEG1)", "Xvid", "MOV (Quicktime)", "WMV", "Sony PSP",
                                    "DVD (NTSC)", "DVD (PAL)", "H.264 (MP4)", "WebM (VP9)", ToolReason};
  return names.contains(text) || text == ApplicationTitle || text.startsWith("<root>/") || text.startsWith("Quellivo ");
}

// The described texts, unchanged, in the C locale.
void ExpectDescribedTexts(const TTexts& texts) {
  const std::map<QString, QString> described = {
      {"idle/PageControl.tab0", "DivX Encoder"},
      {"idle/PageControl.tab1", "DivX Decoder"},
      {"idle/DivXListView.column0", "Source Video Files"},
      {"idle/DivXListView.column1", "Output DivX Videos"},
      {"idle/VideoListView.column0", "Source DivX Videos"},
      {"idle/VideoListView.column1", "Output Video Files"},
      {"idle/FormatRadioGroup.title", "Output Video Format"},
      {"idle/FormatItem0.text", "MEPG4 (MP4)"},
      {"idle/FormatItem8.text", "3GP (mobile)"},
      {"idle/FormatItem9.text", "MP3 (audio only)"},
      {"idle/DivXAddButton.text", "Add"},
      {"idle/DivXDeleteButton.text", "Delete"},
      {"idle/VideoConvertButton.text", "Convert"},
      {"idle/StopButton.text", "Stop"},
      {"busy/PauseButton.text", "Pause"},
      {"busy/MsgLabel.text", "convert to \"a.divx\""},
      {"busy/FileCountLabel.text", "File 1 of 2"},
      {"busy/TimeLeftLabel.text", "about 30 s left"},
      {"paused/FileCountLabel.text", "Paused - File 1 of 2"},
      {"paused/PauseButton.text", "Resume"},
      {"dropped one/DropStatusLabel.text", "Skipped 1 dropped item: not a video file this tab takes."},
      {"dropped two/DropStatusLabel.text", "Skipped 2 dropped items: not video files this tab takes."},
      {"box0.text", "Please select one DivX file."},
      {"box0.caption", "INFORMATION"},
      {"box2.text", "Please select one Video file."},
      {"box4.text", "File \"<root>/in/missing.avi\" not found."},
      {"box4.caption", "ERROR"},
      {"box5.text", "DivX codec error, please reinstall this software."},
      {"box6.text", "Can't open http://www.quellivo.example in a web browser."},
      {"box7.text", "Directory \"<root>/gone\" don't exists."},
      {"box8.text", "Conversion stopped."},
      {"box9.text", "Can't convert file."},
      {"box9.reason", "The source file is not there any more."},
      {"box10.reason", ToolReason},
      {"box11.reason", "velquin2.dll stopped unexpectedly (signal 11, Segmentation fault)"},
      {"box12.text", "Success conversion, Output files save in the output folder."},
      {"box13.text", "Can't start to convert video."},
      {"box13.caption", "ERROR"},
      {"converted/VideoListView.cell0.0.tooltip", "The source file is not there any more."},
      {"converted/VideoListView.cell3.0.tooltip", "converted 5.8 s of 40.1 s: the rest of the source could not be read"},
      {"folder0.title", "Select folder to save Video files."},
      {"folder2.title", "Select folder to save DivX files."},
      {"VideoOpenDialog.filter0", "DivX Files (*.avi *.divx)"},
      {"DivXOpenDialog.filter1", "AVI Files (*.avi)"},
      {"DivXOpenDialog.filter9", "All Files (*)"},
      {"box14.text", "Can't open \"<root>/out/good.mp3\" with the desktop's player."},
      {"box15.text", "Can't open the folder \"<root>/out\"."},
      {"menu1/CopyReasonAction", "Copy Reason"},
      {"menu4/PlayAction", "Play"},
      {"menu4/ShowInFolderAction", "Show in Folder"},
      {"menu4/CopyPathAction", "Copy Path"},
      {"call back.summary", "bad.divx could not be converted: Quellivo is waiting for you"},
      {"end notification.show in folder", "Show in Folder"},
      {"box.button", "OK"},
      {"open dialog/lookInLabel", "Look in:"},
  };
  for (const auto& [where, text] : described) {
    const auto seen = texts.find(where);
    if (seen == texts.end())
      ADD_FAILURE() << "nothing at " << where.toStdString();
    else
      EXPECT_EQ(seen->second, text) << where.toStdString();
  }
}

}  // namespace

// One table over the locales: C gives the described texts, English the same, and each shipped
// language a text of its own wherever English has words.
TEST(TTranslationsTest, EveryTextOfTheWindowIsInTheUsersLanguageAndEnglishAsDescribed) {
  QTemporaryDir temp;
  ASSERT_TRUE(temp.isValid());
  TLanguageScenario reference(temp.path() + "/C", QLocale::c());
  EXPECT_FALSE(reference.WindowTranslated());
  const TTexts english = reference.Run();
  ExpectDescribedTexts(english);
  EXPECT_EQ(reference.CutOff().join("; ").toStdString(), "");

  struct TLanguage {
    const char* Locale;
    bool Translated;
    QStringList SameAsEnglish;  // words the language spells as English does
  };
  const TLanguage languages[] = {
      {"en_GB", false, {}},
      {"de_DE", true, {"Pause", "OK"}},
      {"fr_FR", true, {"Pause", "INFORMATION", "OK", "3GP (mobile)"}},
      {"es_ES", true, {"ERROR"}},
  };
  for (const TLanguage& language : languages) {
    SCOPED_TRACE(language.Locale);
    TLanguageScenario scenario(temp.path() + "/" + language.Locale, QLocale(QString::fromLatin1(language.Locale)));
    EXPECT_EQ(scenario.WindowTranslated(), language.Translated);
    const TTexts texts = scenario.Run();
    EXPECT_EQ(scenario.CutOff().join("; ").toStdString(), "");
    if (!language.Translated) {
      for (const auto& [where, text] : english)
        EXPECT_EQ(texts.count(where) ? texts.at(where).toStdString() : "(none)", text.toStdString()) << where.toStdString();
      EXPECT_EQ(texts.size(), english.size());
      continue;
    }
    for (const auto& [where, text] : english) {
      const auto seen = texts.find(where);
      if (seen == texts.end()) {
        ADD_FAILURE() << "nothing at " << where.toStdString();
      } else if (seen->second == text && !IsName(text) && !language.SameAsEnglish.contains(text)) {
        ADD_FAILURE() << "English at " << where.toStdString() << ": " << text.toStdString();
      }
    }
    EXPECT_EQ(texts.size(), english.size());
  }
}

// The window words the run's numbers, codes and names in each language, keeping the numbers and
// names; in C its words are the English of run_words.h, which quellivo-batch prints.
TEST(TTranslationsTest, TheRunsWordsKeepTheirNumbersAndNamesInEachLanguage) {
  const auto reason = [](TFailureReason::TCode code, std::string tool, std::string path, int number) {
    TFailureReason r;
    r.Code = code;
    r.Tool = std::move(tool);
    r.Path = std::move(path);
    r.Number = number;
    return r;
  };
  const TFailureReason signalled = reason(TFailureReason::TCode::ToolSignalled, "velquin2.dll", "", 11);
  const TFailureReason noTempName = reason(TFailureReason::TCode::NoTempName, "", "/tmp/clip{UniqueID}.mov", 0);
  const TStepStatus movCopy{"clip.mov", 2, 2};
  struct TCase {
    std::function<QString()> Window;
    std::string English;
    std::vector<QString> Kept;  // the numbers and names a translation keeps
  };
  const std::vector<TCase> cases = {
      {[] { return TRunTexts::FileCounter(2, 3); }, FileCounterText(2, 3), {"2", "3"}},
      {[] { return TRunTexts::TimeLeft(50); }, TimeLeftText(50), {"50"}},
      {[] { return TRunTexts::TimeLeft(61); }, TimeLeftText(61), {"1"}},
      {[] { return TRunTexts::TimeLeft(3600); }, TimeLeftText(3600), {"1"}},
      {[] { return TRunTexts::TimeLeft(4800); }, TimeLeftText(4800), {"1", "20"}},
      {[&] { return TRunTexts::StatusLine(movCopy); }, StatusLineText(movCopy), {"clip.mov", "2"}},
      {[&] { return TRunTexts::Reason(signalled); }, ReasonText(signalled), {"velquin2.dll", "11"}},
      // As the engine's own test pins it: reaching it takes 10001 taken names.
      {[&] { return TRunTexts::Reason(noTempName); }, ReasonText(noTempName), {"/tmp/clip{UniqueID}.mov"}},
      {[] { return TRunTexts::BoxText(TRunBox::CantConvert); }, CantConvertText, {}},
      {[] { return TRunTexts::BoxText(TRunBox::Success); }, SuccessText, {}},
      {[] { return TRunTexts::Reason(TFailureReason::Own(TFailureReason::TCode::SourceGone)); },
       ReasonText(TFailureReason::Own(TFailureReason::TCode::SourceGone)), {}},
      {[] { return TRunTexts::Reason(TFailureReason()); }, NoReasonText, {}},
  };
  for (const char* locale : {"C", "de_DE", "fr_FR", "es_ES"}) {
    SCOPED_TRACE(locale);
    const TTranslations translations{QLocale(QString::fromLatin1(locale))};
    for (const TCase& c : cases) {
      const QString english = QString::fromStdString(c.English), translated = c.Window();
      if (!translations.WindowTranslated()) {
        EXPECT_EQ(translated, english);
        continue;
      }
      EXPECT_NE(translated, english);
      for (const QString& part : c.Kept)
        EXPECT_TRUE(translated.contains(part)) << translated.toStdString() << " lacks " << part.toStdString();
    }
  }
}

// The window's language chosen from LANGUAGE alone (LANG and LC_TIME in C) is also the one Qt's
// file dialogs write dates in, and the locale is the system's again once the translations go.
TEST(TTranslationsTest, QtsDialogsWriteDatesInTheWindowsLanguage) {
  QTemporaryDir folder;
  ASSERT_TRUE(folder.isValid());
  WriteFile(folder.path() + "/clip.avi");
  const QDateTime modified = QFileInfo(folder.path() + "/clip.avi").lastModified();
  const QLocale before;
  for (const char* language : {"de_DE", "fr_FR", "es_ES"}) {
    SCOPED_TRACE(language);
    const TTranslations translations{QLocale(QString::fromLatin1(language))};
    ASSERT_TRUE(translations.WindowTranslated());
    TScriptedDialogs dialogs;
    TDivXForm form(dialogs, "/nowhere/");
    auto dialog = CreateOpenDialog(&form, {"DivXOpenDialog", {"All Files (*)"}, QString()});
    dialog->setDirectory(folder.path());
    auto* model = qobject_cast<QFileSystemModel*>(dialog->proxyModel() ? dialog->proxyModel()->sourceModel()
                                                                         : dialog->findChild<QFileSystemModel*>());
    ASSERT_NE(model, nullptr);
    QModelIndex file;
    ASSERT_TRUE(WaitUntil([&] {
      file = dialog->proxyModel() ? dialog->proxyModel()->mapFromSource(model->index(folder.path() + "/clip.avi", 3))
                                  : model->index(folder.path() + "/clip.avi", 3);
      return file.isValid() && !file.data().toString().isEmpty();
    }));
    const QString expected = QLocale(QString::fromLatin1(language)).toString(modified, QLocale::ShortFormat);
    EXPECT_EQ(file.data().toString().toStdString(), expected.toStdString());
  }
  EXPECT_EQ(QLocale().name(), before.name());
}

// Numbers in the window's own texts follow the user's locale: German writes "5,8" and
// "1.234,5"; C keeps the described "5.8".
TEST(TTranslationsTest, TheSalvageMarksSecondsAreWrittenInTheUsersLocale) {
  const QLocale before;
  for (const char* name : {"C", "de_DE"}) {
    SCOPED_TRACE(name);
    const QLocale locale(QString::fromLatin1(name));
    QLocale::setDefault(locale);
    const TTranslations translations{locale};
    QTableWidget view;
    SetUpListView(view, QStringLiteral("a"), QStringLiteral("b"));
    TListViewSource list(view);
    list.AddRow("/in/clip.avi", false);
    list.SetPartlyConvertedMark(0, 5.8, 1234.5);
    const QString toolTip = view.item(0, 0)->toolTip();
    if (!translations.WindowTranslated()) {
      EXPECT_EQ(toolTip.toStdString(), "converted 5.8 s of 1234.5 s: the rest of the source could not be read");
    } else {
      EXPECT_TRUE(toolTip.contains(QStringLiteral("5,8"))) << toolTip.toStdString();
      EXPECT_TRUE(toolTip.contains(QStringLiteral("1.234,5"))) << toolTip.toStdString();
    }
  }
  QLocale::setDefault(before);
}
