#include "divx_unit.h"

#include "desktop_bus.h"
#include "local_paths.h"
#include "output_formats.h"
#include "output_naming.h"
#include "run_texts.h"
#include "source_kinds.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QCursor>
#include <QDropEvent>
#include <QMimeData>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSocketNotifier>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <initializer_list>
#include <vector>

// The logo lives in the static library's resources, which need a call to be linked in.
static void InitResources() { Q_INIT_RESOURCE(quellivo); }

namespace {

constexpr int ClientWidth = 524;
constexpr int ClientHeight = 378;
constexpr int PollIntervalMs = 100;

template <class TControl>
TControl* Place(TControl* control, const char* name, int left, int top, int width, int height) {
  control->setObjectName(QString::fromLatin1(name));
  control->setGeometry(left, top, width, height);
  return control;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& caption, int left) {
  return Place(new QPushButton(caption, parent), name, left, 228, 75, 25);
}

QTableWidget* MakeListView(QWidget* parent, const char* name, int height, const QString& firstColumn,
                           const QString& secondColumn) {
  auto* view = Place(new QTableWidget(parent), name, 12, 12, 456, height);
  SetUpListView(*view, firstColumn, secondColumn);
  return view;
}

}  // namespace

void PlaceFormatItems(QGroupBox& group, QButtonGroup& buttons, const QStringList& items) {
  auto* layout = new QGridLayout(&group);
  layout->setContentsMargins(8, 2, 8, 4);
  layout->setSpacing(0);
  // Items fill the columns top to bottom, as a radio group with columns arranges them; more
  // items than the grid holds would make the columns longer than the group is high.
  const int itemsPerColumn =
      std::max(FormatRows, (static_cast<int>(items.size()) + FormatColumns - 1) / FormatColumns);
  for (int index = 0; index < items.size(); ++index) {
    auto* item = new QRadioButton(items[index], &group);
    item->setObjectName(QStringLiteral("FormatItem%1").arg(index));
    buttons.addButton(item, index);
    layout->addWidget(item, index % itemsPerColumn, index / itemsPerColumn);
  }
}

void TLinkLabel::mouseReleaseEvent(QMouseEvent* event) {
  QLabel::mouseReleaseEvent(event);
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit Clicked();
}

TDivXForm::TDivXForm(TDialogs& dialogs, std::string appPath, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      FDialogs(dialogs) {
  InitResources();
  if (appPath.empty() || appPath.back() != '/') appPath += '/';
  setObjectName(QStringLiteral("DivXForm"));
  setWindowTitle(QStringLiteral("Quellivo " QUELLIVO_VERSION));
  QFont font;
  font.setFamilies({QStringLiteral("Tahoma"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(11);
  setFont(font);
  setFixedSize(ClientWidth, ClientHeight);

  CreateControls();
  SetTabOrder();
  SetUpDesktopBus();
  FEngine = std::make_unique<TConvertEngine>(appPath);
  FormCreate();
}

TDivXForm::~TDivXForm() {
  try {
    FormDestroy();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Quellivo: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "Quellivo: the running tool could not be ended.\n");
  }
  if (FWaitCursorSet) QApplication::restoreOverrideCursor();
}

void TDivXForm::CreateControls() {
  LogoImage = Place(new QLabel(this), "LogoImage", 160, 8, 173, 48);
  const QPixmap logo(QStringLiteral(":/quellivo/logo.png"));
  LogoImage->setPixmap(logo);
  if (!logo.isNull()) LogoImage->resize(logo.size());  // sizes itself to its picture

  WebLabel = Place(new TLinkLabel(QString::fromLatin1(WebHostName), this), "WebLabel", 366, 357, 138, 13);
  WebLabel->setAlignment(Qt::AlignCenter);
  WebLabel->setCursor(Qt::PointingHandCursor);
  QFont linkFont = WebLabel->font();
  linkFont.setUnderline(true);
  WebLabel->setFont(linkFont);
  QPalette linkPalette = WebLabel->palette();
  linkPalette.setColor(QPalette::WindowText, linkPalette.color(QPalette::Link));
  WebLabel->setPalette(linkPalette);
  connect(WebLabel, &TLinkLabel::Clicked, this, [this] { Guarded([this] { WebLabelClick(); }); });
  DropStatusLabel = Place(new QLabel(this), "DropStatusLabel", 16, 357, 340, 13);

  PageControl = Place(new QTabWidget(this), "PageControl", 16, 62, 492, 290);
  PageControl->setFocusPolicy(Qt::NoFocus);
  PageControl->tabBar()->setFocusPolicy(Qt::NoFocus);

  TabSheet1 = new QWidget;
  TabSheet1->setObjectName(QStringLiteral("TabSheet1"));
  PageControl->addTab(TabSheet1, tr("DivX Encoder"));
  DivXListView = MakeListView(TabSheet1, "DivXListView", 208, tr("Source Video Files"), tr("Output DivX Videos"));
  DivXAddButton = MakeButton(TabSheet1, "DivXAddButton", tr("Add"), 12);
  DivXDeleteButton = MakeButton(TabSheet1, "DivXDeleteButton", tr("Delete"), 93);
  DivXConvertButton = MakeButton(TabSheet1, "DivXConvertButton", tr("Convert"), 393);

  TabSheet2 = new QWidget;
  TabSheet2->setObjectName(QStringLiteral("TabSheet2"));
  PageControl->addTab(TabSheet2, tr("DivX Decoder"));
  VideoListView = MakeListView(TabSheet2, "VideoListView", 118, tr("Source DivX Videos"), tr("Output Video Files"));
  FormatRadioGroup = Place(new QGroupBox(tr("Output Video Format"), TabSheet2),
                           "FormatRadioGroup", 12, 136, 456, 84);
  FFormatButtons = new QButtonGroup(FormatRadioGroup);
  QStringList formatItems;
  for (const TOutputFormat& format : DecoderFormats()) formatItems << TRunTexts::FormatName(format);
  PlaceFormatItems(*FormatRadioGroup, *FFormatButtons, formatItems);
  FFormatButtons->button(0)->setChecked(true);
  VideoAddButton = MakeButton(TabSheet2, "VideoAddButton", tr("Add"), 12);
  VideoDeleteButton = MakeButton(TabSheet2, "VideoDeleteButton", tr("Delete"), 93);
  VideoConvertButton = MakeButton(TabSheet2, "VideoConvertButton", tr("Convert"), 393);

  CreateBusyPanels();

  Timer = new QTimer(this);
  Timer->setObjectName(QStringLiteral("Timer"));
  Timer->setInterval(PollIntervalMs);
  connect(Timer, &QTimer::timeout, this, [this] { Guarded([this] { PollTick(); }); });

  CreateCommands();
}

// The progress panel, and under it the run panel with the file counter, the time left, Pause
// and Stop.
void TDivXForm::CreateBusyPanels() {
  LogPanel = Place(new QFrame(this), "LogPanel", 143, 152, 233, 57);
  LogPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  LogPanel->setAutoFillBackground(true);
  LogPanel->hide();
  MsgLabel = Place(new QLabel(LogPanel), "MsgLabel", 12, 8, 210, 17);
  MsgLabel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  MsgLabel->setAlignment(Qt::AlignCenter);
  ProgressBar = Place(new QProgressBar(LogPanel), "ProgressBar", 12, 31, 210, 16);
  ProgressBar->setRange(TConvertEngine::ProgressMin, TConvertEngine::ProgressMax);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);

  // One row, wider than the progress panel, so that above it it covers only the list's rows.
  RunPanel = Place(new QFrame(this), "RunPanel", 103, 123, 317, 37);
  RunPanel->setFrameStyle(QFrame::Panel | QFrame::Raised);
  RunPanel->setAutoFillBackground(true);
  RunPanel->hide();
  FileCountLabel = Place(new QLabel(RunPanel), "FileCountLabel", 12, 4, 130, 14);
  TimeLeftLabel = Place(new QLabel(RunPanel), "TimeLeftLabel", 12, 18, 130, 14);
  PauseButton = Place(new QPushButton(tr("Pause"), RunPanel), "PauseButton", 149, 6, 75, 25);
  connect(PauseButton, &QPushButton::clicked, this, [this] { Guarded([this] { PauseButtonClick(); }); });
  StopButton = Place(new QPushButton(tr("Stop"), RunPanel), "StopButton", 230, 6, 75, 25);
  connect(StopButton, &QPushButton::clicked, this, [this] { Guarded([this] { StopButtonClick(); }); });
  // Esc stops a run as the button does; it means nothing while the window is idle.
  auto* stopKey = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  stopKey->setObjectName(QStringLiteral("StopShortcut"));
  connect(stopKey, &QShortcut::activated, this, [this] { Guarded([this] { StopButtonClick(); }); });
  // Alt+P pauses and resumes wherever the focus is, as a button's Alt key would: after Convert
  // the focus is not on Pause (a stray Space would pause the run).
  auto* pauseKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_P), this);
  pauseKey->setObjectName(QStringLiteral("PauseShortcut"));
  connect(pauseKey, &QShortcut::activated, this, [this] {
    if (PauseButton->isVisible() && PauseButton->isEnabled()) Guarded([this] { PauseButtonClick(); });
  });
}

// The add dialogs' filters, the lists' sources, and what each button and key does.
void TDivXForm::CreateCommands() {
  // Every kind the encoder tab takes; the decoder tab takes them too, beside its DivX files, as
  // its tools read them all and probe every source before converting it. The encoder tab's filters
  // keep their long-standing order, each at its place, and every kind comes after them.
  const QString videoKinds = QString::fromStdString(SourcePatterns(EncoderTabIndex));
  const QString longStandingKinds = QString::fromStdString(LongStandingPatterns());
  // The patterns stand outside the translated names: a drop reads them back from the filters.
  const auto filter = [](const QString& name, const QString& patterns) { return QStringLiteral("%1 (%2)").arg(name, patterns); };
  const QString allFiles = filter(tr("All Files"), QStringLiteral("*"));
  DivXOpenDialog = {QStringLiteral("DivXOpenDialog"),
                    {filter(tr("All Video Files"), longStandingKinds), filter(tr("AVI Files"), QStringLiteral("*.avi")),
                     filter(tr("MPEG4 Files"), QStringLiteral("*.mp4")), filter(tr("MPG Files"), QStringLiteral("*.mpg")),
                     filter(tr("MOV Files"), QStringLiteral("*.mov")), filter(tr("WMV Files"), QStringLiteral("*.wmv")),
                     filter(tr("RealMedia Files"), QStringLiteral("*.rm *.rmvb")),
                     filter(tr("Flash Videos"), QStringLiteral("*.flv")), filter(tr("VOB Files"), QStringLiteral("*.vob")),
                     allFiles, filter(tr("All Video Files"), videoKinds)},
                    QString()};
  VideoOpenDialog = {QStringLiteral("VideoOpenDialog"),
                     {filter(tr("DivX Files"), QStringLiteral("*.avi *.divx")),
                      filter(tr("All Video Files"), QString::fromStdString(SourcePatterns(DecoderTabIndex))), allFiles},
                     QStringLiteral("divx")};

  FDivXList = std::make_unique<TListViewSource>(*DivXListView);
  FVideoList = std::make_unique<TListViewSource>(*VideoListView);
  SetUpKeysAndDrops();

  connect(DivXAddButton, &QPushButton::clicked, this, [this] { Guarded([this] { DivXAddButtonClick(); }); });
  connect(DivXDeleteButton, &QPushButton::clicked, this, [this] { Guarded([this] { DivXDeleteButtonClick(); }); });
  connect(DivXConvertButton, &QPushButton::clicked, this, [this] { Guarded([this] { DivXConvertButtonClick(); }); });
  connect(VideoAddButton, &QPushButton::clicked, this, [this] { Guarded([this] { VideoAddButtonClick(); }); });
  connect(VideoDeleteButton, &QPushButton::clicked, this, [this] { Guarded([this] { VideoDeleteButtonClick(); }); });
  connect(VideoConvertButton, &QPushButton::clicked, this, [this] { Guarded([this] { VideoConvertButtonClick(); }); });
}

void TDivXForm::SetUpKeysAndDrops() {
  // Ctrl+O adds to the tab shown; Delete and Backspace on a list delete its selected row.
  // Neither does anything while a run is busy, when the buttons they stand for are disabled.
  auto* addKey = new QShortcut(QKeySequence::Open, this);
  addKey->setObjectName(QStringLiteral("AddShortcut"));
  connect(addKey, &QShortcut::activated, this, [this] {
    if (ListsLocked()) return;
    Guarded([this] { TabIndex() == 1 ? VideoAddButtonClick() : DivXAddButtonClick(); });
  });
  for (QTableWidget* view : {DivXListView, VideoListView}) {
    for (const QKeySequence& key : {QKeySequence(Qt::Key_Delete), QKeySequence(Qt::Key_Backspace)}) {
      auto* deleteKey = new QShortcut(key, view, nullptr, nullptr, Qt::WidgetWithChildrenShortcut);
      connect(deleteKey, &QShortcut::activated, this, [this, view] {
        if (ListsLocked()) return;
        Guarded([this, view] { view == VideoListView ? VideoDeleteButtonClick() : DivXDeleteButtonClick(); });
      });
    }
    view->viewport()->setAcceptDrops(true);
    view->viewport()->installEventFilter(this);
  }
}

void TDivXForm::SetTabOrder() {
  const auto chain = [](const std::vector<QWidget*>& widgets) {
    QWidget* previous = nullptr;
    for (QWidget* widget : widgets) {
      if (previous) QWidget::setTabOrder(previous, widget);
      previous = widget;
    }
  };
  chain({DivXListView, DivXDeleteButton, DivXConvertButton, DivXAddButton});
  // The format group is one stop, its checked item, wherever the check is: all ten items sit
  // between Convert and Add, and only the checked one takes Tab (the arrows move between them).
  std::vector<QWidget*> decoder = {VideoListView, VideoConvertButton};
  for (QAbstractButton* item : FFormatButtons->buttons()) decoder.push_back(item);
  decoder.insert(decoder.end(), {VideoAddButton, VideoDeleteButton});
  chain(decoder);
  UpdateFormatTabStop();
  connect(FFormatButtons, &QButtonGroup::idToggled, this, [this] { UpdateFormatTabStop(); });
}

void TDivXForm::UpdateFormatTabStop() {
  // Unchecked items keep their click focus, so a click still picks and focuses one.
  for (QAbstractButton* item : FFormatButtons->buttons())
    item->setFocusPolicy(item->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
}

void TDivXForm::FormCreate() {
  // The run state's idle values are the engine's; here the logo and the panel are placed.
  LogoImage->move((width() - LogoImage->width()) / 2, LogoImage->y());
  PageControl->setCurrentIndex(0);
  LogPanel->move((width() - LogPanel->width()) / 2, (height() - LogPanel->height()) / 2);
  RunPanel->move(LogPanel->x() + (LogPanel->width() - RunPanel->width()) / 2, LogPanel->y() - RunPanel->height());
}

void TDivXForm::FormDestroy() {
  // Closing the window ends the run: no further tick may start or judge a job, also not the
  // tick or job start inside one of whose events (a modal box) the close arrived.
  FClosed = true;
  if (Timer) Timer->stop();
  FPollOn = false;
  StopWatchingToolEnd();
  if (FEngine) TWindowOps::Close(*FEngine);
  if (FDesktopBus) FDesktopBus->Clear();  // the run's progress off the docks: no event ends it now
}

void TDivXForm::closeEvent(QCloseEvent* event) {
  Guarded([this] { FormDestroy(); });
  QWidget::closeEvent(event);
}

bool TDivXForm::eventFilter(QObject* watched, QEvent* event) {
  const QEvent::Type type = event->type();
  if (type != QEvent::DragEnter && type != QEvent::DragMove && type != QEvent::Drop) {
    return QWidget::eventFilter(watched, event);
  }
  const bool divx = watched == DivXListView->viewport();
  if (!divx && watched != VideoListView->viewport()) return QWidget::eventFilter(watched, event);
  auto* drop = static_cast<QDropEvent*>(event);
  // Local files and folders only, and never while a run is busy.
  std::vector<std::string> paths;
  int remote = 0;
  for (const QUrl& url : drop->mimeData()->urls()) {
    if (url.isLocalFile())
      paths.push_back(DroppedPathBytes(url));
    else
      ++remote;
  }
  // A copy, or a link where the dragging program offers no copy; never a move, which tells
  // a file manager it may take the user's file away from its folder.
  const Qt::DropAction action = drop->possibleActions() & Qt::CopyAction   ? Qt::CopyAction
                                : drop->possibleActions() & Qt::LinkAction ? Qt::LinkAction : Qt::IgnoreAction;
  if (ListsLocked() || paths.empty() || action == Qt::IgnoreAction) {
    drop->ignore();
    return true;
  }
  drop->setDropAction(action);
  drop->accept();
  TListViewSource& list = divx ? *FDivXList : *FVideoList;
  if (type == QEvent::Drop) Guarded([&] { AddDroppedPaths(list, paths, divx ? DivXOpenDialog : VideoOpenDialog, remote); });
  return true;
}

template <class THandler>
void TDivXForm::Guarded(THandler&& handler) noexcept {
  QString text;
  try {
    handler();
    return;
  } catch (const std::exception& error) {
    text = QString::fromLocal8Bit(error.what());
  } catch (...) {
    text = TDivXForm::tr("An unexpected error occurred.");
  }
  try {
    FDialogs.ShowMessage(this, text, QString::fromLatin1(ApplicationTitle), TMessageIcon::Error, QString());
  } catch (...) {
    std::fprintf(stderr, "%s: %s\n", ApplicationTitle, text.toLocal8Bit().constData());
  }
}

// Window operations --------------------------------------------------------------------------

void TDivXForm::SetControlsEnabled(bool enabled) {
  for (QWidget* control : {static_cast<QWidget*>(PageControl), static_cast<QWidget*>(FormatRadioGroup),
                           static_cast<QWidget*>(DivXAddButton), static_cast<QWidget*>(DivXDeleteButton),
                           static_cast<QWidget*>(DivXConvertButton), static_cast<QWidget*>(VideoAddButton),
                           static_cast<QWidget*>(VideoDeleteButton), static_cast<QWidget*>(VideoConvertButton)}) {
    control->setEnabled(enabled);
  }
  if (!enabled && !FWaitCursorSet) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    FWaitCursorSet = true;
  } else if (enabled && FWaitCursorSet) {
    QApplication::restoreOverrideCursor();
    FWaitCursorSet = false;
  }
  LogPanel->setVisible(!enabled);
  RunPanel->setVisible(!enabled);
  StopButton->setEnabled(true);
  PauseButton->setEnabled(true);
  PauseButton->setText(tr("Pause"));
  if (!enabled) {
    LogPanel->raise();
    RunPanel->raise();
  } else {
    FileCountLabel->clear();
    TimeLeftLabel->clear();
  }
  PlaceRunFocus(!enabled);
}

void TDivXForm::PlaceRunFocus(bool busy) {
  // The lists are disabled while busy: the run panel holds the focus, so Space presses nothing
  // and Tab reaches Pause and Stop. After the run the focus is back on the list, where Enter
  // plays a converted row.
  if (busy) {
    RunPanel->setFocus(Qt::OtherFocusReason);
  } else if (!focusWidget() || focusWidget() == RunPanel || RunPanel->isAncestorOf(focusWidget())) {
    (TabIndex() == DecoderTabIndex ? VideoListView : DivXListView)->setFocus(Qt::OtherFocusReason);
  }
}

bool TDivXForm::BusyLookShown() const { return !LogPanel->isHidden(); }

// While the window shows the run's events the run is not over for it, even once the engine has
// ended it: a click queued behind a box waits for the next run.
bool TDivXForm::ListsLocked() const { return FEngine->RunActive() || BusyLookShown() || Delivering(); }

void TDivXForm::HideBusyPanel() {
  LogPanel->hide();
  RunPanel->hide();
}

void TDivXForm::SetStatusLine(const TStepStatus& status) { MsgLabel->setText(TRunTexts::StatusLine(status)); }

void TDivXForm::SetProgress(int position) { ProgressBar->setValue(position); }

int TDivXForm::ProgressMin() const { return ProgressBar->minimum(); }

int TDivXForm::ProgressMax() const { return ProgressBar->maximum(); }

void TDivXForm::SetPollTimer(bool on) {
  FPollOn = on;
  if (!on) {
    Timer->stop();
  } else if (!Timer->isActive()) {
    Timer->start();  // an already running timer keeps its rhythm
  }
}

void TDivXForm::ShowBox(const QString& text, const std::string& caption, TMessageIcon icon) {
  FDialogs.ShowMessage(this, text, TRunTexts::Caption(caption), icon, QString());
}

int TDivXForm::TabIndex() const { return PageControl->currentIndex(); }

int TDivXForm::FormatIndex() const { return FFormatButtons->checkedId(); }

TSourceList& TDivXForm::ActiveList() { return TabIndex() == 1 ? *FVideoList : *FDivXList; }

// The poll timer ------------------------------------------------------------------------------

void TDivXForm::PollTick() {
  Tick(*FEngine);
  WatchToolEnd();
}

void TDivXForm::WatchToolEnd() {
  if (FClosed) return;  // the engine has ended and reaped its tool: nothing to watch
  // The engine gives a new descriptor with every tool it starts; without pidfds there is none,
  // and the poll timer alone moves the run on.
  const pid_t tool = FEngine->CurrentToolPid();
  const int toolEnd = FEngine->ToolEndFd();
  if (tool == FWatchedTool && toolEnd == FWatchedFd) return;
  StopWatchingToolEnd();
  FWatchedTool = tool;
  FWatchedFd = toolEnd;
  if (toolEnd < 0) return;
  FToolEndNotifier = new QSocketNotifier(toolEnd, QSocketNotifier::Read, this);
  connect(FToolEndNotifier, &QSocketNotifier::activated, this, [this] {
    // A pidfd stays readable once its process has exited: one tick per tool is enough.
    if (FToolEndNotifier) FToolEndNotifier->setEnabled(false);
    // The same tick the timer would run a little later; none once the poll cycle is off.
    if (FPollOn) Guarded([this] { PollTick(); });
  });
}

void TDivXForm::StopWatchingToolEnd() {
  if (FToolEndNotifier) {
    // It may be the notifier whose signal is being handled right now.
    FToolEndNotifier->setEnabled(false);
    FToolEndNotifier->deleteLater();
    FToolEndNotifier = nullptr;
  }
  FWatchedTool = 0;
  FWatchedFd = -1;
}
