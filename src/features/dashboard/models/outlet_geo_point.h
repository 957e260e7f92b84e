#pragma once

// One geolocated public address, and the grouping of nearby exit addresses
// into the regions the world map draws as one marker.

#include <QList>
#include <QString>
#include <QStringList>

namespace zarv {

struct OutletGeoPoint {
  QString ip; // canonical text form; the identity of the point
  QString city;
  double latitude = 0;  // degrees, |latitude| <= 90
  double longitude = 0; // degrees, |longitude| <= 180
  QString countryCode;
  QString regionCode;

  bool operator==(const OutletGeoPoint &other) const = default;
};

// The name a marker gives the point: its city, or its address when the city
// is not known.
inline QString outletPlaceName(const OutletGeoPoint &point) { return point.city.isEmpty() ? point.ip : point.city; }

// Same country and region (an empty code matches any), the same city after
// normalising, and close enough: 75 km within a named city, 1 km without one.
bool outletSameRegion(const OutletGeoPoint &a, const OutletGeoPoint &b);
// Great-circle distance in kilometres (haversine on a 6371 km sphere).
double outletDistanceKm(const OutletGeoPoint &a, const OutletGeoPoint &b);

class OutletMapRegion {
public:
  explicit OutletMapRegion(QList<OutletGeoPoint> points) : m_points(std::move(points)) {}
  const QList<OutletGeoPoint> &points() const { return m_points; }
  QStringList ips() const;
  bool containsIp(const QString &ip) const;
  // Every point of the region is in the same region as `point`.
  bool containsLocation(const OutletGeoPoint &point) const;

private:
  QList<OutletGeoPoint> m_points;
};

// One point per address, sorted by address, grouped greedily: the result does
// not depend on the order of the input.
QList<OutletMapRegion> outletMapRegions(const QList<OutletGeoPoint> &points);

} // namespace zarv
