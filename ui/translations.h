#pragma once

#include <QLocale>

#include <memory>
#include <vector>

class QTranslator;

// The window's texts and Qt's own (the file dialogs, the boxes' buttons) in a locale's
// language, for as long as the object lives. The window's translations are built into the
// program; Qt's come from the system's Qt translations folder. A language without a
// translation of the window's texts keeps them in English, as they are written in the code.
class TTranslations {
public:
  explicit TTranslations(const QLocale& locale = QLocale());
  ~TTranslations();  // removes them again
  TTranslations(const TTranslations&) = delete;
  TTranslations& operator=(const TTranslations&) = delete;

  bool WindowTranslated() const { return FWindowTranslated; }

private:
  std::vector<std::unique_ptr<QTranslator>> FInstalled;
  bool FWindowTranslated = false;
};
