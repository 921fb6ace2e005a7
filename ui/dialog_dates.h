#pragma once

class QFileDialog;

// Qt's file dialog writes its "Date Modified" column in the system's locale (LC_TIME, LANG),
// which is not the window's language when that came from LANGUAGE alone: the column is written
// in the default locale instead, which the window's translations set (translations.h).
void WriteDatesInWindowLanguage(QFileDialog& dialog);
