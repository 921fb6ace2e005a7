// What a person does with a list's row once its run is over.
#include "row_actions.h"

#include "dialogs.h"
#include "local_paths.h"
#include "output_naming.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileInfo>
#include <QMenu>
#include <QPointer>
#include <QTableWidget>
#include <QUrl>

namespace {

const QString FileManagerService = QStringLiteral("org.freedesktop.FileManager1");
const QString FileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
// A file manager the bus starts on demand may take a while to answer; nobody waits for it.
constexpr int ShowItemsTimeoutMs = 10000;

// The paths here are as the list shows them: a name that is not UTF-8 is found again on disk.
QUrl FileUrl(const QString& path) { return LocalFileUrl(LocalPathBytes(path)); }

}  // namespace

TRowActions::TRowActions(QWidget& window, TDialogs& dialogs, std::function<bool()> busy)
    : QObject(&window), FWindow(window), FDialogs(dialogs), FBusy(std::move(busy)) {
  setObjectName(QStringLiteral("RowActions"));
}

void TRowActions::Attach(QTableWidget& view) {
  view.setContextMenuPolicy(Qt::CustomContextMenu);
  connect(&view, &QWidget::customContextMenuRequested, this,
          [this, &view](const QPoint& position) { MenuRequested(view, position); });
  // Double-click, or Enter on the current row (a single click where the desktop opens items so).
  connect(&view, &QAbstractItemView::activated, this, [this, &view](const QModelIndex& index) {
    if (FBusy()) return;
    const QString output = ConvertedOutput(view, index.row());
    if (!output.isEmpty()) Play(output);
  });
}

QString TRowActions::ConvertedOutput(const QTableWidget& view, int row) {
  const QTableWidgetItem* output = view.item(row, 1);
  if (!output || output->text().isEmpty()) return {};
  return FileExists(LocalPathBytes(output->text())) ? output->text() : QString();
}

QString TRowActions::FailureReason(const QTableWidget& view, int row) {
  // A failed row has no output, and the error mark's tooltip tells why.
  const QTableWidgetItem* caption = view.item(row, 0);
  const QTableWidgetItem* output = view.item(row, 1);
  if (!caption || !output || !output->text().isEmpty() || caption->icon().isNull()) return {};
  return caption->toolTip() == caption->text() ? QString() : caption->toolTip();
}

std::unique_ptr<QMenu> TRowActions::CreateMenu(QTableWidget& view, int row) {
  if (FBusy() || row < 0 || row >= view.rowCount()) return nullptr;
  auto menu = std::make_unique<QMenu>(&view);
  menu->setObjectName(QStringLiteral("RowMenu"));
  const auto add = [&](const char* name, const QString& text, std::function<void()> act) {
    QAction* action = menu->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    connect(action, &QAction::triggered, this, std::move(act));
  };
  if (const QString output = ConvertedOutput(view, row); !output.isEmpty()) {
    add("PlayAction", tr("Play"), [this, output] { Play(output); });
    add("ShowInFolderAction", tr("Show in Folder"), [this, output] { ShowInFolder(output); });
    add("CopyPathAction", tr("Copy Path"), [output] { QApplication::clipboard()->setText(output); });
    menu->setDefaultAction(menu->actions().constFirst());  // what a double-click does
  } else if (const QString reason = FailureReason(view, row); !reason.isEmpty()) {
    add("CopyReasonAction", tr("Copy Reason"), [reason] { QApplication::clipboard()->setText(reason); });
  }
  if (menu->isEmpty()) return nullptr;
  return menu;
}

void TRowActions::MenuRequested(QTableWidget& view, const QPoint& position) {
  const int row = view.rowAt(position.y());
  std::unique_ptr<QMenu> menu = CreateMenu(view, row);
  if (!menu) return;
  view.selectRow(row);
  menu->exec(view.viewport()->mapToGlobal(position));
}

void TRowActions::Play(const QString& file) {
  if (!FDialogs.OpenUrl(FileUrl(file)))
    FDialogs.ShowMessage(&FWindow, tr("Can't open \"%1\" with the desktop's player.").arg(file),
                         QStringLiteral("Quellivo"), TMessageIcon::Error, QString());
}

void TRowActions::ShowInFolder(const QString& file) {
  const QString folder = QFileInfo(file).absolutePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    OpenFolder(folder);
    return;
  }
  QDBusMessage call = QDBusMessage::createMethodCall(FileManagerService, FileManagerPath, FileManagerService,
                                                     QStringLiteral("ShowItems"));
  call << QStringList{FileUrl(file).toString(QUrl::FullyEncoded)} << QString();
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, ShowItemsTimeoutMs), this);
  connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, folder](QDBusPendingCallWatcher* answered) {
    answered->deleteLater();
    // No file manager on the bus, or one that would not: the folder as the desktop opens it.
    if (answered->isError()) OpenFolder(folder);
  });
}

void TRowActions::OpenFolder(const QString& folder) {
  if (!FDialogs.OpenUrl(FileUrl(folder)))
    FDialogs.ShowMessage(&FWindow, tr("Can't open the folder \"%1\".").arg(folder), QStringLiteral("Quellivo"),
                         TMessageIcon::Error, QString());
}
