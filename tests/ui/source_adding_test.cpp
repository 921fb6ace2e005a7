// Many files at once: several picked in the Add dialog, typed names, drops of files and
// folders, and the keys for Add and Delete.
#include "ui_fixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMimeData>
#include <QTableWidget>
#include <QTest>

#include <unistd.h>

#include <cstdio>

namespace {

class TSourceAddingTest : public TFormTest {
protected:
  std::vector<std::string> Captions(TSourceList& list) const {
    std::vector<std::string> captions;
    for (int row = 0; row < list.Count(); ++row) captions.push_back(list.Caption(row));
    return captions;
  }

  std::string In(const QString& name) const { return (InDir() + "/" + name).toStdString(); }

  void MakeActive() {
    Form->show();
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get()));
  }
};

// The Add dialog -------------------------------------------------------------------------------

TEST_F(TSourceAddingTest, SeveralPickedFilesAreAddedInTheDialogsOrderAndTheLastEndsSelected) {
  AddThroughDialog("DivXAddButton", Source("b.avi"));
  Dialogs.AnswerOpenFiles({Source("c.avi"), Source("b.avi"), Source("a.avi")});
  Click("DivXAddButton");
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector<std::string>{In("b.avi"), In("c.avi"), In("a.avi")}))
      << "the duplicate is skipped";
  EXPECT_EQ(Form->DivXList().ItemIndex(), 2);
  EXPECT_TRUE(Dialogs.Messages.empty());

  // All of them listed already: nothing added, the last one's row selected.
  Dialogs.AnswerOpenFiles({Source("a.avi"), Source("c.avi")});
  Click("DivXAddButton");
  EXPECT_EQ(Form->DivXList().Count(), 3);
  EXPECT_EQ(Form->DivXList().ItemIndex(), 1);
  EXPECT_EQ(Form->OutputDir(), InDir().toStdString());
}

TEST_F(TSourceAddingTest, ANameThatMatchesNoFileSaysSoAndTheOthersAreStillAdded) {
  const QString missing = OutDir() + "/missing.avi";
  Dialogs.AnswerOpenFiles({Source("a.avi"), missing, Source("b.avi")});
  Click("DivXAddButton");
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector<std::string>{In("a.avi"), In("b.avi")}));
  ASSERT_EQ(Dialogs.Messages.size(), 1u);
  EXPECT_EQ(Dialogs.Messages[0].Text, "File \"" + missing + "\" not found.");
  EXPECT_EQ(Dialogs.Messages[0].Caption, "ERROR");
  EXPECT_EQ(Dialogs.Messages[0].Icon, TMessageIcon::Error);
}

// Qt's own dialog: picked files in the order they were picked; a typed name with double
// quotes in it is one file when there is such a file, else Qt's list of names.
TEST_F(TSourceAddingTest, TheOpenDialogGivesEveryPickedFileAndTypedNamesWhole) {
  for (const char* name : {"a.avi", "b.avi", "c.avi", "say \"hi\".mpg", "plain"}) Source(name);
  ASSERT_TRUE(QDir(InDir()).mkdir("sub"));
  const TOpenDialogSetup divx{"DivXOpenDialog", {"All Video Files (*.avi *.mpg)", "All Files (*)"}, ""};
  const TOpenDialogSetup video{"VideoOpenDialog", {"DivX Files (*.avi *.divx)", "All Files (*)"}, "divx"};

  // Picked in the list: c, then a.
  {
    auto dialog = CreateOpenDialog(Form.get(), divx);
    dialog->setDirectory(InDir());
    dialog->show();
    auto* view = dialog->findChild<QListView*>("listView");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->selectionMode(), QAbstractItemView::ExtendedSelection);
    const auto indexOf = [&](const QString& name) {
      const QModelIndex root = view->rootIndex();
      for (int row = 0; row < view->model()->rowCount(root); ++row) {
        const QModelIndex index = view->model()->index(row, 0, root);
        if (index.data().toString() == name) return index;
      }
      return QModelIndex();
    };
    ASSERT_TRUE(WaitUntil([&] { return indexOf("a.avi").isValid() && indexOf("c.avi").isValid(); }, 5000));
    view->selectionModel()->select(indexOf("c.avi"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    view->selectionModel()->select(indexOf("a.avi"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    dialog->accept();
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->ChosenFiles(), (QStringList{InDir() + "/c.avi", InDir() + "/a.avi"}));
  }

  const struct {
    const char* Typed;
    const TOpenDialogSetup* Setup;
    QStringList Chosen;  // empty: the dialog stays open
  } cases[] = {
      {"say \"hi\".mpg", &divx, {InDir() + "/say \"hi\".mpg"}},
      {"\"a.avi\" \"b.avi\"", &divx, {InDir() + "/a.avi", InDir() + "/b.avi"}},
      {"missing.avi", &divx, {InDir() + "/missing.avi"}},
      {"plain", &video, {InDir() + "/plain.divx"}},  // the default ending, as Qt's dialog gives it
      {"sub", &divx, {}},                            // a folder is opened, not chosen
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(expected.Typed);
    auto dialog = CreateOpenDialog(Form.get(), *expected.Setup);
    dialog->setDirectory(InDir());
    dialog->show();
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromUtf8(expected.Typed));
    dialog->accept();
    if (expected.Chosen.isEmpty()) {
      EXPECT_TRUE(dialog->isVisible());
      EXPECT_EQ(dialog->directory().absolutePath(), InDir() + "/sub");
    } else {
      EXPECT_EQ(dialog->result(), QDialog::Accepted);
      EXPECT_EQ(dialog->ChosenFiles(), expected.Chosen);
    }
  }
}

// A name that is not UTF-8 comes out of Qt decoded, with U+FFFD in place of its odd bytes (Qt's
// own dialog does not list it, but its path may be pasted, as the list's Copy Path gives it):
// the window finds the file's own bytes again, and not its UTF-8 namesake's.
TEST_F(TSourceAddingTest, APathWithANameThatIsNotUtf8IsListedAsItsBytes) {
  const std::string latin1 = In("") + "caf\xe9.avi";  // "café" in Latin-1
  Source(QString::fromUtf8("café.avi"));
  Source("cafe.avi");
  ASSERT_EQ(::rename(In("cafe.avi").c_str(), latin1.c_str()), 0);
  const QString shown = InDir() + QString::fromUtf8("/caf\xef\xbf\xbd.avi");
  ASSERT_EQ(QFile::decodeName(QByteArray::fromStdString(latin1)), shown);
  auto dialog = CreateOpenDialog(Form.get(), {"DivXOpenDialog", {"All Files (*)"}, ""});
  dialog->setDirectory(InDir());
  dialog->show();
  dialog->findChild<QLineEdit*>("fileNameEdit")->setText(shown);
  dialog->accept();
  ASSERT_EQ(dialog->ChosenFiles(), QStringList{shown});

  Dialogs.AnswerOpenFiles(dialog->ChosenFiles());
  Click("DivXAddButton");
  EXPECT_EQ(Captions(Form->DivXList()), std::vector<std::string>{latin1});
  EXPECT_EQ(Control<QTableWidget>("DivXListView")->item(0, 0)->text(), shown);
  EXPECT_TRUE(Dialogs.Messages.empty());
  ::unlink(latin1.c_str());  // Qt would miss it when it removes the test's folder
}

TEST_F(TSourceAddingTest, ATypedNameWithDoubleQuotesAddsThatFile) {
  const QString quoted = Source("say \"hi\".mpg");
  AddThroughDialog("DivXAddButton", quoted);
  EXPECT_EQ(Captions(Form->DivXList()), std::vector<std::string>{quoted.toStdString()});
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Drops -----------------------------------------------------------------------------------------

TEST_F(TSourceAddingTest, ADroppedFolderAddsItsMatchingFilesSortedByPathAndFilesOfOtherKindsAreSkipped) {
  QDir in(InDir());
  ASSERT_TRUE(in.mkpath("drop/sub/deeper") && in.mkpath("drop/.hidden"));
  for (const char* name : {"drop/b.avi", "drop/B.AVI", "drop/a.divx", "drop/notes.txt", "drop/sub/c.Mp4",
                           "drop/sub/deeper/d.vob", "drop/.hidden/e.avi", "loose.txt"}) {
    Source(name);
  }
  const QUrl folder = QUrl::fromLocalFile(InDir() + "/drop");
  const QUrl loose = QUrl::fromLocalFile(InDir() + "/loose.txt");
  auto* status = Control<QLabel>("DropStatusLabel");
  EXPECT_EQ(status->text(), "");
  ASSERT_TRUE(Drop("DivXListView", {folder, QUrl("http://example.com/remote.avi"), loose}));
  EXPECT_EQ(Captions(Form->DivXList()),
            (std::vector<std::string>{In("drop/B.AVI"), In("drop/b.avi"), In("drop/sub/c.Mp4"),
                                      In("drop/sub/deeper/d.vob")}));
  EXPECT_EQ(Form->DivXList().ItemIndex(), 3) << "the last one added ends selected";
  EXPECT_EQ(Form->OutputDir(), In("drop/sub/deeper")) << "a skipped file moves nothing";
  EXPECT_EQ(status->text(), "Skipped 2 dropped items: not video files this tab takes.")
      << "the text file and the remote address; a folder's other files are not counted";

  // The decoder's list takes DivX files and every kind the encoder takes; a second drop adds
  // only what is new.
  ShowTab(1);
  Form->show();
  ASSERT_TRUE(Drop("VideoListView", {folder}));
  ASSERT_TRUE(Drop("VideoListView", {folder}));
  EXPECT_EQ(Captions(Form->VideoList()),
            (std::vector<std::string>{In("drop/B.AVI"), In("drop/a.divx"), In("drop/b.avi"), In("drop/sub/c.Mp4"),
                                      In("drop/sub/deeper/d.vob")}));
  EXPECT_EQ(status->text(), "") << "a drop that skips nothing clears the line";
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// Today's containers dropped in a folder are listed on both tabs: films, browser and phone
// recordings, broadcasts.
TEST_F(TSourceAddingTest, ADroppedFolderOfTodaysContainersIsListedWhole) {
  QDir in(InDir());
  ASSERT_TRUE(in.mkpath("today"));
  std::vector<std::string> expected;
  for (const char* name : {"today/call.webm", "today/cam.MTS", "today/clip.m4v", "today/disc.m2ts", "today/film.mkv",
                           "today/old.ogv", "today/phone.3g2", "today/rec.ts"}) {
    Source(name);
    expected.push_back(In(name));
  }
  Source("today/notes.txt");
  const QUrl folder = QUrl::fromLocalFile(InDir() + "/today");
  ASSERT_TRUE(Drop("DivXListView", {folder}));
  EXPECT_EQ(Captions(Form->DivXList()), expected);
  ShowTab(1);
  Form->show();
  ASSERT_TRUE(Drop("VideoListView", {folder}));
  EXPECT_EQ(Captions(Form->VideoList()), expected);
  EXPECT_EQ(Control<QLabel>("DropStatusLabel")->text(), "");
  EXPECT_TRUE(Dialogs.Messages.empty());
}

// A lone dropped file that is not a video of the tab's kinds gets no row (it would only fail at
// Convert); the status line says so until the next drop or Add. A video of the tab's kinds is
// taken whatever its letter case, and a DivX file only by the decoder's list.
TEST_F(TSourceAddingTest, ALoneDroppedFileIsTakenOnlyWhenItIsOfTheTabsKinds) {
  Form->show();
  auto* status = Control<QLabel>("DropStatusLabel");
  EXPECT_TRUE(status->isVisible());
  const struct {
    const char* List;
    const char* Name;
    bool Taken;
  } cases[] = {
      {"DivXListView", "notes.txt", false}, {"DivXListView", "clip.divx", false}, {"DivXListView", "TALK.WMV", true},
      {"VideoListView", "notes.txt", false}, {"VideoListView", "clip.divx", true}, {"VideoListView", "TALK.WMV", true},
      {"VideoListView", "Show.RmVb", true},   {"VideoListView", "noending", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.List) + " " + c.Name);
    TSourceList& list = std::string(c.List) == "DivXListView" ? Form->DivXList() : Form->VideoList();
    const int before = list.Count();
    EXPECT_TRUE(Drop(c.List, {QUrl::fromLocalFile(Source(c.Name))})) << "taken, so the status line can say why";
    EXPECT_EQ(list.Count(), before + (c.Taken ? 1 : 0));
    EXPECT_EQ(status->text(), c.Taken ? "" : "Skipped 1 dropped item: not a video file this tab takes.");
  }
  EXPECT_TRUE(Dialogs.Messages.empty());
  // The Add dialog clears what a drop said.
  ASSERT_TRUE(Drop("DivXListView", {QUrl::fromLocalFile(Source("notes.txt"))}));
  EXPECT_NE(status->text(), "");
  AddThroughDialog("DivXAddButton", std::nullopt);
  EXPECT_EQ(status->text(), "");
}

// A row added below the rows in view is scrolled into view, by the Add dialog and by drops.
TEST_F(TSourceAddingTest, TheRowAddedLastIsScrolledIntoView) {
  Form->show();
  ShowTab(1);
  auto* view = Control<QTableWidget>("VideoListView");
  const auto inView = [view](int row) {
    const QRect rect = view->visualRect(view->model()->index(row, 0));
    return rect.isValid() && view->viewport()->rect().contains(rect);
  };
  for (int index = 0; index < 12; ++index) AddThroughDialog("VideoAddButton", Source(QString("clip%1.avi").arg(index, 2, 10, QChar('0'))));
  ASSERT_EQ(Form->VideoList().Count(), 12);
  EXPECT_FALSE(inView(0)) << "the list holds more rows than it shows";
  EXPECT_TRUE(inView(11));
  EXPECT_EQ(Form->VideoList().ItemIndex(), 11);

  view->scrollToTop();
  ASSERT_FALSE(inView(11));
  ASSERT_TRUE(Drop("VideoListView", {QUrl::fromLocalFile(Source("last.divx"))}));
  EXPECT_TRUE(inView(12));
  EXPECT_EQ(Form->VideoList().ItemIndex(), 12);

  // Adding a listed file again only selects its row, as described: the list stays where it is.
  view->scrollToBottom();
  AddThroughDialog("VideoAddButton", Source("clip00.avi"));
  EXPECT_EQ(Form->VideoList().ItemIndex(), 0);
  EXPECT_FALSE(inView(0));
}

TEST_F(TSourceAddingTest, DropsAreRefusedWhileBusyAndWithoutLocalFiles) {
  const QUrl file = QUrl::fromLocalFile(Source("clip.avi"));
  EXPECT_FALSE(Drop("DivXListView", {QUrl("https://example.com/clip.avi")}));
  Form->SetControlsEnabled(false);
  EXPECT_FALSE(Drop("DivXListView", {file}));
  EXPECT_EQ(Form->DivXList().Count(), 0);
  Form->SetControlsEnabled(true);
  EXPECT_TRUE(Drop("DivXListView", {file}));
  EXPECT_EQ(Form->DivXList().Count(), 1);
}

// A file manager takes MoveAction back as leave to remove the user's file from its folder: a
// list answers with a copy, or a link where no copy is offered, whatever is proposed first.
TEST_F(TSourceAddingTest, ADropIsTakenAsACopyOrALinkAndNeverAsAMove) {
  const QUrl file = QUrl::fromLocalFile(Source("clip.avi"));
  const struct {
    Qt::DropActions Offered;
    Qt::KeyboardModifiers Modifiers;
    Qt::DropAction Answered;
  } cases[] = {
      {Qt::MoveAction | Qt::CopyAction, Qt::ShiftModifier, Qt::CopyAction},
      {Qt::MoveAction | Qt::CopyAction | Qt::LinkAction, Qt::ShiftModifier, Qt::CopyAction},
      {Qt::MoveAction | Qt::LinkAction, Qt::ShiftModifier, Qt::LinkAction},
      {Qt::LinkAction, Qt::NoModifier, Qt::LinkAction},
      {Qt::CopyAction, Qt::NoModifier, Qt::CopyAction},
      {Qt::MoveAction, Qt::NoModifier, Qt::IgnoreAction},
  };
  for (const auto& expected : cases) {
    SCOPED_TRACE(static_cast<int>(expected.Offered));
    if (expected.Offered.testFlag(Qt::MoveAction)) {
      QMimeData data;
      const QDropEvent proposal(QPointF(1, 1), expected.Offered, &data, Qt::LeftButton, expected.Modifiers);
      ASSERT_EQ(proposal.proposedAction(), Qt::MoveAction) << "the dragging program proposes Move first";
    }
    for (const char* list : {"DivXListView", "VideoListView"}) {
      SCOPED_TRACE(list);
      EXPECT_EQ(DropWith(list, {file}, expected.Offered, expected.Modifiers), expected.Answered);
    }
  }
  // Refused drops added nothing; the others each added the one file once.
  EXPECT_EQ(Captions(Form->DivXList()), std::vector<std::string>{In("clip.avi")});
  EXPECT_EQ(Captions(Form->VideoList()), std::vector<std::string>{In("clip.avi")});
  EXPECT_TRUE(QFile::exists(In("clip.avi").c_str()));
}

// Keys ------------------------------------------------------------------------------------------

TEST_F(TSourceAddingTest, DeleteAndBackspaceOnAListDoWhatDeleteDoes) {
  for (const char* name : {"a.avi", "b.avi", "c.avi"}) AddThroughDialog("DivXAddButton", Source(name));
  MakeActive();
  auto* view = Control<QTableWidget>("DivXListView");
  view->setFocus();
  Form->DivXList().SetItemIndex(1);
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(Captions(Form->DivXList()), (std::vector<std::string>{In("a.avi"), In("c.avi")}));
  Form->DivXList().SetItemIndex(0);
  QTest::keyClick(view, Qt::Key_Backspace);
  EXPECT_EQ(Captions(Form->DivXList()), std::vector<std::string>{In("c.avi")});
  // Nothing selected: the tab's message, as the button gives it.
  QTest::keyClick(view, Qt::Key_Delete);
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"Please select one DivX file."});
}

TEST_F(TSourceAddingTest, CtrlOOpensTheShownTabsAddDialog) {
  MakeActive();
  Dialogs.AnswerOpenFile(Source("a.avi"));
  QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
  ShowTab(1);
  Dialogs.AnswerOpenFile(Source("b.divx"));
  QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
  EXPECT_EQ(Dialogs.OpenDialogNames, (std::vector<QString>{"DivXOpenDialog", "VideoOpenDialog"}));
  EXPECT_EQ(Captions(Form->DivXList()), std::vector<std::string>{In("a.avi")});
  EXPECT_EQ(Captions(Form->VideoList()), std::vector<std::string>{In("b.divx")});
}

TEST_F(TSourceAddingTest, TheKeysDoNothingWhileBusy) {
  AddThroughDialog("DivXAddButton", Source("a.avi"));
  MakeActive();
  auto* view = Control<QTableWidget>("DivXListView");
  view->setFocus();
  Form->SetControlsEnabled(false);
  Dialogs.OpenDialogNames.clear();
  QTest::keyClick(Form.get(), Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(view, Qt::Key_Delete);
  QTest::keyClick(Form.get(), Qt::Key_Backspace);
  EXPECT_TRUE(Dialogs.OpenDialogNames.empty());
  EXPECT_EQ(Form->DivXList().Count(), 1);
  EXPECT_TRUE(Dialogs.Messages.empty());
  Form->SetControlsEnabled(true);
}

}  // namespace
