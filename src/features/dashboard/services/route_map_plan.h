#pragma once

// What the world map's route layer draws, worked out without drawing: the
// markers of the source, the front proxy, the node and the exit regions, the
// arcs between them with their share of the reveal and their arrows, in the
// card's 2:1 drawing area (longitudes -180..180 across, latitudes 85 north to
// 65 south down). The card's painter only turns this into strokes and text.

#include "features/dashboard/models/outlet_geo_point.h"

#include <QColor>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include <optional>

namespace zarv {

namespace route_colours {
inline const QColor source{0x22, 0xC5, 0x5E}; // green
inline const QColor relay{0xF5, 0x9E, 0x0B};  // amber: front proxy, relay, recent node
inline const QColor exit{0x60, 0xA5, 0xFA};   // blue: node as exit, exits, arcs
} // namespace route_colours

struct RouteMapLabels {
  QString source;
  QString front;
  QString relay;
  QString node;
  QString recentNode;
  QString exit;
};

struct RouteMapInput {
  std::optional<OutletGeoPoint> source;
  std::optional<OutletGeoPoint> node;
  QList<OutletGeoPoint> egress;
  bool loadBalance = false;
  std::optional<QString> latestEgressIp;
  std::optional<OutletGeoPoint> front;
  double reveal = 0; // 0..1
  double flow = 0;   // 0..1
  RouteMapLabels labels;

  bool operator==(const RouteMapInput &other) const;
};

struct RouteMapArrow {
  double position = 0; // along the curve, 0..1
  double opacity = 1;
};

struct RouteMapSegment {
  QPointF from;
  QPointF to;
  int index = 0;
  double share = 0; // the drawn part of the curve
  bool muted = false;
  QList<RouteMapArrow> arrows;
};

struct RouteMapMarker {
  QPointF position;
  QColor colour;
  double opacity = 1;
  QString text; // first line: label · city; further lines: the addresses
  int maxLines = 2;
  bool labelLeft = false;
};

struct RouteMapPlan {
  QList<RouteMapSegment> segments; // route arcs, then exit arcs
  QList<RouteMapMarker> markers;   // in drawing order
  int segmentCount = 0;
};

// x = (longitude + 180) / 360 × width; y = clamp(85 − latitude, 0, 150) / 150 × height.
QPointF routeMapPosition(const OutletGeoPoint &point, const QSizeF &size);
// 0 when n < 1, else t·n − i within 0..1.
double outletRouteSegmentExtent(int index, int count, double progress);
// The node is set and some exit has another address.
bool outletNodeIsRelay(const std::optional<OutletGeoPoint> &node, const QList<OutletGeoPoint> &egress);

RouteMapPlan planRouteMap(const RouteMapInput &input, const QSizeF &size);

// The control point of an arc: the midpoint raised by 16 % of the chord,
// at most 40 px.
QPointF routeArcControl(const QPointF &from, const QPointF &to);

// The label's box for a marker at `at`: the first candidate position that
// overlaps no placed box (each grown by 6 px), else the candidate that
// overlaps them least; the box is added to `placed`. Kept at least 4 px
// inside the area.
QRectF placeRouteLabel(const QPointF &at, const QSizeF &text, const QSizeF &area, bool labelLeft,
                       QList<QRectF> &placed);
// The number of lines a marker's text may use in an area of this height.
int routeLabelMaxLines(int maxLines, double areaHeight);
// The widest a marker's text may be laid out.
double routeLabelMaxWidth(int maxLines, double areaWidth);

} // namespace zarv
