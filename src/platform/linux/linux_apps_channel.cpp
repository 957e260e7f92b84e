#include "platform/linux/linux_apps_channel.h"

#include "base/async/latest_on_worker.h"
#include "base/async/worker_task.h"
#include "base/exceptions.h"
#include "platform/linux/desktop_entry_index.h"
#include "platform/linux/icon_theme_lookup.h"
#include "platform/linux/proc_process_list.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fontconfig/fontconfig.h>

#include <QCoroTask>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QFileInfo>
#include <QVariantList>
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

// A family name as the font database lists it, without the " [foundry]"
// it adds when two foundries share a family name.
QByteArray fontconfigFamily(const QString &family) {
  const qsizetype foundry = family.lastIndexOf(QLatin1String(" ["));
  if (foundry > 0 && family.endsWith(QLatin1Char(']'))) {
    return family.left(foundry).toUtf8();
  }
  return family.toUtf8();
}

// Whether the family's upright regular face has glyphs for every character.
// The coverage comes from fontconfig's cache, not from opening the face: a
// probe over the families of sixteen scripts would otherwise keep a dozen
// font files and their shaping tables loaded for the life of the process.
bool familyCovers(const QString &family, const QList<char32_t> &characters) {
  FcPattern *pattern = FcPatternCreate();
  const QByteArray name = fontconfigFamily(family);
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8 *>(name.constData()));
  FcObjectSet *objects = FcObjectSetBuild(FC_CHARSET, FC_WEIGHT, FC_SLANT, nullptr);
  FcFontSet *faces = FcFontList(nullptr, pattern, objects);
  FcObjectSetDestroy(objects);
  FcPatternDestroy(pattern);
  if (faces == nullptr) {
    return false;
  }
  // The face a plain font of the family resolves to: upright first, then the
  // weight nearest to regular.
  FcCharSet *coverage = nullptr;
  int bestScore = std::numeric_limits<int>::max();
  for (int i = 0; i < faces->nfont; ++i) {
    FcCharSet *charset = nullptr;
    if (FcPatternGetCharSet(faces->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) {
      continue;
    }
    int weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
    FcPatternGetInteger(faces->fonts[i], FC_WEIGHT, 0, &weight);
    FcPatternGetInteger(faces->fonts[i], FC_SLANT, 0, &slant);
    const int score = (slant == FC_SLANT_ROMAN ? 0 : 1000) + std::abs(weight - FC_WEIGHT_REGULAR);
    if (score < bestScore) {
      bestScore = score;
      coverage = charset;
    }
  }
  const bool complete = coverage != nullptr &&
                        std::all_of(characters.cbegin(), characters.cend(), [coverage](char32_t character) {
                          return FcCharSetHasChar(coverage, character) == FcTrue;
                        });
  FcFontSetDestroy(faces);
  return complete;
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
  const QStringList families = QFontDatabase::families(writingSystemFor(code));
  return std::any_of(families.cbegin(), families.cend(), [&characters](const QString &family) {
    return !QFontDatabase::isPrivateFamily(family) && familyCovers(family, characters);
  });
}

} // namespace

QCoro::Task<QVariant> LinuxAppsChannel::invokeMethod(const QString &method, const QVariant &args) {
  if (method == QLatin1String("fontSupport")) {
    co_return fontSupport(args);
  }
  // The scans read the desktop's files and /proc, and their cost grows with
  // what is installed and running (a menu entry of 20 MB is read whole): on a
  // worker, so the window is never held by a disk. They share nothing with
  // this object, which may be gone when they end.
  if (method == QLatin1String("scanInstalled")) {
    QCoro::Task<QVariant> scanning = onWorker([] {
      LatestOnWorker::passTestSeam(QStringLiteral("Installed applications"));
      return scanInstalled();
    });
    co_return co_await std::move(scanning);
  }
  if (method == QLatin1String("scanRunning")) {
    QCoro::Task<QVariant> scanning = onWorker([] {
      LatestOnWorker::passTestSeam(QStringLiteral("Running processes"));
      return scanRunning();
    });
    co_return co_await std::move(scanning);
  }
  if (method == QLatin1String("iconsForExecutables")) {
    QCoro::Task<QVariant> finding = onWorker([paths = executablePaths(args)] {
      LatestOnWorker::passTestSeam(QStringLiteral("Executable icons"));
      return iconsForExecutables(paths);
    });
    co_return co_await std::move(finding);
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

namespace {

QStringList searchPath() {
  return qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
}

// The icon of an executable: the icon of a menu application that starts it,
// else a themed icon named like the program.
class ExecutableIconResolver {
public:
  ExecutableIconResolver() : m_icons(DesktopEntryIndex::dataDirs()) {
    for (const DesktopEntryIndex::Entry &entry :
         DesktopEntryIndex::scan(DesktopEntryIndex::dataDirs(), searchPath(), m_icons)) {
      if (!entry.iconPath.isEmpty() && !m_byExecutable.contains(entry.execPath)) {
        m_byExecutable.insert(entry.execPath, entry.iconPath);
      }
    }
  }

  QString iconFor(const QString &executable) {
    if (executable.isEmpty()) {
      return QString();
    }
    const QFileInfo info(executable);
    const QString canonical = info.canonicalFilePath();
    for (const QString &key : {executable, canonical}) {
      const auto it = m_byExecutable.constFind(key);
      if (!key.isEmpty() && it != m_byExecutable.constEnd()) {
        return *it;
      }
    }
    return m_icons.find(info.fileName());
  }

  // A process whose executable cannot be read: a themed icon of its name.
  QString iconForName(const QString &name) { return m_icons.find(name); }

private:
  IconThemeLookup m_icons;
  QHash<QString, QString> m_byExecutable;
};

} // namespace

QVariant LinuxAppsChannel::scanInstalled() {
  IconThemeLookup icons(DesktopEntryIndex::dataDirs());
  QVariantList reply;
  for (const DesktopEntryIndex::Entry &entry :
       DesktopEntryIndex::scan(DesktopEntryIndex::dataDirs(), searchPath(), icons)) {
    QVariantMap app;
    app.insert(QStringLiteral("name"), entry.name);
    app.insert(QStringLiteral("exec_path"), entry.execPath);
    app.insert(QStringLiteral("process_name"), entry.processName);
    app.insert(QStringLiteral("icon_path"), entry.iconPath.isEmpty() ? QVariant() : QVariant(entry.iconPath));
    app.insert(QStringLiteral("publisher"), QString());
    reply.append(app);
  }
  return reply;
}

QVariant LinuxAppsChannel::scanRunning() {
  ExecutableIconResolver icons;
  QVariantList reply;
  for (const ProcProcessList::Process &process : ProcProcessList::read()) {
    QVariantMap map;
    map.insert(QStringLiteral("name"), process.name);
    map.insert(QStringLiteral("pid"), process.pid);
    map.insert(QStringLiteral("path"), process.path);
    map.insert(QStringLiteral("icon"), process.path.isEmpty() ? icons.iconForName(process.name) : icons.iconFor(process.path));
    reply.append(map);
  }
  return reply;
}

QStringList LinuxAppsChannel::executablePaths(const QVariant &args) {
  QStringList paths;
  if (args.metaType() == QMetaType::fromType<QStringList>()) {
    paths = args.toStringList();
  } else if (args.metaType() == QMetaType::fromType<QVariantList>()) {
    for (const QVariant &value : args.toList()) {
      if (value.metaType() != QMetaType::fromType<QString>()) {
        throw ArgumentError(QStringLiteral("iconsForExecutables expects executable paths"));
      }
      paths.append(value.toString());
    }
  } else {
    throw ArgumentError(QStringLiteral("iconsForExecutables expects executable paths"));
  }
  return paths;
}

QVariant LinuxAppsChannel::iconsForExecutables(const QStringList &paths) {
  ExecutableIconResolver icons;
  QVariantMap reply;
  for (const QString &path : paths) {
    const QString icon = icons.iconFor(path);
    if (!icon.isEmpty()) {
      reply.insert(path, icon);
    }
  }
  return reply;
}

} // namespace zarv
