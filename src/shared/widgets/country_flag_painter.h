#pragma once

// The flag of a node's country, painted the same way wherever a country is
// shown (the nodes table, the group editor, the sidebar card, the home page's
// picker and outlet card, the traffic ranking, the group list). The code goes
// through flagAssetCode: trimmed, lower-cased, "uk" read as "gb", and only two
// letters a to z make a flag. Its picture is the application's
// "assets/flags/png/<code>.png"; a code that is no flag, or has no picture,
// gets the grey place-marker.

#include <QImage>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace zarv {

// What a flag of `size` takes: size wide, 0.75 × size high.
QSizeF countryFlagSize(qreal size);

// The folder that holds "assets/flags/png": the application's data folder
// beside its executable unless set. Setting it forgets the pictures read so
// far. Interface thread only, as the painting.
void setCountryFlagAssetRoot(const QString &assetRoot);
QString countryFlagAssetRoot();

// The picture of a flag code as flagAssetCode gives it ("gb"); a null image
// when the code has none. Each code's file is read once: painting never
// touches the disk again for it, whether it was found or not.
QImage countryFlagPicture(const QString &flagCode);

// Paints the flag of `country` (as stored on a node: any case, blanks, may be
// empty) into `rect`: the picture scaled smoothly to rect.width() wide and
// 0.75 of that high, with rounded corners, centred vertically; or the
// place-marker, fitted into the rect, when the code makes no flag.
void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country);

} // namespace zarv
