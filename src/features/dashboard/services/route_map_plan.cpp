/*
 * Turns geolocated points into the geometry of the route map. planRouteMap first lists the route's
 * markers in travel order, then lets the reveal progress run along the legs between them, and
 * finally fans out to the exit regions that the node marker does not already stand for. The label
 * helpers work apart from the plan: they size a marker's text and find room for it among boxes
 * already placed, so the caller must pass the same list for the labels of one drawing.
 */
#include "features/dashboard/services/route_map_plan.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace zarv {

// The labels are compared field by field, so a field added to RouteMapInput or RouteMapLabels must
// be added here too; otherwise a change of it alone compares as equal.
bool RouteMapInput::operator==(const RouteMapInput &other) const {
  return source == other.source && node == other.node && egress == other.egress &&
         loadBalance == other.loadBalance && latestEgressIp == other.latestEgressIp && front == other.front &&
         reveal == other.reveal && flow == other.flow && labels.source == other.labels.source &&
         labels.front == other.labels.front && labels.relay == other.labels.relay &&
         labels.node == other.labels.node && labels.recentNode == other.labels.recentNode &&
         labels.exit == other.labels.exit;
}

QPointF routeMapPosition(const OutletGeoPoint &point, const QSizeF &size) {
  // On a 300 by 150 area, longitude 0 and latitude 10 land at (150, 75). Latitudes beyond 85 north
  // or 65 south stick to the edge.
  const double x = (point.longitude + 180.0) / 360.0 * size.width();
  const double y = std::clamp(85.0 - point.latitude, 0.0, 150.0) / 150.0 * size.height();
  return {x, y};
}

double outletRouteSegmentExtent(int index, int count, double progress) {
  if (count < 1) {
    return 0;
  }
  // With 3 segments at progress 0.5 the product is 1.5, so segment 0 is full, segment 1 is half
  // drawn and segment 2 has not begun.
  return std::clamp(progress * count - index, 0.0, 1.0);
}

bool outletNodeIsRelay(const std::optional<OutletGeoPoint> &node, const QList<OutletGeoPoint> &egress) {
  return node && std::any_of(egress.begin(), egress.end(), [&](const OutletGeoPoint &p) { return p.ip != node->ip; });
}

QPointF routeArcControl(const QPointF &from, const QPointF &to) {
  const QPointF mid = (from + to) / 2.0;
  const double chord = QLineF(from, to).length();
  // Smaller y is higher on the screen. A chord of 100 px lifts the point by 16 px; from 250 px on
  // the lift stays at 40.
  return {mid.x(), mid.y() - std::min(chord * 0.16, 40.0)};
}

int routeLabelMaxLines(int maxLines, double areaHeight) {
  // Counts 14 px a line and leaves one line free: a height of 100 gives 7 - 1 = 6 lines. At least
  // 2 remain in a very low area, unless maxLines itself is smaller.
  return std::min(maxLines, std::max(static_cast<int>(std::floor(areaHeight / 14.0)) - 1, 2));
}

double routeLabelMaxWidth(int maxLines, double areaWidth) {
  return std::min(maxLines <= 2 ? 148.0 : 224.0, std::max(areaWidth - 16.0, 20.0));
}

QRectF placeRouteLabel(const QPointF &at, const QSizeF &text, const QSizeF &area, bool labelLeft,
                       QList<QRectF> &placed) {
  // The lower bound of 4 keeps the clamp's range valid when the text is larger than the area; such
  // a box starts at 4 px and runs over the far edge.
  const double maxX = std::max(area.width() - text.width() - 8.0, 4.0);
  const double maxY = std::max(area.height() - text.height() - 8.0, 4.0);
  const auto box = [&](bool left, double y) {
    const double x = left ? at.x() - text.width() - 10.0 : at.x() + 10.0;
    return QRectF(QPointF(std::clamp(x, 4.0, maxX), std::clamp(y, 4.0, maxY)), text);
  };
  const bool own = labelLeft;
  // Order is preference: the wanted side first, just above and then below the marker, then the
  // other side, and last the places where the whole text stands above the marker.
  const QList<QRectF> candidates{box(own, at.y() - 25.0),
                                 box(own, at.y() + 12.0),
                                 box(!own, at.y() - 25.0),
                                 box(!own, at.y() + 12.0),
                                 box(own, at.y() - text.height() - 12.0),
                                 box(!own, at.y() - text.height() - 12.0)};
  // The first free candidate; when none is free, the one that covers the
  // least of the others, so that a crowded label still leaves the earlier
  // ones readable.
  QRectF chosen = candidates.first();
  // Negative means that no candidate has been scored yet. The strict comparison below lets the
  // earlier candidate win a tie.
  double least = -1;
  for (const QRectF &candidate : candidates) {
    double covered = 0;
    for (const QRectF &taken : placed) {
      const QRectF margin = taken.adjusted(-6, -6, 6, 6).intersected(candidate);
      if (!margin.isEmpty()) {
        // The extra 1 makes even a sliver of overlap count as not free.
        covered += margin.width() * margin.height() + 1;
      }
      // Covering text itself weighs far more than crowding its margin.
      const QRectF text = taken.intersected(candidate);
      if (!text.isEmpty()) {
        covered += 1000.0 * text.width() * text.height();
      }
    }
    if (least < 0 || covered < least) {
      least = covered;
      chosen = candidate;
    }
    if (covered == 0) {
      break;
    }
  }
  placed.append(chosen);
  return chosen;
}

namespace {

struct Marker {
  QColor colour;
  QStringList ips;
  QString label;
  OutletGeoPoint point;
};

// One line for label and place, then one for each address, which is why the planner allows the
// number of addresses plus one as maxLines.
QString markerText(const QString &label, const OutletGeoPoint &first, const QStringList &ips) {
  QString text = label + QStringLiteral(" · ") + outletPlaceName(first);
  if (ips.size() >= 2) {
    text += QStringLiteral(" (%1 IP)").arg(ips.size());
  }
  return text + QLatin1Char('\n') + ips.join(QLatin1Char('\n'));
}

RouteMapSegment segment(const QPointF &from, const QPointF &to, int index, int count, double share, bool muted,
                        const RouteMapInput &input) {
  RouteMapSegment result{from, to, index, share, muted, {}};
  // A growing arc carries one arrow, at its tip. A full arc gets a fixed arrow at 0.58 instead.
  if (share < 1.0) {
    result.arrows.append({share, muted ? 0.55 : 1.0});
    return result;
  }
  result.arrows.append({0.58, muted ? 0.32 : 0.52});
  if (input.reveal >= 1.0) {
    // The flow runs over all legs in turn: with 3 legs and flow 0.5, g is 1.5, 0.5 and -0.5, so
    // only the middle leg shows the moving arrow, halfway along. It waits until the whole route is
    // revealed.
    const double g = input.flow * count - index;
    if (g >= 0.0 && g <= 1.0) {
      result.arrows.append({std::clamp(g, 0.02, 0.98), muted ? 0.5 : 1.0});
    }
  }
  return result;
}

// Arcs under 12 px are dropped from the plan but still count in segmentCount, so the timing of the
// other legs does not shift.
bool drawable(const RouteMapSegment &s) { return s.share > 0 && QLineF(s.from, s.to).length() >= 12.0; }

} // namespace

RouteMapPlan planRouteMap(const RouteMapInput &input, const QSizeF &size) {
  const bool relay = !input.loadBalance && outletNodeIsRelay(input.node, input.egress);
  const QList<OutletMapRegion> regions = outletMapRegions(input.egress);
  // The first exit region at the node's location is merged into the node's marker, so it gets no
  // marker or arc of its own. Under load balancing the node is no stop on the route and nothing is
  // merged.
  int nodeRegion = -1;
  if (input.node && !input.loadBalance) {
    for (int i = 0; i < regions.size(); ++i) {
      if (regions[i].containsLocation(*input.node)) {
        nodeRegion = i;
        break;
      }
    }
  }
  const auto holdsLatest = [&](const OutletMapRegion &region) {
    return input.latestEgressIp && region.containsIp(*input.latestEgressIp);
  };

  QList<Marker> markers;
  if (input.source) {
    markers.append({route_colours::source, {input.source->ip}, input.labels.source, *input.source});
  }
  if (input.front) {
    markers.append({route_colours::relay, {input.front->ip}, input.labels.front, *input.front});
  }
  if (input.node && !input.loadBalance) {
    const OutletGeoPoint &node = *input.node;
    const bool latestIsNode = input.latestEgressIp && *input.latestEgressIp == node.ip;
    // A relay takes the exit colour when the latest exit address is its own or lies in the region
    // merged with it.
    const bool blue = !relay || latestIsNode || (nodeRegion >= 0 && holdsLatest(regions[nodeRegion]));
    QString label;
    if (!relay) {
      label = input.egress.isEmpty() ? input.labels.node : input.labels.exit;
    } else if (nodeRegion < 0) {
      label = input.labels.relay;
    } else {
      label = input.labels.relay + QStringLiteral(" / ") + input.labels.exit;
    }
    QStringList ips{node.ip};
    if (nodeRegion >= 0) {
      for (const QString &ip : regions[nodeRegion].ips()) {
        if (!ips.contains(ip)) {
          ips.append(ip);
        }
      }
    }
    markers.append({blue ? route_colours::exit : route_colours::relay, ips, label, node});
  }

  QList<int> separate;
  for (int i = 0; i < regions.size(); ++i) {
    if (i != nodeRegion) {
      separate.append(i);
    }
  }
  const int markerCount = static_cast<int>(markers.size());
  // One leg between neighbouring markers, plus a single shared leg for all separate exits, which
  // therefore grow together. Source, front and node with two separate exits give 2 + 1 = 3.
  const int n = std::max(markerCount - 1, 0) + (separate.isEmpty() ? 0 : 1);
  // Reveal progress counted in legs: 3 legs at reveal 0.5 give 1.5.
  const double b = n * input.reveal;

  RouteMapPlan plan;
  plan.segmentCount = n;
  QList<QPointF> positions;
  for (const Marker &marker : markers) {
    positions.append(routeMapPosition(marker.point, size));
  }
  for (int j = 0; j + 1 < markerCount; ++j) {
    RouteMapSegment s =
        segment(positions[j], positions[j + 1], j, n, std::clamp(b - j, 0.0, 1.0), false, input);
    if (drawable(s)) {
      plan.segments.append(s);
    }
  }
  if (markerCount > 0 && !separate.isEmpty()) {
    const int index = markerCount - 1;
    const double share = outletRouteSegmentExtent(index, n, input.reveal);
    for (int r : separate) {
      // Exit arcs start at the last route marker, and those to a region without the latest exit
      // address are muted. A region is placed by its first point, so it must hold at least one.
      RouteMapSegment s = segment(positions.last(), routeMapPosition(regions[r].points().first(), size), index, n,
                                  share, !holdsLatest(regions[r]), input);
      if (drawable(s)) {
        plan.segments.append(s);
      }
    }
  }

  for (int j = 0; j < markerCount; ++j) {
    // A marker appears once the arc leading to it is complete; the first one has no arc and shows
    // at once.
    if (j >= 1 && j > b) {
      continue;
    }
    const Marker &marker = markers[j];
    plan.markers.append({positions[j], marker.colour, 1.0, markerText(marker.label, marker.point, marker.ips),
                         static_cast<int>(marker.ips.size()) + 1, false});
  }
  // Exits appear when their shared leg is complete. Without any route marker there is no arc to
  // wait for, so they show immediately.
  if (markerCount == 0 || b >= markerCount) {
    for (int k = 0; k < separate.size(); ++k) {
      const OutletMapRegion &region = regions[separate[k]];
      plan.markers.append({routeMapPosition(region.points().first(), size), route_colours::exit,
                           holdsLatest(region) ? 1.0 : 0.65,
                           markerText(input.labels.exit, region.points().first(), region.ips()),
                           static_cast<int>(region.points().size()) + 1, k % 2 == 1});
    }
  }
  // Appended last, and so drawn over the others, with no arc leading to it.
  if (input.loadBalance && input.node) {
    plan.markers.append({routeMapPosition(*input.node, size), route_colours::relay, 1.0,
                         input.labels.recentNode + QStringLiteral(" · ") + outletPlaceName(*input.node) +
                             QLatin1Char('\n') + input.node->ip,
                         2, false});
  }
  return plan;
}

} // namespace zarv
