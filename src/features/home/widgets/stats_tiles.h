#pragma once

// The statistics strip over the home page's map: latency, download and upload
// rates, this month's traffic, as four tiles of equal width.

#include "features/home/providers/home_view_model.h"

#include <QColor>
#include <QWidget>

#include <optional>

namespace zarv {

class AppContainer;

// One tile: its label above, the value in bold with its unit below.
class StatMetric : public QWidget {
  Q_OBJECT
public:
  explicit StatMetric(QWidget *parent = nullptr);
  void setTile(const QString &label, const StatValue &value, std::optional<QColor> valueColor);
  QString label() const { return m_label; }
  StatValue value() const { return m_value; }
  std::optional<QColor> valueColor() const { return m_valueColor; }
  // The width at which the label and the value both show uncut.
  int wantedWidth() const;
  // Whether the label is cut at the current width.
  bool labelCut() const;

protected:
  bool event(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  QString m_label;
  StatValue m_value;
  std::optional<QColor> m_valueColor;
};

class Stats2x2 : public QWidget {
  Q_OBJECT
public:
  explicit Stats2x2(AppContainer &container, QWidget *parent = nullptr);
  StatMetric *tile(StatKind kind) const { return m_tiles[static_cast<int>(kind)]; }
  static QColor toneColor(LatencyTone tone);
  // The strip's width at which every tile reads uncut (tiles are of equal width).
  int wantedWidth() const;

Q_SIGNALS:
  // The labels (language) or values changed the width the strip wants.
  void wantedWidthChanged();

protected:
  void changeEvent(QEvent *event) override;
  void paintEvent(QPaintEvent *event) override;

private:
  void refresh();

  AppContainer &m_container;
  StatMetric *m_tiles[4] = {};
  int m_wantedWidth = 0;
};

} // namespace zarv
