#include "app/qt_texts_translation.h"

#include "base/i18n/app_i18n.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace zarv {

namespace {

// The one translator, a child of the application object so that it goes
// with it; none before an application exists.
QTranslator *qtTextsTranslator() {
  QCoreApplication *application = QCoreApplication::instance();
  if (application == nullptr) {
    return nullptr;
  }
  static const QString name = QStringLiteral("zarv-qt-texts");
  auto *translator = application->findChild<QTranslator *>(name, Qt::FindDirectChildrenOnly);
  if (translator == nullptr) {
    translator = new QTranslator(application);
    translator->setObjectName(name);
  }
  return translator;
}

} // namespace

bool QtTextsTranslation::use(const QString &language) {
  QTranslator *translator = qtTextsTranslator();
  if (translator == nullptr) {
    return false;
  }
  // The locale Qt's texts follow: Latin has none of its own and reads English.
  const QLocale locale = AppI18n::localeFor(language);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  QCoreApplication::removeTranslator(translator);
  if (locale.language() == QLocale::English) {
    // Qt's texts are English already; an empty translator stands for none.
    (void)translator->load(QString());
    return false;
  }
  // Tries the locale's forms from the most particular (zh_Hans_CN, zh_CN)
  // to the language alone; a failed load leaves the translator empty.
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    return false;
  }
  return QCoreApplication::installTranslator(translator);
}

} // namespace zarv
