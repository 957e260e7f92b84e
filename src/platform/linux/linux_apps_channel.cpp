#include "platform/linux/linux_apps_channel.h"

#include "core/exceptions.h"

#include <algorithm>

#include <QCoroTask>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QRawFont>
#include <QVariantMap>

namespace zarv {

namespace {

// The script whose fonts can show a language's sample. Codes outside the
// application's list are checked against every installed family.
QFontDatabase::WritingSystem writingSystemFor(const QString &code) {
  static const QHash<QString, QFontDatabase::WritingSystem> systems = {
      {QStringLiteral("zh"), QFontDatabase::SimplifiedChinese},
      {QStringLiteral("en"), QFontDatabase::Latin},
      {QStringLiteral("ru"), QFontDatabase::Cyrillic},
      {QStringLiteral("ko"), QFontDatabase::Korean},
      {QStringLiteral("ja"), QFontDatabase::Japanese},
      {QStringLiteral("ar"), QFontDatabase::Arabic},
      {QStringLiteral("th"), QFontDatabase::Thai},
      {QStringLiteral("hi"), QFontDatabase::Devanagari},
      {QStringLiteral("es"), QFontDatabase::Latin},
      {QStringLiteral("la"), QFontDatabase::Latin},
      {QStringLiteral("de"), QFontDatabase::Latin},
      {QStringLiteral("it"), QFontDatabase::Latin},
      {QStringLiteral("pt"), QFontDatabase::Latin},
      {QStringLiteral("tr"), QFontDatabase::Latin},
      {QStringLiteral("vi"), QFontDatabase::Vietnamese},
      {QStringLiteral("id"), QFontDatabase::Latin},
  };
  return systems.value(code, QFontDatabase::Any);
}

// Whether one installed family of the script has glyphs for all characters
// of the sample. Fallback between families is not counted: text set in one
// font must not mix in boxes.
bool canRender(const QString &code, const QString &sample) {
  QList<char32_t> characters;
  for (const char32_t character : sample.toUcs4()) {
    if (!QChar::isSpace(character) && !characters.contains(character)) {
      characters.append(character);
    }
  }
  if (characters.isEmpty()) {
    return true;
  }
  const QFontDatabase::WritingSystem system = writingSystemFor(code);
  const QStringList families = QFontDatabase::families(system);
  for (const QString &family : families) {
    if (QFontDatabase::isPrivateFamily(family)) {
      continue;
    }
    const QRawFont font = QRawFont::fromFont(QFont(family), system);
    if (!font.isValid()) {
      continue;
    }
    const bool complete = std::all_of(characters.cbegin(), characters.cend(),
                                      [&font](char32_t character) { return font.supportsCharacter(character); });
    if (complete) {
      return true;
    }
  }
  return false;
}

} // namespace

QCoro::Task<QVariant> LinuxAppsChannel::invokeMethod(const QString &method, const QVariant &args) {
  // "scanInstalled", "scanRunning" and "iconsForExecutables" join here, each
  // with its own handler.
  if (method == QLatin1String("fontSupport")) {
    co_return fontSupport(args);
  }
  throw ArgumentError(QStringLiteral("Unknown method on zarv/linux_apps: %1").arg(method));
}

QVariant LinuxAppsChannel::fontSupport(const QVariant &args) const {
  if (args.metaType() != QMetaType::fromType<LanguageSamples>()) {
    throw ArgumentError(QStringLiteral("fontSupport expects language samples"));
  }
  // The font database exists only with a GUI application.
  if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()) == nullptr) {
    throw StateError(QStringLiteral("fontSupport needs a running GUI application"));
  }
  QVariantMap reply;
  for (const auto &[code, sample] : args.value<LanguageSamples>()) {
    reply.insert(code, canRender(code, sample));
  }
  return reply;
}

} // namespace zarv
