#pragma once

// The seven-day proxy traffic as stacked bars (download below, upload on
// top), on an axis from 0 to the larger of 1 GB and 1.2 times the peak, with
// dashed grid lines. The bars grow from nothing once, after the first frame.

#include "features/traffic/services/traffic_usage_store.h"

#include <QWidget>

class QVariantAnimation;

namespace zarv {

class TrafficBarChart : public QWidget {
  Q_OBJECT
public:
  explicit TrafficBarChart(QWidget *parent = nullptr);

  void setTimeline(const TrafficTimeline &timeline);
  void setTexts(const QString &download, const QString &upload);
  // The bar's rectangle at full height, in widget coordinates.
  QRectF barRect(int point) const;
  QString tooltipFor(int point) const;
  bool isAnimated() const { return m_animated; }

protected:
  void paintEvent(QPaintEvent *event) override;
  void showEvent(QShowEvent *event) override;
  bool event(QEvent *event) override;

private:
  QRectF plotRect() const;

  TrafficTimeline m_timeline;
  QString m_download;
  QString m_upload;
  bool m_animated = false;
  qreal m_progress = 0;
  QVariantAnimation *m_animation = nullptr;
};

} // namespace zarv
