#pragma once

#include "dialogs.h"

#include <QString>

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
  std::deque<TAnswer> OpenFileAnswers;
  std::deque<TAnswer> FolderAnswers;
  bool OpenUrlResult = true;

  std::vector<TMessage> Messages;
  std::vector<QString> OpenDialogNames;
  std::vector<TFolderRequest> FolderRequests;
  std::vector<QUrl> OpenedUrls;

  void AnswerOpenFile(std::optional<QString> path) {
    OpenFileAnswers.push_back([path] { return path; });
  }
  void AnswerFolder(std::optional<QString> folder) {
    FolderAnswers.push_back([folder] { return folder; });
  }

  std::optional<QString> OpenFile(QWidget*, const TOpenDialogSetup& setup) override {
    OpenDialogNames.push_back(setup.Name);
    return Next(OpenFileAnswers);
  }
  std::optional<QString> BrowseForFolder(QWidget*, const QString& title, const QString& startFolder) override {
    FolderRequests.push_back({title, startFolder});
    return Next(FolderAnswers);
  }
  void ShowMessage(QWidget*, const QString& text, const QString& caption, TMessageIcon icon,
                   const QString& reason) override {
    Messages.push_back({text, caption, icon, reason});
  }
  bool OpenUrl(const QUrl& url) override {
    OpenedUrls.push_back(url);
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
