#pragma once

#include "dialogs.h"

#include <QDesktopServices>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

// Dialogs that answer from a script and remember what the window asked.
class TScriptedDialogs : public TDialogs {
public:
  struct TMessage {
    QString Text;
    QString Caption;
    TMessageIcon Icon;
    QString Reason;  // under the text; empty for a box without one
  };
  struct TFolderRequest {
    QString Title;
    QString StartFolder;
  };

  // Each answer is a function, so a test may also throw from inside a dialog.
  using TAnswer = std::function<std::optional<QString>()>;
  std::deque<TAnswer> OpenFileAnswers;  // one path per Add
  std::deque<QStringList> OpenFilesAnswers;  // several paths per Add, asked first; an empty one cancels
  std::deque<TAnswer> FolderAnswers;
  bool OpenUrlResult = true;
  // Called while a box is open (a real one waits for OK there, running the window's events).
  std::function<void(const QString& text)> WhileBoxOpen;
  // URLs go to the desktop's handlers (QDesktopServices) instead of being recorded only.
  bool OpenUrlsOnDesktop = false;

  std::vector<TMessage> Messages;
  std::vector<QString> OpenDialogNames;
  std::vector<TOpenDialogSetup> OpenDialogSetups;  // as the window handed them over
  std::vector<TFolderRequest> FolderRequests;
  std::vector<QUrl> OpenedUrls;

  void AnswerOpenFile(std::optional<QString> path) {
    OpenFileAnswers.push_back([path] { return path; });
  }
  void AnswerOpenFiles(const QStringList& paths) { OpenFilesAnswers.push_back(paths); }
  void AnswerFolder(std::optional<QString> folder) {
    FolderAnswers.push_back([folder] { return folder; });
  }

  std::optional<QStringList> OpenFiles(QWidget*, const TOpenDialogSetup& setup) override {
    OpenDialogNames.push_back(setup.Name);
    OpenDialogSetups.push_back(setup);
    if (!OpenFilesAnswers.empty()) {
      const QStringList paths = OpenFilesAnswers.front();
      OpenFilesAnswers.pop_front();
      if (paths.isEmpty()) return std::nullopt;
      return paths;
    }
    const std::optional<QString> path = Next(OpenFileAnswers);
    if (!path) return std::nullopt;
    return QStringList{*path};
  }
  std::optional<QString> BrowseForFolder(QWidget*, const QString& title, const QString& startFolder) override {
    FolderRequests.push_back({title, startFolder});
    return Next(FolderAnswers);
  }
  void ShowMessage(QWidget*, const QString& text, const QString& caption, TMessageIcon icon,
                   const QString& reason) override {
    Messages.push_back({text, caption, icon, reason});
    if (WhileBoxOpen) WhileBoxOpen(text);
  }
  bool OpenUrl(const QUrl& url) override {
    OpenedUrls.push_back(url);
    if (OpenUrlsOnDesktop) return QDesktopServices::openUrl(url);
    return OpenUrlResult;
  }

private:
  static std::optional<QString> Next(std::deque<TAnswer>& answers) {
    if (answers.empty()) return std::nullopt;  // an unscripted dialog is cancelled
    TAnswer answer = std::move(answers.front());
    answers.pop_front();
    return answer();
  }
};
