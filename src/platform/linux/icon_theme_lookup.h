#pragma once

// Finds the image file of a named application icon in the freedesktop icon
// themes and the legacy pixmaps folder. The index is built once per lookup
// object; make a new one to see icons installed since.

#include <QHash>
#include <QString>
#include <QStringList>

namespace zarv {

class IconThemeLookup {
public:
  // Searches `<dir>/icons` and `<dir>/pixmaps` of each data folder, in order.
  explicit IconThemeLookup(QStringList dataDirs);

  // The best file for an icon name: a PNG of 48 pixels or more (the smallest
  // such), else the largest smaller PNG, else a scalable SVG, else an XPM;
  // "hicolor" before other themes, themes before pixmaps, earlier data
  // folders first. Empty when there is none. An absolute path is returned
  // when that file exists.
  QString find(const QString &iconName);

private:
  struct Candidate {
    QString path;
    int rank = -1;
  };
  void buildIndex();
  void offer(const QString &name, const QString &path, int rank);

  QStringList m_dataDirs;
  QHash<QString, Candidate> m_index;
  bool m_built = false;
};

} // namespace zarv
