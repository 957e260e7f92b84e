#include "features/nodes/models/node_name.h"

#include "base/exceptions.h"
#include "base/i18n/app_i18n.h"
#include "base/text/bounded_text.h"
#include "base/text/reading_direction.h"

namespace zarv {

QString cleanNodeName(const QString &name) {
  // Past what the cap's characters can take only the trim can still matter:
  // a megabyte of name costs nothing more.
  QString out = oneLineName(name, kMaxNameUnits);
  if (exceedsCharacters(out, kMaxNodeNameLength)) {
    out = cutToCharacters(out, kMaxNodeNameLength).trimmed();
  }
  return out;
}

QString typedNodeName(const QString &name, NameOwner owner) {
  const QString out = oneLineName(name, kMaxNameUnits);
  if (exceedsCharacters(out, kMaxNodeNameLength)) {
    const QString text = owner == NameOwner::node
                             ? AppI18n::pickCurrent(QStringLiteral("A node name can be at most %1 characters long"),
                                                    QStringLiteral("节点名称最多 %1 个字符"))
                             : AppI18n::pickCurrent(QStringLiteral("A group name can be at most %1 characters long"),
                                                    QStringLiteral("节点组名称最多 %1 个字符"));
    throw FormatException(text.arg(kMaxNodeNameLength));
  }
  return out;
}

QString isolatedName(const QString &name) {
  // A name stored before these checks, or by hand, may be of any length and
  // hold direction controls: what is shown is its bounded prefix without them.
  return isolatedRun(drawnEmojiText(shownName(name)));
}

} // namespace zarv
