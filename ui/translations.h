#pragma once

#include <QLocale>

#include <memory>
#include <optional>
#include <vector>

class QTranslator;

// The window's texts and Qt's own (the file dialogs, the boxes' buttons) in a locale's
// language, for as long as the object lives. The window's translations are built into the
// program; Qt's come from the system's Qt translations folder. A language without a
// translation of the window's texts keeps them in English, as they are written in the code.
class TTranslations {
public:
  explicit TTranslations(const QLocale& locale = QLocale());
  // Dates and sizes in Qt's dialogs follow the window's language too: with LANGUAGE=de and
  // LANG=C.UTF-8 the window speaks German, and so does a file dialog's "Date Modified" column.
  ~TTranslations();  // removes them again, and the default locale it set
  TTranslations(const TTranslations&) = delete;
  TTranslations& operator=(const TTranslations&) = delete;

  bool WindowTranslated() const { return FWindowTranslated; }

private:
  std::vector<std::unique_ptr<QTranslator>> FInstalled;
  bool FWindowTranslated = false;
  std::optional<QLocale> FFormerDefault;  // set when the default locale was changed
};
