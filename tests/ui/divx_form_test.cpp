/*
 * Checks a conversion window from the outside: its widgets are found by object name, clicked or
 * typed into, and the result is read back from the form, its two lists and its engine. Dialogs
 * stands between the window and the user. A test queues an answer for the open dialog or folder
 * browser before the click that needs it, then reads the recorded messages, folder requests and
 * opened addresses afterwards. These records pile up within a test, so loops clear them before
 * counting. The order runs from static looks through adding and deleting rows to Convert, the busy
 * look and errors; the Convert tests stop short of a real run.
 */
#include "ui_fixture.h"

#include "output_formats.h"

#include <QApplication>
#include <QButtonGroup>
#include <QFileDialog>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLayout>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTableWidget>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <set>
#include <stdexcept>

using namespace std::string_literals;

namespace {

// One row of the layout table. Geometry is relative to Parent, as QWidget::geometry() reports it,
// so moving a parent leaves its children's rows unchanged.
struct TControlCase {
  const char* Name;
  const char* Parent;
  QRect Geometry;
  const char* Caption;  // text, title or nothing
};

// Labels and buttons carry their caption in the "text" property, a group box in "title".
// QObject::property() returns an invalid QVariant for a name the class lacks, so FormatRadioGroup
// fails on "text" and yields "Output Video Format" from "title". A control with neither gives a
// null string.
QString CaptionOf(const QWidget& control) {
  for (const char* property : {"text", "title"}) {
    const QVariant value = control.property(property);
    if (value.isValid()) return value.toString();
  }
  return QString();
}

}  // namespace

TEST_F(TFormTest, WindowHasFixedClientAreaTitleAndWebLink) {
  EXPECT_EQ(Form->objectName(), "DivXForm");
  EXPECT_EQ(Form->windowTitle(), "Quellivo 1.2.17");
  // Equal size, minimum and maximum are what make the window fixed: with 524 x 378 in all three,
  // neither the user nor a layout can resize it.
  EXPECT_EQ(Form->size(), QSize(524, 378));
  EXPECT_EQ(Form->minimumSize(), QSize(524, 378));
  EXPECT_EQ(Form->maximumSize(), QSize(524, 378));
  EXPECT_FALSE(Form->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  EXPECT_TRUE(Form->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

  auto* logo = Control<QLabel>("LogoImage");
  // A hard assertion, because the pixel lookup further down needs an image to read from.
  ASSERT_FALSE(logo->pixmap().isNull());
  EXPECT_EQ(logo->pixmap().size(), QSize(173, 48));
  EXPECT_TRUE(logo->pixmap().hasAlphaChannel());
  EXPECT_EQ(logo->pixmap().toImage().pixelColor(0, 0).alpha(), 0) << "the logo's corner is transparent";

  auto* web = Control<QLabel>("WebLabel");
  EXPECT_EQ(web->cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(web->font().underline());
  EXPECT_EQ(web->alignment(), Qt::AlignCenter);
}

TEST_F(TFormTest, ControlsHaveTheirNamesParentsPlacesAndCaptions) {
  // Centred positions are halves rounded down. In the 524 x 378 window the logo gets x = (524 -
  // 173) / 2 = 175, and LogPanel gets x = (524 - 233) / 2 = 145 and y = (378 - 57) / 2 = 160. On
  // the pages, the right edge is 12 + 456 = 468, which Convert meets with 393 + 75, and on both
  // tabs the content above the buttons ends at y = 220 (12 + 208 and 136 + 84). Change one of
  // these sizes and its partners have to follow.
  const TControlCase cases[] = {
      // FormCreate centres the logo and the progress panel.
      {"LogoImage", "DivXForm", {175, 8, 173, 48}, ""},
      {"WebLabel", "DivXForm", {366, 357, 138, 13}, "www.quellivo.example"},
      {"PageControl", "DivXForm", {16, 62, 492, 290}, nullptr},
      {"DivXListView", "TabSheet1", {12, 12, 456, 208}, nullptr},
      {"DivXAddButton", "TabSheet1", {12, 228, 75, 25}, "Add"},
      {"DivXDeleteButton", "TabSheet1", {93, 228, 75, 25}, "Delete"},
      {"DivXConvertButton", "TabSheet1", {393, 228, 75, 25}, "Convert"},
      {"VideoListView", "TabSheet2", {12, 12, 456, 118}, nullptr},
      {"FormatRadioGroup", "TabSheet2", {12, 136, 456, 84}, "Output Video Format"},
      {"VideoAddButton", "TabSheet2", {12, 228, 75, 25}, "Add"},
      {"VideoDeleteButton", "TabSheet2", {93, 228, 75, 25}, "Delete"},
      {"VideoConvertButton", "TabSheet2", {393, 228, 75, 25}, "Convert"},
      {"LogPanel", "DivXForm", {145, 160, 233, 57}, nullptr},
      {"MsgLabel", "LogPanel", {12, 8, 210, 17}, ""},
      {"ProgressBar", "LogPanel", {12, 31, 210, 16}, nullptr},
  };
  for (const TControlCase& expected : cases) {
    // Names the control in any failure message, since the assertions below are the same for the
    // whole table.
    SCOPED_TRACE(expected.Name);
    QWidget* control = Control(expected.Name);
    ASSERT_NE(control, nullptr);
    ASSERT_NE(control->parentWidget(), nullptr);
    EXPECT_EQ(control->parentWidget()->objectName().toStdString(), expected.Parent);
    EXPECT_EQ(control->geometry(), expected.Geometry);
    // A null Caption leaves the text unchecked, for controls such as the lists and the progress
    // bar; any other value has to match exactly.
    if (expected.Caption) {
      EXPECT_EQ(CaptionOf(*control).toStdString(), expected.Caption);
    }
  }

  auto* pages = Control<QTabWidget>("PageControl");
  ASSERT_EQ(pages->count(), 2);
  EXPECT_EQ(pages->tabText(0), "DivX Encoder");
  EXPECT_EQ(pages->tabText(1), "DivX Decoder");
  EXPECT_EQ(pages->widget(0)->objectName(), "TabSheet1");
  EXPECT_EQ(pages->widget(1)->objectName(), "TabSheet2");
  EXPECT_EQ(pages->currentIndex(), 0);
  EXPECT_EQ(pages->focusPolicy(), Qt::NoFocus);

  // isHidden() reads the panel's own state. isVisible() would be false for a child of a window not
  // yet shown, and so would prove nothing here.
  EXPECT_TRUE(Control("LogPanel")->isHidden());
  auto* bar = Control<QProgressBar>("ProgressBar");
  EXPECT_EQ(bar->minimum(), 0);
  EXPECT_EQ(bar->maximum(), 100);
  // A QTimer is a QObject but not a widget, so it is looked up with findChild on the form. It has
  // to be idle at start; SetPollTimer switches it.
  auto* timer = Form->findChild<QTimer*>("Timer");
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->interval(), 100);
  EXPECT_FALSE(timer->isActive());
}

TEST_F(TFormTest, ListViewsAreTwoColumnReportsWithSingleWholeRowSelection) {
  const struct {
    const char* Name;
    const char* First;
    const char* Second;
  } lists[] = {{"DivXListView", "Source Video Files", "Output DivX Videos"},
               {"VideoListView", "Source DivX Videos", "Output Video Files"}};
  for (const auto& expected : lists) {
    SCOPED_TRACE(expected.Name);
    auto* view = Control<QTableWidget>(expected.Name);
    ASSERT_EQ(view->columnCount(), 2);
    EXPECT_EQ(view->horizontalHeaderItem(0)->text().toStdString(), expected.First);
    EXPECT_EQ(view->horizontalHeaderItem(1)->text().toStdString(), expected.Second);
    // Two columns of 210 take 420 of the list's 456 pixels, which leaves 36 for the frame and a
    // vertical scroll bar.
    EXPECT_EQ(view->columnWidth(0), 210);
    EXPECT_EQ(view->columnWidth(1), 210);
    EXPECT_TRUE(view->showGrid());
    // These three settings together make a row the unit of choice: a click marks both cells, one
    // row at a time, and no cell can be typed into. Delete relies on there being a single selected
    // index.
    EXPECT_EQ(view->selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::SingleSelection);
    EXPECT_EQ(view->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_EQ(view->verticalHeader()->defaultSectionSize(), 18);
  }
}

TEST_F(TFormTest, FormatGroupHoldsTheTwelveItemsInOrderWithTheFirstChosen) {
  // The ten of old, then the two modern formats in the grid's two last places.
  const char* items[] = {"MEPG4 (MP4)", "AVI (MPEG1)",  "Xvid",             "MOV (Quicktime)",
                         "WMV",         "Sony PSP",     "DVD (NTSC)",       "DVD (PAL)",
                         "3GP (mobile)", "MP3 (audio only)", "H.264 (MP4)", "WebM (VP9)"};
  auto* group = Control<QGroupBox>("FormatRadioGroup");
  auto* buttons = group->findChild<QButtonGroup*>();
  // The button group is a plain QObject child of the group box. Without it there are no ids to
  // look the items up by.
  ASSERT_NE(buttons, nullptr);
  ASSERT_EQ(buttons->buttons().size(), 12);
  for (int index = 0; index < 12; ++index) {
    // button() looks up by id, not by position. QButtonGroup hands out negative ids unless told
    // otherwise, so this holds only if the ids 0 to 11 were assigned explicitly. The same numbers
    // come back from FormatIndex().
    ASSERT_NE(buttons->button(index), nullptr);
    EXPECT_EQ(buttons->button(index)->text().toStdString(), items[index]);
  }
  EXPECT_EQ(Form->FormatIndex(), 0);
  // The second page has to be current and the window shown before the click and the position
  // checks, since a layout places the items of a page once it is shown.
  ShowTab(1);
  Form->show();
  buttons->button(3)->click();
  EXPECT_EQ(Form->FormatIndex(), 3);
  // Four columns, filled top to bottom: items 0-2, 3-5, 6-8, 9-11.
  EXPECT_EQ(buttons->button(1)->x(), buttons->button(0)->x());
  // Item n sits in column n / 3 and row n % 3. Item 3 is therefore at the top of the second
  // column: right of item 2 and level with item 0.
  EXPECT_GT(buttons->button(3)->x(), buttons->button(2)->x());
  EXPECT_EQ(buttons->button(3)->y(), buttons->button(0)->y());
  EXPECT_GT(buttons->button(9)->x(), buttons->button(6)->x());
}

// Twelve formats fill the grid: each item whole (its text not cut), inside the group, none
// over another, and items 10 and 11 below item 9 in the last column.
TEST_F(TFormTest, FormatGridHoldsTwelveWholeItemsInFourColumnsOfThree) {
  auto* group = Control<QGroupBox>("FormatRadioGroup");
  auto* buttons = group->findChild<QButtonGroup*>();
  // Ties three things together: the buttons on screen, the table of formats and the grid size. A
  // format added to DecoderFormats() without a button, or beyond FormatColumns * FormatRows, stops
  // the test here.
  ASSERT_EQ(buttons->buttons().size(), static_cast<int>(DecoderFormats().size()));
  ASSERT_EQ(buttons->buttons().size(), FormatColumns * FormatRows);
  ShowTab(1);
  Form->show();
  // Forces pending layout work to finish now, so the geometries read below are final ones.
  group->layout()->activate();
  const auto items = group->findChildren<QRadioButton*>();
  // Collects the distinct left and top edges. Twelve items that do not overlap and yield 4
  // different x and 3 different y values must fill each cell of the grid once.
  std::set<int> columns, rows;
  for (QRadioButton* item : items) {
    SCOPED_TRACE(item->text().toStdString());
    EXPECT_TRUE(group->contentsRect().contains(item->geometry())) << "inside the group";
    // The size hint of a radio button covers its indicator and its caption, so an item at least
    // that wide does not cut its text.
    EXPECT_GE(item->width(), item->sizeHint().width()) << "the text is whole";
    EXPECT_GE(item->height(), item->fontMetrics().height());
    for (QRadioButton* other : items) {
      if (other == item) continue;
      EXPECT_FALSE(item->geometry().intersects(other->geometry())) << other->text().toStdString();
    }
    columns.insert(item->x());
    rows.insert(item->y());
  }
  EXPECT_EQ(columns.size(), 4u);
  EXPECT_EQ(rows.size(), 3u);
  // By the same column-first rule, item 10 is in column 10 / 3 = 3 and row 1, and item 11 is in
  // that column's row 2, both under item 9.
  EXPECT_EQ(buttons->button(10)->x(), buttons->button(9)->x());
  EXPECT_GT(buttons->button(10)->y(), buttons->button(9)->y());
  EXPECT_GT(buttons->button(11)->y(), buttons->button(10)->y());
}

TEST_F(TFormTest, TabOrderFollowsEachTabsList) {
  // Follows Qt's focus chain from the first widget and notes the members in the order met. The
  // chain also runs through widgets that are not of interest, which are skipped. A format item
  // counts only while it is checked, and is reported as FormatRadioGroup, because the group is one
  // stop for the Tab key.
  const auto order = [&](const char* first, std::set<std::string> members) {
    std::vector<std::string> names;
    QWidget* widget = Control(first);
    // The focus chain is a ring, so a member that is missing from it would keep the loop going
    // round for good. The limit of 200 steps turns that into a short list and a failed comparison.
    for (int guard = 0; guard < 200 && names.size() < members.size(); ++guard) {
      const std::string name = widget->objectName().toStdString();
      const bool formatItem = name.rfind("FormatItem", 0) == 0;
      // The cast is reached only for names starting with FormatItem, which belong to the radio
      // buttons; the test before it keeps other widgets away from isChecked().
      if (members.count(name) && (!formatItem || static_cast<QAbstractButton*>(widget)->isChecked())) {
        names.push_back(formatItem ? "FormatRadioGroup" : name);
      }
      widget = widget->nextInFocusChain();
    }
    return names;
  };
  EXPECT_EQ(order("DivXListView", {"DivXListView", "DivXAddButton", "DivXDeleteButton", "DivXConvertButton"}),
            (std::vector<std::string>{"DivXListView", "DivXDeleteButton", "DivXConvertButton", "DivXAddButton"}));
  // FormatItem0 is the member to look for because item 0 is the one checked in a fresh window.
  EXPECT_EQ(order("VideoListView", {"VideoListView", "VideoConvertButton", "FormatItem0", "VideoAddButton",
                                    "VideoDeleteButton"}),
            (std::vector<std::string>{"VideoListView", "VideoConvertButton", "FormatRadioGroup", "VideoAddButton",
                                      "VideoDeleteButton"}));
}

// Real key presses on the decoder tab: Tab and Shift+Tab go the list, Convert, the checked
// format item (whichever it is, picked by the mouse or by the arrow keys), Add, Delete.
TEST_F(TFormTest, DecoderTabOrderReachesTheCheckedFormatItemWhicheverItIs) {
  Form->show();
  Form->activateWindow();
  // QApplication::focusWidget() is null until the window is active, so key presses sent earlier
  // would have nowhere to go.
  ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  ShowTab(1);
  AddThroughDialog("VideoAddButton", Source("clip.divx"));  // a list with a row in it
  auto* buttons = Control("FormatRadioGroup")->findChild<QButtonGroup*>();
  // Sends the key to whatever has the focus and returns the name of the widget that has it
  // afterwards. Lost focus comes back as "(nothing)", which shows up in the compared lists instead
  // of crashing the test.
  const auto press = [](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* focus = QApplication::focusWidget();
    EXPECT_NE(focus, nullptr);
    if (focus) QTest::keyClick(focus, key, modifiers);
    focus = QApplication::focusWidget();
    return focus ? focus->objectName().toStdString() : std::string("(nothing)");
  };
  // Five presses make one full round of the tab: four other stops and then the list again. Since a
  // walk started on the list also ends there, the backward walk can follow the forward one without
  // setting the focus anew.
  const auto walk = [&](Qt::KeyboardModifiers modifiers) {
    std::vector<std::string> names;
    for (int i = 0; i < 5; ++i) names.push_back(press(Qt::Key_Tab, modifiers));
    return names;
  };
  const auto forward = [](const std::string& item) {
    return std::vector<std::string>{"VideoConvertButton", item, "VideoAddButton", "VideoDeleteButton", "VideoListView"};
  };
  const auto backward = [](const std::string& item) {
    return std::vector<std::string>{"VideoDeleteButton", "VideoAddButton", item, "VideoConvertButton", "VideoListView"};
  };

  for (int index = 0; index < 10; ++index) {
    SCOPED_TRACE(index);
    QAbstractButton* item = buttons->button(index);
    // On the round indicator: a short caption leaves the middle of the item outside its click area.
    QTest::mouseClick(item, Qt::LeftButton, Qt::NoModifier, QPoint(6, item->height() / 2));
    ASSERT_TRUE(item->isChecked());
    // The mouse click left the focus on the format item, while both expected orders begin from the
    // list.
    Control("VideoListView")->setFocus(Qt::OtherFocusReason);
    const std::string name = item->objectName().toStdString();
    EXPECT_EQ(walk(Qt::NoModifier), forward(name));
    EXPECT_EQ(walk(Qt::ShiftModifier), backward(name));
  }

  // Picked with the arrow keys: Tab leaves the newly checked item for Add and comes back to it.
  buttons->button(0)->click();
  Control("VideoConvertButton")->setFocus(Qt::OtherFocusReason);
  ASSERT_EQ(press(Qt::Key_Tab), "FormatItem0");
  // The test does not fix which item an arrow leads to. It reads the item from the focus and
  // requires the check to have moved there too, then repeats the Tab round from the new item.
  for (const Qt::Key arrow : {Qt::Key_Down, Qt::Key_Right, Qt::Key_Down, Qt::Key_Up, Qt::Key_Left}) {
    const std::string moved = press(arrow);
    SCOPED_TRACE(moved);
    ASSERT_EQ(moved.rfind("FormatItem", 0), 0u);
    // "FormatItem" is 10 characters long, so the rest of the name is the id: "FormatItem3" gives
    // 3.
    const int index = std::stoi(moved.substr(10));
    EXPECT_TRUE(buttons->button(index)->isChecked()) << "the arrows move the check with the focus";
    Control("VideoListView")->setFocus(Qt::OtherFocusReason);
    EXPECT_EQ(walk(Qt::NoModifier), forward(moved));
    // Back on the item, for the next arrow.
    EXPECT_EQ(press(Qt::Key_Tab), "VideoConvertButton");
    EXPECT_EQ(press(Qt::Key_Tab), moved);
  }
}

// The open dialogs: filters in Qt's form, matching names in any letter case.
TEST_F(TFormTest, OpenDialogFiltersShowFilesInAnyLetterCase) {
  // Seven files in mixed letter case, created before a dialog lists the folder. The All Files
  // check at the end counts on exactly seven, so a name added here changes that number as well as
  // the expected sets.
  for (const char* name : {"CLIP.AVI", "Movie.DivX", "talk.Mp4", "notes.txt", "show.RMVB", "film.MKV", "call.webm"})
    Source(name);
  // Cancelling is enough, as the window hands over its dialog setup before any answer is given.
  // The two setups are recorded in click order, and the cases below are matched to them by index.
  AddThroughDialog("DivXAddButton", std::nullopt);
  ShowTab(1);
  AddThroughDialog("VideoAddButton", std::nullopt);
  ASSERT_EQ(Dialogs.OpenDialogNames, (std::vector<QString>{"DivXOpenDialog", "VideoOpenDialog"}));

  const struct {
    TOpenDialogSetup Setup;
    std::set<QString> Shown;
    std::set<QString> ShownByEveryKind = {};  // the files of the filter that names every kind
  } cases[] = {
      {{"DivXOpenDialog",
        {"All Video Files (*.avi *.mp4 *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob)", "AVI Files (*.avi)",
         "MPEG4 Files (*.mp4)", "MPG Files (*.mpg)", "MOV Files (*.mov)", "WMV Files (*.wmv)",
         "RealMedia Files (*.rm *.rmvb)", "Flash Videos (*.flv)", "VOB Files (*.vob)", "All Files (*)",
         "All Video Files (*.avi *.mp4 *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob *.mkv *.webm *.m4v *.ts *.m2ts *.mts "
         "*.ogv *.3g2)"},
        ""},
       {"CLIP.AVI", "talk.Mp4", "show.RMVB"},
       {"CLIP.AVI", "talk.Mp4", "show.RMVB", "film.MKV", "call.webm"}},
      {{"VideoOpenDialog",
        {"DivX Files (*.avi *.divx)",
         "All Video Files (*.divx *.avi *.mp4 *.wmv *.mov *.mpg *.flv *.rm *.rmvb *.vob *.mkv *.webm *.m4v *.ts *.m2ts "
         "*.mts *.ogv *.3g2)",
         "All Files (*)"},
        "divx"},
       {"CLIP.AVI", "Movie.DivX"},
       {"CLIP.AVI", "Movie.DivX", "talk.Mp4", "show.RMVB", "film.MKV", "call.webm"}},
  };
  ASSERT_EQ(Dialogs.OpenDialogSetups.size(), std::size(cases));
  for (size_t index = 0; index < std::size(cases); ++index) {
    const auto& expected = cases[index];
    SCOPED_TRACE(expected.Setup.Name.toStdString());
    EXPECT_EQ(Dialogs.OpenDialogSetups[index].Filters, expected.Setup.Filters) << "the window's own filters";
    EXPECT_EQ(Dialogs.OpenDialogSetups[index].DefaultSuffix, expected.Setup.DefaultSuffix);
    // Builds a real dialog from the expected setup. Because the window's recorded setup was just
    // compared with the same values, what this dialog shows also holds for the one the window asks
    // for.
    auto dialog = CreateOpenDialog(Form.get(), expected.Setup);
    // The native dialog has no Qt widgets inside, and the list view read below exists only in Qt's
    // own dialog.
    EXPECT_TRUE(dialog->testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(dialog->nameFilters(), expected.Setup.Filters);
    EXPECT_EQ(dialog->defaultSuffix(), expected.Setup.DefaultSuffix);
    // AnyFile lets a typed name through even when no such file exists, so it is the window that
    // has to deal with a missing source.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::AnyFile);
    dialog->setDirectory(InDir());
    dialog->show();
    auto* view = dialog->findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    std::set<QString> shown;
    // Reads the visible names afresh at every call, including the root index. QFileSystemModel
    // fills in the background, so one early look could find an empty or half-filled list; hence
    // the polling through WaitUntil.
    const auto listed = [&] {
      shown.clear();
      const QModelIndex root = view->rootIndex();
      for (int row = 0; row < view->model()->rowCount(root); ++row) {
        shown.insert(view->model()->index(row, 0, root).data().toString());
      }
      return shown == expected.Shown;
    };
    EXPECT_EQ(dialog->selectedNameFilter(), expected.Setup.Filters.first());
    EXPECT_TRUE(WaitUntil(listed, 5000)) << "shown: " << QStringList(shown.begin(), shown.end()).join(", ").toStdString();
    // filter() keeps the entries containing this text. One match is required, so the pattern has
    // to stay in a single filter of each dialog.
    const QStringList everyKind = expected.Setup.Filters.filter(QStringLiteral("*.mkv"));
    ASSERT_EQ(everyKind.size(), 1);
    dialog->selectNameFilter(everyKind.first());
    // listed() is called here just to refresh shown. Its own result compares with the first
    // filter's set and is ignored.
    EXPECT_TRUE(WaitUntil([&] { listed(); return shown == expected.ShownByEveryKind; }, 5000))
        << "shown: " << QStringList(shown.begin(), shown.end()).join(", ").toStdString();
    dialog->selectNameFilter(QStringLiteral("All Files (*)"));
    EXPECT_TRUE(WaitUntil([&] { listed(); return shown.size() == 7; }, 5000)) << "All Files shows everything";
  }
}

// Add ---------------------------------------------------------------------------------------

TEST_F(TFormTest, AddingTheSamePathTwiceKeepsOneRowAndReselectsIt) {
  const QString first = Source("a.avi");
  const QString second = Source("b.avi");
  AddThroughDialog("DivXAddButton", first);
  AddThroughDialog("DivXAddButton", second);
  ASSERT_EQ(Form->DivXList().Count(), 2);
  EXPECT_EQ(Form->DivXList().ItemIndex(), 1) << "a new row is selected";

  // Adding a path already in the list moves the selection from row 1 back to row 0, without a
  // message and without a second row.
  AddThroughDialog("DivXAddButton", first);
  EXPECT_EQ(Form->DivXList().Count(), 2);
  EXPECT_EQ(Form->DivXList().ItemIndex(), 0);
  EXPECT_EQ(Form->DivXList().Caption(0), first.toStdString());
  EXPECT_EQ(Form->DivXList().OutputCell(0), "");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Paths are compared character by character, so clip.avi and CLIP.AVI count as different sources,
// in line with file systems that tell letter case apart.
TEST_F(TFormTest, SameNameInAnotherLetterCaseIsASecondRow) {
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  AddThroughDialog("DivXAddButton", Source("CLIP.AVI"));
  ASSERT_EQ(Form->DivXList().Count(), 2);
  EXPECT_EQ(Form->DivXList().Caption(1), Source("CLIP.AVI").toStdString());
}

TEST_F(TFormTest, EachListChecksOnlyItsOwnRows) {
  const QString path = Source("clip.avi");
  AddThroughDialog("DivXAddButton", path);
  ShowTab(1);
  AddThroughDialog("VideoAddButton", path);
  EXPECT_EQ(Form->DivXList().Count(), 1);
  EXPECT_EQ(Form->VideoList().Count(), 1);
  EXPECT_EQ(Form->VideoList().Caption(0), path.toStdString());
}

// The output folder follows the folder part of whatever was typed, before the file's existence
// matters. "/missing-quellivo-source.avi" gives "/", the one case that keeps a trailing slash,
// while a file in OutDir() gives that folder without one.
TEST_F(TFormTest, TypedNameThatDoesNotExistAddsNothingButMovesTheOutputFolder) {
  const struct {
    QString Typed;
    std::string OutputDir;
  } cases[] = {
      {OutDir() + "/missing.avi", OutDir().toStdString()},
      {"/missing-quellivo-source.avi", "/"},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.Typed.toStdString());
    AddThroughDialog("DivXAddButton", expected.Typed);
    EXPECT_EQ(Form->DivXList().Count(), 0);
    EXPECT_EQ(Form->OutputDir(), expected.OutputDir);
  }
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  EXPECT_EQ(Form->OutputDir(), InDir().toStdString());
}

TEST_F(TFormTest, CancelledOpenDialogChangesNothing) {
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  // Adding the clip has already set the folder to InDir(). A different value makes it visible if
  // cancelling were to write the folder again.
  Form->SetOutputDir("/elsewhere");
  AddThroughDialog("DivXAddButton", std::nullopt);
  EXPECT_EQ(Form->DivXList().Count(), 1);
  EXPECT_EQ(Form->OutputDir(), "/elsewhere");
}

// Delete ------------------------------------------------------------------------------------

TEST_F(TFormTest, DeleteWithNothingSelectedShowsTheTabsMessage) {
  const struct {
    int Tab;
    const char* AddButton;
    const char* DeleteButton;
    const char* Text;
  } tabs[] = {{0, "DivXAddButton", "DivXDeleteButton", "Please select one DivX file."},
              {1, "VideoAddButton", "VideoDeleteButton", "Please select one Video file."}};
  for (const auto& tab : tabs) {
    SCOPED_TRACE(tab.DeleteButton);
    ShowTab(tab.Tab);
    Dialogs.Messages.clear();
    Click(tab.DeleteButton);  // empty list
    AddThroughDialog(tab.AddButton, Source("clip.avi"));
    // A newly added row is selected, so the selection has to be cleared by hand to reach the case
    // of rows without a selection.
    Form->ActiveList().SetItemIndex(-1);
    Click(tab.DeleteButton);  // a row, none selected
    ASSERT_EQ(Dialogs.Messages.size(), 2u);
    for (const auto& message : Dialogs.Messages) {
      EXPECT_EQ(message.Text.toStdString(), tab.Text);
      EXPECT_EQ(message.Caption, "INFORMATION");
      EXPECT_EQ(message.Icon, TMessageIcon::Information);
    }
    EXPECT_EQ(Form->ActiveList().Count(), 1);
  }
}

// After three adds row 2 is selected, so row 1 is chosen explicitly. Removing b.avi moves c.avi up
// to index 1, and the selection becomes -1 instead of passing to that neighbour; a second Delete
// would need a new choice.
TEST_F(TFormTest, DeleteRemovesTheSelectedRowAndLeavesNoneSelected) {
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  Form->DivXList().SetItemIndex(1);
  Click("DivXDeleteButton");
  ASSERT_EQ(Form->DivXList().Count(), 2);
  EXPECT_EQ(Form->DivXList().Caption(0), Source("a.avi").toStdString());
  EXPECT_EQ(Form->DivXList().Caption(1), Source("c.avi").toStdString());
  EXPECT_EQ(Form->DivXList().ItemIndex(), -1);
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Convert before the run ----------------------------------------------------------------------

struct TConvertTab {
  int Tab;
  const char* AddButton;
  const char* ConvertButton;
  const char* EmptyText;
  const char* FolderTitle;
};
// The per-tab texts and button names, shared by the Convert tests that behave alike on both pages.
const TConvertTab ConvertTabs[] = {
    {0, "DivXAddButton", "DivXConvertButton", "Please select one DivX file.", "Select folder to save Video files."},
    {1, "VideoAddButton", "VideoConvertButton", "Please select one Video file.", "Select folder to save DivX files."},
};

TEST_F(TFormTest, ConvertWithAnEmptyListShowsTheTabsMessage) {
  // With both tool files in place the codec error cannot arise, so a message can come only from
  // the empty list.
  WriteTool(ProgramDir() + "/velquin1.dll", "#!/bin/sh\n");
  WriteTool(ProgramDir() + "/velquin2.dll", "#!/bin/sh\n");
  for (const TConvertTab& tab : ConvertTabs) {
    SCOPED_TRACE(tab.ConvertButton);
    ShowTab(tab.Tab);
    Dialogs.Messages.clear();
    Click(tab.ConvertButton);
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text.toStdString(), tab.EmptyText);
    EXPECT_EQ(Dialogs.Messages[0].Caption, "INFORMATION");
    EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Information);
  }
  EXPECT_TRUE(Dialogs.FolderRequests.empty());
}

// Both tool files are needed. At most one is present in each round, and Convert has to report the
// codec error before it asks for a folder.
TEST_F(TFormTest, ConvertWithAToolFileMissingNeverOpensTheFolderBrowser) {
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  for (const char* present : {"", "velquin1.dll", "velquin2.dll"}) {
    SCOPED_TRACE(present);
    QFile::remove(ProgramDir() + "/velquin1.dll");
    QFile::remove(ProgramDir() + "/velquin2.dll");
    if (*present) WriteTool(ProgramDir() + "/" + present, "#!/bin/sh\n");
    Dialogs.Messages.clear();
    Dialogs.AnswerFolder(OutDir());
    Click("DivXConvertButton");
    ASSERT_EQ(Dialogs.Messages.size(), 1u);
    EXPECT_EQ(Dialogs.Messages[0].Text, "DivX codec error, please reinstall this software.");
    EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
    EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
    EXPECT_TRUE(Dialogs.FolderRequests.empty());
    // The browser did not open, so its queued answer is still waiting and would otherwise be left
    // for the next round.
    Dialogs.FolderAnswers.clear();
  }
  // A folder holding the tool's name is no tool.
  QFile::remove(ProgramDir() + "/velquin1.dll");
  // velquin2.dll is still there from the last round, so the directory in place of velquin1.dll is
  // the sole cause of the error.
  ASSERT_TRUE(QDir(ProgramDir()).mkdir("velquin1.dll"));
  Dialogs.Messages.clear();
  Click("DivXConvertButton");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"DivX codec error, please reinstall this software."});
}

TEST_F(TFormTest, CancelledFolderBrowserShowsNothingAndStartsNothing) {
  WriteTool(ProgramDir() + "/velquin1.dll", "#!/bin/sh\n");
  WriteTool(ProgramDir() + "/velquin2.dll", "#!/bin/sh\n");
  for (const TConvertTab& tab : ConvertTabs) {
    SCOPED_TRACE(tab.ConvertButton);
    ShowTab(tab.Tab);
    AddThroughDialog(tab.AddButton, Source("clip.avi"));
    Dialogs.FolderRequests.clear();
    Dialogs.AnswerFolder(std::nullopt);
    Click(tab.ConvertButton);
    ASSERT_EQ(Dialogs.FolderRequests.size(), 1u);
    EXPECT_EQ(Dialogs.FolderRequests[0].Title.toStdString(), tab.FolderTitle);
    EXPECT_EQ(Dialogs.FolderRequests[0].StartFolder, InDir()) << "opens at the folder of the last source added";
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_EQ(Form->OutputDir(), InDir().toStdString());
    // An index of -1 means the engine has no row in work, so the cancel ended the command before a
    // run began.
    EXPECT_EQ(EngineState(Form->Engine()).FCurrentIndex, -1);
    EXPECT_FALSE(Form->BusyLookShown());
  }
}

TEST_F(TFormTest, ChosenFolderThatVanishedIsNamedInQuotes) {
  WriteTool(ProgramDir() + "/velquin1.dll", "#!/bin/sh\n");
  WriteTool(ProgramDir() + "/velquin2.dll", "#!/bin/sh\n");
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  const QString gone = OutDir() + "/removed meanwhile";
  Dialogs.AnswerFolder(gone);
  Click("DivXConvertButton");
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Directory \"" + gone + "\" don't exists.");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
  // The chosen folder is stored before it is checked. That is why it remains the output folder
  // after the error and becomes the start folder of the next browser.
  EXPECT_EQ(Form->OutputDir(), gone.toStdString()) << "keeps what the browser returned";
  EXPECT_EQ(EngineState(Form->Engine()).FCurrentIndex, -1);

  // The next browser opens at that folder.
  Dialogs.AnswerFolder(std::nullopt);
  Click("DivXConvertButton");
  EXPECT_EQ(Dialogs.FolderRequests.back().StartFolder, gone);
}

// The window closed while its folder browser was open: whatever the browser returns, no
// message comes after the close and no run starts.
TEST_F(TFormTest, ClosingTheWindowWhileTheFolderBrowserIsOpenStartsNothing) {
  WriteTool(ProgramDir() + "/velquin1.dll", "#!/bin/sh\n");
  WriteTool(ProgramDir() + "/velquin2.dll", "#!/bin/sh\n");
  // The existing folder would normally lead to a run and the missing one to an error box, so the
  // two rounds cover both ways on from the browser.
  for (const QString& folder : {OutDir(), OutDir() + "/removed meanwhile"}) {
    SCOPED_TRACE(folder.toStdString());
    // The previous round closed its window, so each round needs a new one. Dialogs outlives the
    // windows, which is why its messages are cleared below.
    Form = std::make_unique<TDivXForm>(Dialogs, ProgramDir().toStdString() + "/");
    Form->show();
    AddThroughDialog("DivXAddButton", Source("clip.avi"));
    Dialogs.Messages.clear();
    // The answer is a function that runs while the window waits for the browser, so the close
    // happens in the middle of the Convert command and the folder arrives after it.
    Dialogs.FolderAnswers.push_back([this, folder] {
      Form->close();
      return std::optional<QString>(folder);
    });
    Click("DivXConvertButton");
    EXPECT_TRUE(Dialogs.Messages.empty());
    EXPECT_FALSE(Form->BusyLookShown());
    EXPECT_EQ(Form->Engine().CurrentToolPid(), 0) << "no tool was started";
    EXPECT_TRUE(QDir(OutDir()).entryList(QDir::Files).isEmpty()) << "no output name was taken";
  }
}

// Looks -------------------------------------------------------------------------------------

TEST_F(TFormTest, BusyLookDisablesExactlyTheCommandsAndKeepsTheWebLinkUsable) {
  Form->show();
  // The override cursor belongs to the application, not to the window, so one left over from
  // elsewhere would spoil the checks below.
  ASSERT_EQ(QApplication::overrideCursor(), nullptr);
  // Widgets switched off on their own account (Qt's own, such as tab scroll arrows) are not ours.
  const auto disabledNow = [&] {
    std::set<QWidget*> disabled;
    for (QWidget* widget : Form->findChildren<QWidget*>()) {
      // Qt sets WA_ForceDisabled on a widget disabled by its own setEnabled(false), not on
      // children that are disabled through their parent. This is why DivXListView is missing from
      // the expected names although isEnabled() is false for it.
      if (widget->testAttribute(Qt::WA_ForceDisabled)) disabled.insert(widget);
    }
    return disabled;
  };
  // Taken before the busy look starts, so that later sets can be reduced to what the look itself
  // switched off. Pointers are compared, since Qt's internal widgets need not have distinct names.
  const std::set<QWidget*> disabledWhenIdle = disabledNow();
  const auto disabledByTheLook = [&] {
    std::set<std::string> names;
    for (QWidget* widget : disabledNow()) {
      if (!disabledWhenIdle.count(widget)) names.insert(widget->objectName().toStdString());
    }
    return names;
  };
  Form->SetControlsEnabled(false);
  Form->SetControlsEnabled(false);  // the engine may ask twice; the hourglass is set once

  EXPECT_EQ(disabledByTheLook(), (std::set<std::string>{"PageControl", "FormatRadioGroup", "DivXAddButton", "DivXDeleteButton",
                                             "DivXConvertButton", "VideoAddButton", "VideoDeleteButton",
                                             "VideoConvertButton"}));
  EXPECT_FALSE(Control("DivXListView")->isEnabled()) << "the lists sit on the disabled page control";
  EXPECT_TRUE(Form->BusyLookShown());
  EXPECT_TRUE(Control("LogPanel")->isVisible());
  ASSERT_NE(QApplication::overrideCursor(), nullptr);
  EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

  auto* web = Control<QLabel>("WebLabel");
  // WebLabel is a child of the form and not of PageControl, so disabling the pages does not reach
  // it.
  EXPECT_TRUE(web->isEnabled());
  QTest::mouseClick(web, Qt::LeftButton);
  ASSERT_EQ(Dialogs.OpenedUrls.size(), 1u);
  EXPECT_EQ(Dialogs.OpenedUrls[0], QUrl("http://www.quellivo.example"));

  // A disabled command does nothing.
  Click("DivXConvertButton");
  EXPECT_TRUE(Dialogs.Messages.empty());

  Form->SetControlsEnabled(true);
  Form->SetControlsEnabled(true);
  // Qt keeps override cursors on a stack, where each one set needs its own restore. A null result
  // shows that nothing is left on it after the doubled calls.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "restored once, and only once";
  EXPECT_FALSE(Form->BusyLookShown());
  EXPECT_TRUE(disabledByTheLook().empty());
  EXPECT_TRUE(Control("DivXListView")->isEnabled());
  QTest::mouseClick(web, Qt::LeftButton);
  EXPECT_EQ(Dialogs.OpenedUrls.size(), 2u);
}

TEST_F(TFormTest, WebLinkThatCannotBeOpenedSaysSo) {
  Dialogs.OpenUrlResult = false;
  QTest::mouseClick(Control<QLabel>("WebLabel"), Qt::LeftButton);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
  EXPECT_TRUE(Dialogs.Messages[0].Text.contains("http://www.quellivo.example"));
}

TEST_F(TFormTest, WindowOperationsReachTheirControls) {
  Form->SetStatusLine({"clip.divx", 0, 1});
  EXPECT_EQ(Control<QLabel>("MsgLabel")->text(), "convert to \"clip.divx\"");
  Form->SetProgress(42);
  EXPECT_EQ(Control<QProgressBar>("ProgressBar")->value(), 42);
  EXPECT_EQ(Form->ProgressMin(), 0);
  EXPECT_EQ(Form->ProgressMax(), 100);
  Form->SetPollTimer(true);
  EXPECT_TRUE(Form->findChild<QTimer*>("Timer")->isActive());
  Form->SetPollTimer(false);
  EXPECT_FALSE(Form->findChild<QTimer*>("Timer")->isActive());
  Form->SetControlsEnabled(false);
  Form->HideBusyPanel();
  // BusyLookShown() goes back to false through HideBusyPanel() alone, before the controls are
  // enabled again, so it must not be read as a sign that commands are usable.
  EXPECT_FALSE(Form->BusyLookShown());
  Form->SetControlsEnabled(true);
  EXPECT_EQ(Form->TabIndex(), 0);
  // Addresses are compared, because ActiveList() has to return the tab's own list and not an equal
  // copy: callers change the selection through it.
  EXPECT_EQ(&Form->ActiveList(), &Form->DivXList());
  ShowTab(1);
  EXPECT_EQ(Form->TabIndex(), 1);
  EXPECT_EQ(&Form->ActiveList(), &Form->VideoList());
  Form->ShowRunBox(TRunBox::Stopped, std::nullopt);
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "Conversion stopped.");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "INFORMATION");
}

// Errors ------------------------------------------------------------------------------------

TEST_F(TFormTest, HandlerThatThrowsShowsTheErrorAndTheWindowKeepsWorking) {
  // The exceptions start inside the open dialog and pass up through the click handler. Qt does not
  // support exceptions leaving a slot through its event loop, so the window has to catch them
  // itself. The second is an int, without a what() text, so a handler for std::exception alone
  // would miss it.
  Dialogs.OpenFileAnswers.push_back([]() -> std::optional<QString> { throw std::runtime_error("disk on fire"); });
  Dialogs.OpenFileAnswers.push_back([]() -> std::optional<QString> { throw 42; });
  Click("DivXAddButton");
  Click("DivXAddButton");
  ASSERT_EQ(Dialogs.Messages.size(), 2u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "disk on fire");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "Quellivo");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
  // An int carries no message, so the test asks for some text and leaves its wording open.
  EXPECT_FALSE(Dialogs.Messages[1].Text.isEmpty());
  EXPECT_EQ(Dialogs.Messages[1].Caption, "Quellivo");

  // Both throwing answers have been used up, so this add gets a normal one. The unchanged count of
  // two messages shows that it went through without an error.
  AddThroughDialog("DivXAddButton", Source("clip.avi"));
  EXPECT_EQ(Form->DivXList().Count(), 1);
  EXPECT_EQ(Dialogs.Messages.size(), 2u);
}
