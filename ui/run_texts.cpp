/*
 * Turns the numbers, codes and names of a run's events into the sentences the window shows. The
 * functions are static and keep no state, so each call looks its text up afresh in the
 * translations installed at that moment. Numbers written through QLocale follow the default
 * locale, which TTranslations may have changed. An empty string means there is nothing to show.
 */
#include "run_texts.h"

#include "local_paths.h"
#include "run_words.h"
#include "tool_text.h"

#include <QLocale>

#include <string.h>

namespace {

// The system's reason for an errno, in the user's language where the system has it.
QString SystemReason(int error) { return QString::fromLocal8Bit(::strerror(error)); }

}  // namespace

QString TRunTexts::BoxText(TRunBox box) {
  switch (box) {
    case TRunBox::CantConvert: return tr("Can't convert file.");
    case TRunBox::CantStart: return tr("Can't start to convert video.");
    case TRunBox::Success: return tr("Success conversion, Output files save in the output folder.");
    case TRunBox::Stopped: return tr("Conversion stopped.");
  }
  return {};
}

// The match is exact, case included; any other caption comes back untranslated.
QString TRunTexts::Caption(const std::string& caption) {
  if (caption == "INFORMATION") return tr("INFORMATION");
  if (caption == "ERROR") return tr("ERROR");
  return QString::fromStdString(caption);
}

QString TRunTexts::FileCounter(int number, int count) {
  const QLocale locale;
  return tr("File %1 of %2").arg(locale.toString(number), locale.toString(count));
}

QString TRunTexts::TimeLeft(std::optional<int64_t> seconds) {
  if (!seconds) return {};
  const TTimeLeft left = ShownTimeLeft(*seconds);
  // The order of the tests matters: seconds above zero win over the other parts, then zero hours
  // gives the minutes form, so 0 h 0 min reads "about 0 min left". The %n count lets a translation
  // choose its plural form.
  if (left.Seconds > 0) return tr("about %n s left", nullptr, static_cast<int>(left.Seconds));
  if (left.Hours == 0) return tr("about %n min left", nullptr, static_cast<int>(left.Minutes));
  if (left.Minutes == 0) return tr("about %n h left", nullptr, static_cast<int>(left.Hours));
  const QLocale locale;
  return tr("about %1 h %2 min left").arg(locale.toString(left.Hours), locale.toString(left.Minutes));
}

QString TRunTexts::Paused() { return tr("Paused"); }

QString TRunTexts::StatusLine(const TStepStatus& status) {
  const QString name = PathText(status.OutputName);
  // A format that takes more than one step of its own numbers them; the probe is not counted.
  if (status.Steps > 1 && status.Step >= 1) return tr("convert to \"%1\" [step: %2]").arg(name).arg(status.Step);
  return tr("convert to \"%1\"").arg(name);
}

QString TRunTexts::Reason(const TFailureReason& reason) {
  using TCode = TFailureReason::TCode;
  // Which fields of the reason are read depends on its code: SpawnFailed takes Tool and Error,
  // while ToolSaid takes only Text.
  switch (reason.Code) {
    case TCode::SourceGone: return tr("The source file is not there any more.");
    case TCode::NoFreeName: return tr("Every name for the output file is taken.");
    case TCode::NoTempName: return tr("Can't create temp file \"%1\".").arg(PathText(reason.Path));
    case TCode::ToolSaid:
      return reason.Text.empty() ? tr("The tool ended without a reason.") : QString::fromStdString(reason.Text);
    case TCode::ToolSignalled: {
      // The signal's name is the system's, in the user's language where the system has it.
      const QString name = ::sigdescr_np(reason.Number) ? QString::fromLocal8Bit(::strsignal(reason.Number))
                                                         : QString::fromStdString(SignalDescription(reason.Number));
      return tr("%1 stopped unexpectedly (signal %2, %3)")
          .arg(QString::fromStdString(reason.Tool), QString::number(reason.Number), name);
    }
    case TCode::NoTool: return tr("no tool to start");
    case TCode::NoPipe: return tr("cannot create a pipe: %1").arg(SystemReason(reason.Error));
    case TCode::NoOutputPipe: return tr("cannot set up the output pipe: %1").arg(SystemReason(reason.Error));
    case TCode::SpawnFailed: return PathText(reason.Tool) + QStringLiteral(": ") + SystemReason(reason.Error);
    case TCode::FolderFailed: return PathText(reason.Path) + QStringLiteral(": ") + SystemReason(reason.Error);
  }
  return {};
}

QString TRunTexts::FormatName(const TOutputFormat& format) {
  // The lookup uses the context the format names are filed under, not this class's own, and
  // returns ItemText itself when no translation is found. A null ItemText gives an empty name.
  return format.ItemText ? QCoreApplication::translate(FormatNameContext, format.ItemText) : QString();
}
