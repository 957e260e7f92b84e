#pragma once

// The home page's world map card: while a connection is up, the route of the
// traffic (source, front proxy, node, observed exits) on a world map with a
// one-line legend. The state lives in OutletWorldMapModel; this view draws it.

#include <QWidget>

namespace zarv {

class AppContainer;
class OutletWorldMapModel;
struct RouteMapLabels;

// The dynamic property "legendCovered" (set by the page that lays cards over
// the map's top line) leaves the legend out.
class OutletWorldMap : public QWidget {
  Q_OBJECT
public:
  explicit OutletWorldMap(AppContainer &container, QWidget *parent = nullptr);
  ~OutletWorldMap() override;

  OutletWorldMapModel &model() { return *m_model; }
  // The legend's text as shown (entries joined by the arrow), or the grey
  // placeholder, in the view's language.
  QString legendText() const;
  // Whether the last paint drew the land at the map's size (it is drawn on
  // a worker once per size; meanwhile the last one drawn stands in).
  bool landDrawn() const { return m_landDrawn; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  void hideEvent(QHideEvent *event) override;
  void changeEvent(QEvent *event) override;

private:
  RouteMapLabels labels() const;
  QRectF mapArea() const;
  void paintLegend(QPainter &painter, const QRectF &area) const;
  void paintRoute(QPainter &painter, const QRectF &area) const;

  OutletWorldMapModel *m_model;
  bool m_landDrawn = false;
};

} // namespace zarv
