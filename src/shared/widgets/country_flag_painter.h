#pragma once

// The flag of a node's country, painted the same way wherever a country is
// shown (the nodes table, the group editor, the sidebar card, the home page's
// picker and outlet card, the traffic ranking, the group list). The code goes
// through flagAssetCode: trimmed, lower-cased, "uk" read as "gb", and only two
// letters a to z make a flag. Its picture is the application's vector image
// "assets/flags/svg/<code>.svg", drawn at the device pixels it covers (sharp
// at every size and pixel ratio); a code that is no flag, or has no picture,
// gets the grey place-marker.
//
// Reading and drawing a picture can take hundreds of milliseconds for the
// most detailed flags, so it happens on a worker the first time a code is
// painted at a size: that paint leaves the place empty, and the widget it
// painted on is repainted once the picture is ready. Later paints draw the
// kept image, one to one, without scaling.

#include <QObject>
#include <QSizeF>
#include <QString>

class QPainter;
class QRectF;

namespace zarv {

// What a flag of `size` takes: size wide, 0.75 × size high.
QSizeF countryFlagSize(qreal size);

// The folder that holds "assets/flags/svg": the application's data folder
// beside its executable unless set. Setting it forgets the pictures read so
// far and drops those still being drawn. Interface thread only, as the
// painting.
void setCountryFlagAssetRoot(const QString &assetRoot);
QString countryFlagAssetRoot();

// Paints the flag of `country` (as stored on a node: any case, blanks, may be
// empty) into `rect`: the picture rect.width() wide and 0.75 of that high,
// with rounded corners, centred vertically; or the place-marker, fitted into
// the rect, when the code makes no flag.
void paintCountryFlag(QPainter &painter, const QRectF &rect, const QString &country);

// The pictures being drawn on workers, for views and tests that wait for
// them. Each file is read once per asset folder: a picture is drawn again
// (at another size or pixel ratio) from the text read the first time, and a
// code whose file was missing or unreadable stays the place-marker.
class CountryFlagPictures : public QObject {
  Q_OBJECT
public:
  static CountryFlagPictures &instance();
  // Pictures asked for by a paint and not drawn yet.
  bool pending() const;

Q_SIGNALS:
  // Some pictures were drawn (or found missing); views that asked for them
  // have been told to repaint.
  void ready();

private:
  using QObject::QObject;
};

} // namespace zarv
