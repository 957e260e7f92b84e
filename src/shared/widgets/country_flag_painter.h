#pragma once

// The flag of a node's country, painted the same way wherever a country is
// shown (the nodes table, the group editor, the sidebar card, the home page's
// picker and outlet card, the traffic ranking, the group list). The code goes
// through flagAssetCode: trimmed, lower-cased, "uk" read as "gb", and only two
// letters a to z make a flag; anything else gets the grey place-marker. No
// flag artwork ships yet, so a flag is a 4:3 tile tinted per country that
// carries the code.

#include <QColor>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace zarv {

struct RegionBadgeColors {
  QColor light; // top-left of the tile
  QColor dark;  // bottom-right
};

// The tint of a code, upper- or lower-case alike; a fixed blue without one.
RegionBadgeColors regionBadgeColors(const QString &code);

// What a flag of `size` takes: size wide, 0.75 × size high.
QSizeF countryFlagSize(qreal size);

// Paints the flag of `country` (as stored on a node: any case, blanks, may be
// empty) into `rect`: a flag rect.width() wide and 0.75 of that high, centred
// vertically; or the place-marker, fitted into the rect, when the code makes
// no flag.
void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country);

} // namespace zarv
