#include "translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

// The compiled translations live in the static library's resources, which need a call to be
// linked in.
static void InitTranslationResources() { Q_INIT_RESOURCE(quellivo_translations); }

TTranslations::TTranslations(const QLocale& locale) {
  InitTranslationResources();
  const auto install = [this, &locale](const QString& name, const QString& folder) {
    auto translator = std::make_unique<QTranslator>();
    // Tries the locale's languages in the user's order (LANGUAGE first), then each without
    // its country.
    if (!translator->load(locale, name, QStringLiteral("_"), folder)) return false;
    if (!QCoreApplication::installTranslator(translator.get())) return false;
    FInstalled.push_back(std::move(translator));
    return true;
  };
  FWindowTranslated = install(QStringLiteral("quellivo"), QStringLiteral(":/quellivo/translations"));
  // The language chosen from LANGUAGE may not be the one of LC_TIME or LANG, which Qt's locale
  // follows: the window's language becomes the default locale, so dialogs write dates in it.
  if (FWindowTranslated) {
    const QLocale chosen(FInstalled.back()->language());
    if (chosen.language() != QLocale().language()) {
      FFormerDefault = QLocale();
      QLocale::setDefault(chosen);
    }
  }
  // Qt's own texts in the user's language even where the window has no translation of its
  // own: a file dialog is easier to work in one's own language.
  install(QStringLiteral("qtbase"), QLibraryInfo::path(QLibraryInfo::TranslationsPath));
}

TTranslations::~TTranslations() {
  if (FFormerDefault) QLocale::setDefault(*FFormerDefault);
  for (const auto& translator : FInstalled) QCoreApplication::removeTranslator(translator.get());
}
