#pragma once

#include "divx_unit.h"
#include "engine_state_access.h"
#include "scripted_dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QTableWidget>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>

// Processes events until done() holds or timeoutMs passes; returns done().
template <class TPredicate>
bool WaitUntil(TPredicate done, int timeoutMs = 10000) {
  QDeadlineTimer deadline(timeoutMs);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
  return true;
}

inline void WriteFile(const QString& path, const QByteArray& content = "data") {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
  file.write(content);
}

inline void WriteTool(const QString& path, const QByteArray& script) {
  WriteFile(path, script);
  ::chmod(QFile::encodeName(path).constData(), 0755);
}

// A window over a temporary program folder (where tests put fake tools), with a
// source folder and an output folder beside it.
class TFormTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(FTemp.isValid());
    QDir root(FTemp.path());
    ASSERT_TRUE(root.mkpath("program") && root.mkpath("in") && root.mkpath("out"));
    Form = std::make_unique<TDivXForm>(Dialogs, ProgramDir().toStdString() + "/");
  }

  void TearDown() override { Form.reset(); }

  QString ProgramDir() const { return FTemp.path() + "/program"; }
  QString InDir() const { return FTemp.path() + "/in"; }
  QString OutDir() const { return FTemp.path() + "/out"; }

  // A source file in the source folder, created on disk.
  QString Source(const QString& name) {
    const QString path = InDir() + "/" + name;
    if (!QFile::exists(path)) WriteFile(path);
    return path;
  }

  template <class TWidget = QWidget>
  TWidget* Control(const char* name) const {
    auto* control = Form->findChild<TWidget*>(QString::fromLatin1(name));
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  void Click(const char* buttonName) { Control<QAbstractButton>(buttonName)->click(); }
  void ShowTab(int index) { Control<QTabWidget>("PageControl")->setCurrentIndex(index); }

  // Fake tools in the program folder; the ones that log their calls write them to calls.log there.
  void InstallTools(const QByteArray& first, const QByteArray& second) {
    WriteTool(ProgramDir() + "/velquin1.dll", first);
    WriteTool(ProgramDir() + "/velquin2.dll", second);
  }

  QStringList Calls() const {
    QFile log(ProgramDir() + "/calls.log");
    if (!log.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
  }

  // Sends a drag over a list's rows and, when it is taken, the drop; whether it was taken.
  bool Drop(const char* listName, const QList<QUrl>& urls) {
    return DropWith(listName, urls, Qt::CopyAction, Qt::NoModifier) != Qt::IgnoreAction;
  }

  // The same with the actions a dragging program offers (Shift makes it propose Move first);
  // the action every step was answered with, IgnoreAction when the list refused the drag.
  Qt::DropAction DropWith(const char* listName, const QList<QUrl>& urls, Qt::DropActions offered,
                          Qt::KeyboardModifiers modifiers) {
    QWidget* viewport = Control<QTableWidget>(listName)->viewport();
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(20, 20), offered, &data, Qt::LeftButton, modifiers);
    QDragMoveEvent move(QPoint(24, 24), offered, &data, Qt::LeftButton, modifiers);
    QDropEvent drop(QPointF(24, 24), offered, &data, Qt::LeftButton, modifiers);
    Qt::DropAction answered = Qt::IgnoreAction;
    for (QDropEvent* event : {static_cast<QDropEvent*>(&enter), static_cast<QDropEvent*>(&move), &drop}) {
      QApplication::sendEvent(viewport, event);
      if (!event->isAccepted()) return Qt::IgnoreAction;
      if (event != &enter && event->dropAction() != answered) {
        ADD_FAILURE() << "the drop is answered with another action than the drag";
      }
      answered = event->dropAction();
    }
    return answered;
  }

  void AddThroughDialog(const char* addButton, std::optional<QString> path) {
    Dialogs.AnswerOpenFile(path);
    Click(addButton);
  }

  // The run has ended: the idle look is back and the engine holds no job.
  bool RunEnded() {
    return WaitUntil([&] { return !Form->BusyLookShown() && EngineState(Form->Engine()).FCurrentIndex == -1; }, 20000);
  }

  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& message : Dialogs.Messages) texts.push_back(message.Text.toStdString());
    return texts;
  }

  TScriptedDialogs Dialogs;
  std::unique_ptr<TDivXForm> Form;

private:
  QTemporaryDir FTemp;
};
