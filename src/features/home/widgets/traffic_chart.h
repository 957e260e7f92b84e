#pragma once

// The live chart of the home page: direct and proxied traffic of the last 60
// samples as two smooth lines with a filled area, and in its compact form a
// single row with the latest figures.

#include "features/home/providers/home_view_model.h"

#include <QFont>
#include <QList>
#include <QRectF>
#include <QWidget>

class QVariantAnimation;

namespace zarv {

// What the full chart draws at one moment: the values of both series, the
// top of the y axis and the last x (the axis runs from 0 to span - 1).
struct TrafficChartFrame {
  QList<double> direct;
  QList<double> proxied;
  double top = 1;
  double span = 2;
};

class TrafficChart24h : public QWidget {
  Q_OBJECT
public:
  explicit TrafficChart24h(QWidget *parent = nullptr);

  void setData(QList<double> directSeries, QList<double> proxySeries, QString peakText, QString averageText,
               bool compact);
  const QList<double> &directSeries() const { return m_direct; }
  const QList<double> &proxySeries() const { return m_proxied; }
  bool isCompact() const { return m_compact; }
  // The x axis runs from 0 to span() - 1.
  int span() const { return trafficChartSpan(m_direct, m_proxied); }
  // The texts as shown now.
  TrafficChartTexts texts() const;
  // A change of the data moves the drawn values from where they are to the
  // new ones over 150 ms, linearly; the frame drawn at this point of it.
  TrafficChartFrame shownFrame() const;
  // That move (stopped when there is none); tests step it by its current time.
  QVariantAnimation *animation() const { return m_animation; }

  static QColor directColor();
  static QColor proxyColor();
  static QFont headerFont();
  // Where the full chart's header is drawn: the width of the chart's inside
  // and as many lines as its text needs there, so a long title (as in some
  // languages) goes onto a second line rather than being cut.
  QRectF headerRect() const;

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void refreshTooltip();

  QList<double> m_direct;
  QList<double> m_proxied;
  QString m_peak;
  QString m_average;
  bool m_compact = false;
  bool m_hasData = false;
  // Where the running move started.
  TrafficChartFrame m_from;
  QVariantAnimation *m_animation;
};

} // namespace zarv
