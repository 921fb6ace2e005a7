/*
 * Answers the help and version options on the console. A plain scan of the raw arguments decides
 * first whether either was asked for, so an ordinary start returns without creating a Qt
 * application object here; only then does Qt's parser produce the answer.
 */
#include "command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>

#include <cstdio>
#include <string_view>

namespace {

// Only these exact spellings count, and the scan stops at "--" because what follows are file
// names.
bool AsksForInfo(int argc, char** argv) {
  for (int index = 1; index < argc; ++index) {
    const std::string_view argument(argv[index]);
    if (argument == "--") return false;
    if (argument == "-h" || argument == "--help" || argument == "-v" || argument == "--version") return true;
  }
  return false;
}

}  // namespace

std::optional<int> AnswerInfoOptions(int argc, char** argv) {
  if (!AsksForInfo(argc, argv)) return std::nullopt;
  // Needed by the parser, which takes the arguments and the application's name from it; it is gone
  // again when the function returns.
  QCoreApplication application(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Quellivo"));
  QCoreApplication::setApplicationVersion(QStringLiteral(QUELLIVO_VERSION));
  QCommandLineParser parser;
  parser.setApplicationDescription(
      QStringLiteral("Converts videos to DivX and DivX videos to other formats, in a window.\n"
                     "The files given are added to the lists: .divx files to the DivX Decoder tab,\n"
                     "other videos to the DivX Encoder tab. A file whose name begins with - goes after --."));
  const QCommandLineOption help = parser.addHelpOption();
  const QCommandLineOption version = parser.addVersionOption();
  parser.addPositionalArgument(QStringLiteral("files"), QStringLiteral("Videos to add to the lists."),
                               QStringLiteral("[--] [files...]"));
  // Qt's own options (-platform) are unknown here; the ones asked for are read all the same.
  parser.parse(QCoreApplication::arguments());
  // Version is tested first, so it wins when both options are given.
  if (parser.isSet(version)) {
    std::printf("quellivo %s\n", QUELLIVO_VERSION);
  } else if (parser.isSet(help)) {
    std::fputs(parser.helpText().toLocal8Bit().constData(), stdout);
  } else {
    return std::nullopt;
  }
  std::fflush(stdout);
  return 0;
}
