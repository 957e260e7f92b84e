/*
 * Decides which exit addresses are near enough to share one marker and groups them. Points are
 * first reduced to one per address and sorted, then each joins the first group in which it matches
 * every member, or starts its own. The match runs from codes to city to distance, so the
 * trigonometry is reached only when the names agree.
 */
#include "features/dashboard/models/outlet_geo_point.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zarv {

namespace {

// Because an empty code matches both "US" and "DE", matching is not transitive; that is why
// grouping compares a point with every member.
bool codesDiffer(const QString &a, const QString &b) {
  const QString left = a.trimmed().toUpper();
  const QString right = b.trimmed().toUpper();
  return !left.isEmpty() && !right.isEmpty() && left != right;
}

// Makes " New   York" and "new york" equal; the static pattern is compiled once.
QString normalisedCity(const QString &city) {
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  return city.trimmed().toLower().replace(spaces, QStringLiteral(" "));
}

double radians(double degrees) { return degrees * std::numbers::pi / 180.0; }

} // namespace

// One degree of latitude gives about 111 km. Longitudes 179 and -179 need no special case: the
// squared sine of half their difference equals that of a 2 degree gap.
double outletDistanceKm(const OutletGeoPoint &a, const OutletGeoPoint &b) {
  const double dLat = radians(b.latitude - a.latitude);
  const double dLon = radians(b.longitude - a.longitude);
  const double sinLat = std::sin(dLat / 2);
  const double sinLon = std::sin(dLon / 2);
  double h = sinLat * sinLat + std::cos(radians(a.latitude)) * std::cos(radians(b.latitude)) * sinLon * sinLon;
  // Rounding can push h just past 1 for opposite points, and asin() would then return NaN.
  h = std::clamp(h, 0.0, 1.0);
  return 12742.0 * std::asin(std::sqrt(h));
}

bool outletSameRegion(const OutletGeoPoint &a, const OutletGeoPoint &b) {
  if (codesDiffer(a.countryCode, b.countryCode) || codesDiffer(a.regionCode, b.regionCode)) {
    return false;
  }
  const QString city = normalisedCity(a.city);
  if (city != normalisedCity(b.city)) {
    return false;
  }
  // Two points named "Paris" 56 km apart match; the same two without a city do not. A named and an
  // unnamed point were already rejected above.
  return outletDistanceKm(a, b) <= (city.isEmpty() ? 1.0 : 75.0);
}

QStringList OutletMapRegion::ips() const {
  QStringList result;
  for (const OutletGeoPoint &point : m_points) {
    result.append(point.ip);
  }
  return result;
}

bool OutletMapRegion::containsIp(const QString &ip) const {
  return std::any_of(m_points.begin(), m_points.end(), [&](const OutletGeoPoint &p) { return p.ip == ip; });
}

// An empty region would match any point, but outletMapRegions() starts each group with one.
bool OutletMapRegion::containsLocation(const OutletGeoPoint &point) const {
  return std::all_of(m_points.begin(), m_points.end(),
                     [&](const OutletGeoPoint &p) { return outletSameRegion(p, point); });
}

QList<OutletMapRegion> outletMapRegions(const QList<OutletGeoPoint> &points) {
  QList<OutletGeoPoint> unique;
  for (const OutletGeoPoint &point : points) {
    // For a repeated address the last entry given wins.
    auto it = std::find_if(unique.begin(), unique.end(), [&](const OutletGeoPoint &p) { return p.ip == point.ip; });
    if (it == unique.end()) {
      unique.append(point);
    } else {
      *it = point;
    }
  }
  std::stable_sort(unique.begin(), unique.end(),
                   [](const OutletGeoPoint &a, const OutletGeoPoint &b) { return a.ip < b.ip; });
  QList<QList<OutletGeoPoint>> groups;
  // With one city's points at 0, 50 and 100 km in this order, the first two share a group. The
  // third is within 75 km of the second but not of the first, so it starts another.
  for (const OutletGeoPoint &point : unique) {
    auto home = std::find_if(groups.begin(), groups.end(), [&](const QList<OutletGeoPoint> &group) {
      return std::all_of(group.begin(), group.end(),
                         [&](const OutletGeoPoint &member) { return outletSameRegion(member, point); });
    });
    if (home == groups.end()) {
      groups.append({point});
    } else {
      home->append(point);
    }
  }
  QList<OutletMapRegion> regions;
  for (QList<OutletGeoPoint> &group : groups) {
    regions.append(OutletMapRegion(std::move(group)));
  }
  return regions;
}

} // namespace zarv
