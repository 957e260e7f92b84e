#include "platform/linux/icon_theme_lookup.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace zarv {
namespace {

// Higher is better. Within a source, a PNG of at least 48 pixels wins (the
// smaller the better), then smaller PNGs (the larger the better), then SVG,
// then XPM. Sources are ranked by their order.
int formatRank(const QString &suffix, int size) {
  if (suffix == QLatin1String("png")) {
    if (size >= 48) {
      return 3000 - std::min(size, 999);
    }
    return 1000 + size;
  }
  if (suffix == QLatin1String("svg")) {
    return 900;
  }
  if (suffix == QLatin1String("xpm")) {
    return 100;
  }
  return -1;
}

// "48x48", "48x48@2", "48" give 48; "scalable" and anything else give 0.
int sizeOf(const QString &dirName) {
  const QString head = dirName.section(QLatin1Char('@'), 0, 0).section(QLatin1Char('x'), 0, 0);
  bool ok = false;
  const int size = head.toInt(&ok);
  return ok ? size : 0;
}

} // namespace

IconThemeLookup::IconThemeLookup(QStringList dataDirs) : m_dataDirs(std::move(dataDirs)) {}

void IconThemeLookup::offer(const QString &name, const QString &path, int rank) {
  auto it = m_index.find(name);
  if (it == m_index.end()) {
    m_index.insert(name, Candidate{path, rank});
  } else if (rank > it->rank) {
    it->path = path;
    it->rank = rank;
  }
}

void IconThemeLookup::buildIndex() {
  m_built = true;
  const QStringList imageFilters{QStringLiteral("*.png"), QStringLiteral("*.svg"), QStringLiteral("*.xpm")};
  // Each source gets a band of ranks; earlier sources outrank later ones.
  int band = 1000000;
  auto indexFolder = [&](const QString &folder, int size) {
    const QDir dir(folder);
    for (const QFileInfo &file : dir.entryInfoList(imageFilters, QDir::Files | QDir::Readable)) {
      const int rank = formatRank(file.suffix().toLower(), size);
      if (rank >= 0) {
        offer(file.completeBaseName(), file.absoluteFilePath(), band + rank);
      }
    }
  };
  for (const QString &dataDir : m_dataDirs) {
    const QDir icons(QDir(dataDir).filePath(QStringLiteral("icons")));
    QStringList themes = icons.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    if (themes.removeAll(QStringLiteral("hicolor")) > 0) {
      themes.prepend(QStringLiteral("hicolor"));
    }
    for (const QString &theme : themes) {
      band -= 10000;
      const QDir themeDir(icons.filePath(theme));
      for (const QString &first : themeDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QDir firstDir(themeDir.filePath(first));
        if (first == QLatin1String("apps")) {
          // Layout <theme>/apps/<size>/.
          for (const QString &size : firstDir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            indexFolder(firstDir.filePath(size), sizeOf(size));
          }
        } else if (firstDir.exists(QStringLiteral("apps"))) {
          // Layout <theme>/<size>/apps/.
          indexFolder(firstDir.filePath(QStringLiteral("apps")), sizeOf(first));
        }
      }
    }
  }
  for (const QString &dataDir : m_dataDirs) {
    band -= 10000;
    indexFolder(QDir(dataDir).filePath(QStringLiteral("pixmaps")), 0);
  }
}

QString IconThemeLookup::find(const QString &iconName) {
  const QString name = iconName.trimmed();
  if (name.isEmpty()) {
    return QString();
  }
  if (QDir::isAbsolutePath(name)) {
    return QFileInfo(name).isFile() ? name : QString();
  }
  if (!m_built) {
    buildIndex();
  }
  // "name.png" in a desktop file still names the themed icon "name".
  QString key = name;
  for (const char *suffix : {".png", ".svg", ".xpm"}) {
    if (key.endsWith(QLatin1String(suffix))) {
      key.chop(4);
    }
  }
  return m_index.value(key).path;
}

} // namespace zarv
