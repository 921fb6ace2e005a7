#include "run_texts.h"

#include "convert_engine.h"
#include "tool_text.h"
#include "window_ops.h"

#include <QRegularExpression>

#include <string.h>

#include <string_view>

namespace {

// Each fixed text as the engine spells it, beside the same text as the translations know it
// (lupdate reads only literals). The check below keeps the two spellings equal.
struct TFixedText {
  const char* Engine;
  const char* Source;
};

constexpr TFixedText FixedTexts[] = {
    {TWindowOps::CantConvertText, QT_TRANSLATE_NOOP("TRunTexts", "Can't convert file.")},
    {TWindowOps::CantStartText, QT_TRANSLATE_NOOP("TRunTexts", "Can't start to convert video.")},
    {TWindowOps::SuccessText,
     QT_TRANSLATE_NOOP("TRunTexts", "Success conversion, Output files save in the output folder.")},
    {TWindowOps::StoppedText, QT_TRANSLATE_NOOP("TRunTexts", "Conversion stopped.")},
    {TWindowOps::PausedText, QT_TRANSLATE_NOOP("TRunTexts", "Paused")},
    {"INFORMATION", QT_TRANSLATE_NOOP("TRunTexts", "INFORMATION")},
    {"ERROR", QT_TRANSLATE_NOOP("TRunTexts", "ERROR")},
    {TConvertEngine::SourceGoneReason, QT_TRANSLATE_NOOP("TRunTexts", "The source file is not there any more.")},
    {TConvertEngine::NoFreeNameReason, QT_TRANSLATE_NOOP("TRunTexts", "Every name for the output file is taken.")},
    {NoReasonText, QT_TRANSLATE_NOOP("TRunTexts", "The tool ended without a reason.")},
    {"no tool to start", QT_TRANSLATE_NOOP("TRunTexts", "no tool to start")},
    // The format items that hold words; the others are names ("Xvid", "DVD (PAL)").
    {"MEPG4 (MP4)", QT_TRANSLATE_NOOP("TRunTexts", "MEPG4 (MP4)")},
    {"3GP (mobile)", QT_TRANSLATE_NOOP("TRunTexts", "3GP (mobile)")},
    {"MP3 (audio only)", QT_TRANSLATE_NOOP("TRunTexts", "MP3 (audio only)")},
};

constexpr bool SpelledAlike() {
  for (const TFixedText& text : FixedTexts)
    if (std::string_view(text.Engine) != std::string_view(text.Source)) return false;
  return true;
}
static_assert(SpelledAlike(), "a fixed text of the engine differs from its translation source");

// The whole of text matched by pattern, or an invalid match.
QRegularExpressionMatch WholeMatch(const QString& pattern, const QString& text) {
  const QRegularExpression expression(QRegularExpression::anchoredPattern(pattern),
                                      QRegularExpression::DotMatchesEverythingOption);
  return expression.match(text);
}

}  // namespace

QString TRunTexts::Translate(const std::string& text) {
  for (const TFixedText& fixed : FixedTexts)
    if (text == fixed.Engine) return QCoreApplication::translate("TRunTexts", fixed.Source);
  return Composed(QString::fromStdString(text));
}

QString TRunTexts::Composed(const QString& text) {
  QRegularExpressionMatch match;
  const auto matches = [&](const char* pattern) {
    match = WholeMatch(QString::fromLatin1(pattern), text);
    return match.hasMatch();
  };
  const auto number = [&](int group) { return match.captured(group).toInt(); };
  if (matches("File (\\d+) of (\\d+)")) return tr("File %1 of %2").arg(match.captured(1), match.captured(2));
  if (matches("about (\\d+) s left")) return tr("about %n s left", nullptr, number(1));
  if (matches("about (\\d+) min left")) return tr("about %n min left", nullptr, number(1));
  if (matches("about (\\d+) h left")) return tr("about %n h left", nullptr, number(1));
  if (matches("about (\\d+) h (\\d+) min left"))
    return tr("about %1 h %2 min left").arg(match.captured(1), match.captured(2));
  // The status line; a later step of a format that takes two is numbered.
  if (matches("convert to \"(.*)\" \\[step: (\\d+)\\]"))
    return tr("convert to \"%1\" [step: %2]").arg(match.captured(1), match.captured(2));
  if (matches("convert to \"(.*)\"")) return tr("convert to \"%1\"").arg(match.captured(1));
  // Reasons of the program's own; the signal's name is the system's, in the user's language
  // where the system has it (strsignal follows the locale the program was started in).
  if (matches("(.+) stopped unexpectedly \\(signal (\\d+), (.*)\\)")) {
    const int signal = number(2);
    const QString name = ::sigdescr_np(signal) ? QString::fromLocal8Bit(::strsignal(signal)) : match.captured(3);
    return tr("%1 stopped unexpectedly (signal %2, %3)").arg(match.captured(1), match.captured(2), name);
  }
  if (matches("Can't create temp file \"(.*)\"\\.")) return tr("Can't create temp file \"%1\".").arg(match.captured(1));
  if (matches("cannot create a pipe: (.*)")) return tr("cannot create a pipe: %1").arg(match.captured(1));
  if (matches("cannot set up the output pipe: (.*)"))
    return tr("cannot set up the output pipe: %1").arg(match.captured(1));
  return text;
}
