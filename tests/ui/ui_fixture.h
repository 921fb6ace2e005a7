#pragma once

#include "divx_unit.h"
#include "engine_state_access.h"
#include "scripted_dialogs.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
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
