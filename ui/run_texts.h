#pragma once

#include <QCoreApplication>
#include <QString>

#include <string>

// The texts the engine hands the window (box texts and captions, the program's own reasons,
// the status line, the file counter and the time left, the format items), in the language
// of the translations installed (translations.h). The engine, which links no Qt, composes
// them in English; here each known text, or text of a known form ("File 2 of 3", "convert to
// "clip.mp4""), is put into the window's language. Anything else, such as a tool's own words
// or the system's reason why a tool could not start, stays as it was written.
class TRunTexts {
  Q_DECLARE_TR_FUNCTIONS(TRunTexts)
public:
  static QString Translate(const std::string& text);

private:
  static QString Composed(const QString& text);  // the known forms with numbers or names in them
};

// The engine's text in the window's language.
inline QString RunText(const std::string& text) { return TRunTexts::Translate(text); }
